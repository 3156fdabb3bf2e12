// The program's documents opened through the desktop's opener: when the opener fails (xdg-open
// with no program for the document ends with an error, after Qt has long reported success),
// the document is named in a message box; when it succeeds, nothing is said.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QUrl>

#include <string>
#include <vector>

#include "app/logic/Documents.h"
#include "app/logic/Messages.h"
#include "app/ui/DocumentLauncher.h"
#include "tests/app_ui/WindowFixture.h"
#include "tests/support/TempTree.h"
#include "tests/support/Text.h"

namespace morvik::ui {
namespace {

TEST(DocumentLauncher, AnOpenerThatFailsIsReportedWithTheDocumentsPath) {
  test::Application();
  morvik::test::UseUtf8Locale();
  morvik::test::TempTree tree;
  const std::string folder = tree.Dir("b\xE9in");
  const std::string document = tree.File("b\xE9in/MorvikQuickStart.pdf", "%PDF-1.4");
  const struct {
    const char* name;
    QString opener;
    std::vector<std::string> shown;
  } cases[] = {
      {"no program for the document", "false", {app::DocumentNotOpenedMessage(document)}},
      {"no opener at all", QString::fromStdString(tree.Path("no-such-opener")), {app::DocumentNotOpenedMessage(document)}},
      {"opened", "true", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedDialogs dialogs;
    DocumentLauncher launcher(dialogs, c.opener);
    EXPECT_TRUE(QDesktopServices::openUrl(QUrl(QString::fromStdString(app::LocalDocumentUrl(folder, app::kHelpFileName)))));
    ASSERT_TRUE(test::WaitFor([&] { return launcher.Running() == 0; }, 20));
    EXPECT_EQ(dialogs.shown, c.shown);
  }
}

}  // namespace
}  // namespace morvik::ui
