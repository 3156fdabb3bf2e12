// The window on a narrow screen: 1024 x 768, and 1920 x 1200 at a scale factor of 2 (960 x 600
// logical pixels). Every list and Quit stay inside the window; the columns give way and the
// tool bar wraps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <string>

#include "app/ui/MainWindow.h"
#include "app/ui/ScreenFit.h"
#include "tests/app_ui/WindowFixture.h"
#include "tools/vrecorder/vrDisc.h"

namespace morvik::ui {
namespace {

using test::WindowTest;

// Room the window manager's frame and a desktop panel take from the screen.
constexpr int kFrameAndPanel = 60;

TEST_F(WindowTest, TheWindowFitsANarrowScreenWithEveryListAndQuitInside) {
  OpenWith(drives, vrecorder::BlankDisc(vrecorder::TMediumKind::DvdPlusR, 0));
  const struct {
    const char* name;
    int width, height;  // logical pixels
  } screens[] = {
      {"1024 x 768", 1024, 768},
      {"1920 x 1200 at scale 2", 960, 600},
  };
  const char* inside[] = {"LBoxDir", "LBoxFiles", "LBoxBurnList", "LBoxMessages", "SpBtnClose", "SpBtnBurn",
                          "SpBtnHelp", "PanelExecuted", "ProgressBurner", "ProgressDevBuffPos"};
  for (const auto& screen : screens) {
    SCOPED_TRACE(screen.name);
    const int height = screen.height - kFrameAndPanel;
    EXPECT_LE(window->minimumSizeHint().width(), screen.width);
    EXPECT_LE(window->minimumSizeHint().height(), height);
    window->resize(screen.width, height);
    QCoreApplication::processEvents();
    ASSERT_LE(window->width(), screen.width);
    ASSERT_LE(window->height(), height);
    for (const char* name : inside) {
      SCOPED_TRACE(name);
      const QWidget* control = Find<QWidget>(name);
      const QRect where(control->mapTo(window.get(), QPoint(0, 0)), control->size());
      EXPECT_TRUE(window->rect().contains(where)) << where.x() << "," << where.y() << " " << where.width() << "x"
                                                  << where.height() << " in " << window->width() << "x"
                                                  << window->height();
      EXPECT_GT(where.width(), 0);
    }
  }
}

// The window opens at its designed size (1084 x 648) only where the screen has room for it; the
// offscreen platform's screen is smaller than that.
TEST_F(WindowTest, TheWindowOpensNoLargerThanItsScreen) {
  OpenWith(drives, vrecorder::BlankDisc(vrecorder::TMediumKind::DvdPlusR, 0));
  const QRect room = window->screen()->availableGeometry();
  ASSERT_LT(room.width(), 1084) << "a screen narrower than the designed window";
  FitToScreen(*window);
  QCoreApplication::processEvents();
  EXPECT_LE(window->width(), room.width());
  EXPECT_LE(window->height(), room.height());
  EXPECT_GE(window->width(), window->minimumSizeHint().width());
  const QWidget* messages = Find<QWidget>("LBoxMessages");
  EXPECT_LE(messages->mapTo(window.get(), QPoint(messages->width(), 0)).x(), room.width());
}

}  // namespace
}  // namespace morvik::ui
