// File names that do not decode in the locale's character set (here a Latin-1 "é" under
// UTF-8) reach the burn list byte for byte from each way in: the folder tree, the file list,
// and a drag from another program. Qt's own conversions would make U+FFFD of the byte, a file
// that cannot be found again.
#include <gtest/gtest.h>

#include <QFileSystemModel>
#include <QListWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTreeView>

#include <string>
#include <vector>

#include "app/ui/BurnListWidget.h"
#include "app/ui/MainWindow.h"
#include "tests/app_ui/WindowFixture.h"
#include "tests/support/Layouts.h"
#include "tests/support/Text.h"
#include "tools/vrecorder/vrDisc.h"

namespace morvik::ui {
namespace {

using test::WaitFor;
using test::WindowTest;

class NativePathsTest : public WindowTest {
 protected:
  void SetUp() override {
    morvik::test::UseUtf8Locale();
    WindowTest::SetUp();
    docs = tree.Dir("docs");
    file = tree.File("docs/caf\xE9.txt", "x");
    tree.SparseFile("docs/odd\xE9/inside.bin", 1024 * 1024);
    OpenWith(drives, vrecorder::BlankDisc(vrecorder::TMediumKind::DvdPlusR, 5120));  // 10 MiB
  }

  // Selects the folder "docs" in the folder tree, as a click on its line does; the file list
  // then shows its files.
  void SelectDocsInTree() {
    auto* view = Find<QTreeView>("LBoxDir");
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    ASSERT_NE(model, nullptr);
    const QModelIndex parent = model->index(QString::fromStdString(tree.Root().string()));
    ASSERT_TRUE(parent.isValid());
    QModelIndex found;
    ASSERT_TRUE(WaitFor([&] {
      if (model->canFetchMore(parent)) model->fetchMore(parent);
      for (int row = 0; row < model->rowCount(parent); ++row) {
        if (model->fileName(model->index(row, 0, parent)) == "docs") found = model->index(row, 0, parent);
      }
      return found.isValid();
    }, 20));
    view->setCurrentIndex(found);
  }

  BurnListWidget& Target() { return *Find<BurnListWidget>("LBoxBurnList"); }

  std::string docs;
  std::string file;
};

// Qt's folder model lists no name that does not decode: the tree cannot show the odd folder,
// but a folder above it brings it along, and the walk that weighs the list counts what is in it.
TEST_F(NativePathsTest, AFolderFromTheTreeKeepsItsBytesAndWhatIsInIt) {
  SelectDocsInTree();
  Target().Drop(Find<QTreeView>("LBoxDir"), nullptr);
  WaitForListSize();
  EXPECT_EQ(window->BurnListPaths(), std::vector<std::string>{docs});
  EXPECT_TRUE(LinesInclude(test::Decimal("Required writable free disc space about: 1.00MB")));
}

TEST_F(NativePathsTest, AFileFromTheFileListKeepsItsBytes) {
  SelectDocsInTree();
  auto* files = Find<QListWidget>("LBoxFiles");
  ASSERT_EQ(files->count(), 1);
  files->item(0)->setSelected(true);
  Target().Drop(files, nullptr);
  EXPECT_EQ(window->BurnListPaths(), std::vector<std::string>{file});
}

// The path the burn list holds is the one the layout gets: the file is read into the image.
TEST_F(NativePathsTest, AFileWithSuchANameIsReadIntoTheImage) {
  const std::string content = morvik::test::PatternText(70000, 11);
  tree.File("docs/caf\xE9.txt", content);
  SelectDocsInTree();
  auto* files = Find<QListWidget>("LBoxFiles");
  ASSERT_EQ(files->count(), 1);
  files->item(0)->setSelected(true);
  Target().Drop(files, nullptr);
  WaitForListSize();
  dialogs.saveFile = tree.Path("odd.iso");
  Click("SpBtnBuildISO");
  // Built, or refused in red.
  ASSERT_TRUE(WaitFor([&] {
    return Idle() && (LinesInclude("Burner is ready.") || window->MessageColour() == app::ListColour::Red);
  }));
  EXPECT_EQ(window->MessageColour(), app::ListColour::Maroon) << Lines().front();
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{});
  EXPECT_NE(morvik::test::ReadFile(tree.Path("odd.iso")).find(content), std::string::npos);
}

// Another program's drag carries the name's bytes escaped in the file's address.
TEST_F(NativePathsTest, AFileDraggedFromAnotherProgramKeepsItsBytes) {
  QMimeData data;
  data.setData("text/uri-list", "file://" + QByteArray::fromStdString(file).toPercentEncoding("/") + "\r\n");
  const QPoint at(5, 5);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Target().viewport(), &enter);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Target().viewport(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(window->BurnListPaths(), std::vector<std::string>{file});
}

}  // namespace
}  // namespace morvik::ui
