// The command line's handler of a job's questions: asked on stderr, answered from the input or
// beforehand by --yes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/Capture.h"
#include "tools/morvik-cli/terminal.h"

namespace morvik::cli {
namespace {

using jobs::Answer;
using jobs::ConfirmButtons;

// With yes set, nothing is printed and the answer is Yes without reading. Otherwise any reply
// starting with 'y' counts as Yes, an empty line is No, and ended input is No for YesNo but Cancel
// for YesNoCancel. The prompt reads "[y/N]" for both kinds of buttons.
TEST(TerminalHandler, AQuestionIsAskedOnStderrAndOnlyYesGoesAhead) {
  const struct {
    bool yes;
    const char* input;
    ConfirmButtons buttons;
    Answer answer;
    const char* asked;
  } cases[] = {
      {true, "", ConfirmButtons::YesNo, Answer::Yes, ""},
      {false, "y\n", ConfirmButtons::YesNo, Answer::Yes, "Go on? [y/N] "},
      {false, "Yes please\n", ConfirmButtons::YesNo, Answer::Yes, "Go on? [y/N] "},
      {false, "n\n", ConfirmButtons::YesNoCancel, Answer::No, "Go on? [y/N] "},
      {false, "\n", ConfirmButtons::YesNo, Answer::No, "Go on? [y/N] "},
      {false, "", ConfirmButtons::YesNo, Answer::No, "Go on? [y/N] "},        // the input ended
      {false, "", ConfirmButtons::YesNoCancel, Answer::Cancel, "Go on? [y/N] "},
  };
  for (const auto& c : cases) {
    std::FILE* in = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fputs(c.input, in);
    // The handler reads from the stream's current position, so the input just written must be
    // rewound to be seen.
    std::rewind(in);
    TerminalHandler terminal(c.yes, err, in);
    // A temporary file is not a terminal, so only the yes flag lets the handler answer.
    EXPECT_EQ(terminal.CanAnswer(), c.yes) << "a file is no terminal to ask on";
    EXPECT_EQ(terminal.Confirm("Go on?", c.buttons), c.answer) << '"' << c.input << '"';
    EXPECT_EQ(morvik::test::ReadAllOf(err), c.asked) << '"' << c.input << '"';
    std::fclose(in);
    std::fclose(err);
  }
}

}  // namespace
}  // namespace morvik::cli
