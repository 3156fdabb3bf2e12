// The documents that ship with the program: found beside it or in an installation's
// documentation folder, and named when they cannot be shown.
#include <gtest/gtest.h>

#include <string>

#include "app/logic/Documents.h"
#include "tests/support/TempTree.h"

namespace morvik::app {
namespace {

TEST(Documents, FoundBesideTheProgramThenInTheSharedFolder) {
  morvik::test::TempTree tree;
  const std::string bin = tree.Dir("prefix/bin");
  const struct {
    const char* name;
    std::vector<std::string> files;  // in the tree
    std::string found;               // in the tree; "" for none
  } cases[] = {
      {"beside the program", {"prefix/bin/README.md"}, "prefix/bin/README.md"},
      {"installed", {"prefix/share/doc/morvik/README.md"}, "prefix/bin/../share/doc/morvik/README.md"},
      {"both: beside first", {"prefix/bin/README.md", "prefix/share/doc/morvik/README.md"}, "prefix/bin/README.md"},
      {"a folder of that name is no document", {"prefix/bin/README.md/x"}, ""},
      {"nowhere", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvik::test::TempTree own;
    const std::string ownBin = own.Dir("prefix/bin");
    for (const std::string& file : c.files) own.File(file, "# Morvik");
    EXPECT_EQ(FindDocument(ownBin, "README.md"), c.found.empty() ? "" : own.Path(c.found));
  }
  EXPECT_EQ(DocumentBesideProgram(bin, "MorvikQuickStart.pdf"), bin + "/MorvikQuickStart.pdf");
}

TEST(Documents, TheMessagesNameTheFile) {
  EXPECT_EQ(DocumentMissingMessage("/opt/morvik/bin/README.md"), "The document /opt/morvik/bin/README.md was not found.");
  EXPECT_EQ(DocumentNotOpenedMessage("/opt/morvik/bin/MorvikQuickStart.pdf"),
            "No program could open the document /opt/morvik/bin/MorvikQuickStart.pdf.");
}

}  // namespace
}  // namespace morvik::app
