// The burn list is weighed off the window's thread: the window goes on answering while a large
// tree is walked, shows the busy cursor meanwhile, and the size lines follow when it is done.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <string>
#include <vector>

#include "app/ui/MainWindow.h"
#include "tests/app_ui/WindowFixture.h"
#include "tools/vrecorder/vrDisc.h"

namespace morvik::ui {
namespace {

using test::WaitFor;
using test::WindowTest;

TEST_F(WindowTest, TheWindowAnswersWhileALargeTreeIsWeighed) {
  for (int i = 0; i < 4000; ++i) tree.File("large/" + std::to_string(i % 40) + "/" + std::to_string(i), "x");
  OpenWith(drives, vrecorder::BlankDisc(vrecorder::TMediumKind::DvdPlusR, 0));
  // The same tree listed many times over is walked as many times: long enough to be seen.
  const std::vector<std::string> dropped(40, tree.Path("large"));

  // A walk on the window's own thread would keep every timer from firing until it had ended, so
  // ticks seen while the list is still being weighed show that the window goes on answering. The
  // count, not the gap between ticks, is what is checked: a loaded or sanitized run stretches the
  // gaps, but a walk on the window's thread lets no tick through at all.
  int ticksWhileWeighing = 0;
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    if (window->WeighingList()) ++ticksWhileWeighing;
  });
  ticks.start(5);
  window->DropPaths(dropped);
  const bool busyCursor = window->cursor().shape() == Qt::BusyCursor;
  ASSERT_TRUE(WaitFor([&] { return !window->WeighingList(); }));
  ticks.stop();

  EXPECT_GE(ticksWhileWeighing, 2) << "the window's timers did not fire while the list was weighed";
  EXPECT_TRUE(busyCursor);
  EXPECT_NE(window->cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(Lines().back(), "Sum of added items: 40");
  EXPECT_EQ(Lines().size(), 3u);
}

// An add that comes while the list is being weighed makes the walk before it moot: only the
// newest list's lines are shown, once.
TEST_F(WindowTest, TheNewestListsSizeLinesAreTheOnesShown) {
  for (int i = 0; i < 2000; ++i) tree.File("large/" + std::to_string(i % 20) + "/" + std::to_string(i));
  tree.File("one.txt", std::string(3 * 1024 * 1024, 'x'));
  OpenWith(drives, vrecorder::BlankDisc(vrecorder::TMediumKind::DvdPlusR, 0));
  window->DropPaths(std::vector<std::string>(20, tree.Path("large")));
  window->DropPaths({tree.Path("one.txt")});
  ASSERT_TRUE(WaitFor([&] { return !window->WeighingList(); }));
  QCoreApplication::processEvents();
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], test::Decimal("Required writable free disc space about: 3.01MB"));
  EXPECT_EQ(lines[2], "Sum of added items: 21");
}

}  // namespace
}  // namespace morvik::ui
