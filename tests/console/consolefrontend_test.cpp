/*
 * Tests the console front end inside the test process, with temporary files in place of standard
 * output and standard error and a flag that says whether there is a terminal. Without one,
 * questions get fixed replies marked as automatic, and progress becomes plain lines. With one,
 * replies are read from descriptor 0, which a pipe replaces for the length of a test, and the same
 * fixed replies take over once that input ends.
 */
#include "console/consolefrontend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace vexa::console {
namespace {

using backup::MessageAnswer;
using backup::MessageBoxRequest;
using backup::MessageButtons;
using backup::MessageIcon;
using backup::MessagePurpose;

// Collects what the front end prints in a temporary file that vanishes when closed. It must
// outlive the front end, which gets the bare pointer, so the tests declare it first.
struct Output {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), &std::fclose};
  std::string Text() {
    // Text may still sit in the stream's buffer, so it is flushed before going back to the start.
    // Reading runs to the end each time, so a second call returns the whole text again.
    std::fflush(file.get());
    std::rewind(file.get());
    std::string text;
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) text.append(buffer, n);
    return text;
  }
};

const MessageBoxRequest kDelete{"All backup files on path:\n\n<D:\\BAK_C>\n\nwill be deleted !\n",
                                "Full backup Warning", MessageIcon::Warning, MessageButtons::YesNo,
                                MessagePurpose::FullBackupDelete};
// Unlike the deletion, this question gets Yes without a terminal whatever the options say, since
// going on removes nothing.
const MessageBoxRequest kProceed{
    "Previous backup on the destination disk was not deleted,\nDo you want proceed anyway ?", "Full backup Message",
    MessageIcon::Warning, MessageButtons::YesNo, MessagePurpose::FullBackupProceed};

TEST(ConsoleWithoutTerminal, AnswersSoThatNothingHangsOrIsLost) {
  struct Case {
    bool yes;
    MessageAnswer deleteAnswer;
  };
  // The option yes decides the deletion alone: without it the old backups are kept, with it they
  // may go. The answers to the other two questions are the same in both cases.
  for (const Case c : {Case{false, MessageAnswer::No}, Case{true, MessageAnswer::Yes}}) {
    SCOPED_TRACE(c.yes);
    Output out, err;
    ConsoleFrontEnd console({.yes = c.yes}, out.file.get(), err.file.get(), false);
    const auto deletion = console.ShowMessageBox(kDelete);
    EXPECT_EQ(deletion.answer, c.deleteAnswer);
    EXPECT_TRUE(deletion.automatic);
    const auto proceed = console.ShowMessageBox(kProceed);
    EXPECT_EQ(proceed.answer, MessageAnswer::Yes);
    EXPECT_TRUE(proceed.automatic);
    const auto disk = console.ShowDiskChangeDialog("Destination disk Full while doing the Job:\n\nC:\\");
    EXPECT_EQ(disk.answer, MessageAnswer::Cancel);
    EXPECT_TRUE(disk.automatic);
    // The blank lines of the message are folded into single spaces, so question and answer fit on
    // one line of output.
    EXPECT_NE(
        out.Text().find("Full backup Warning: All backup files on path: <D:\\BAK_C> will be deleted ! -- answered " +
                        std::string(c.yes ? "Yes" : "No") + " (nobody to ask)\n"),
        std::string::npos)
        << out.Text();
  }
}

TEST(ConsoleWithoutTerminal, NoticesArePrintedNotAnswered) {
  Output out, err;
  ConsoleFrontEnd console({}, out.file.get(), err.file.get(), false);
  const auto reply = console.ShowMessageBox({"Cannot Set directory : S:", "Fatal Error", MessageIcon::Error});
  EXPECT_EQ(reply.answer, MessageAnswer::Ok);
  // A notice has nothing to decide, so its Ok is not marked automatic and no "answered" note is
  // printed.
  EXPECT_FALSE(reply.automatic);
  EXPECT_EQ(out.Text(), "Fatal Error: Cannot Set directory : S:\n");
}

TEST(ConsoleWithoutTerminal, ProgressIsPlainLinesWithoutStatusLine) {
  Output out, err;
  ConsoleFrontEnd console({}, out.file.get(), err.file.get(), false);
  console.SetCurrentJob("Backup: C: --> D:,");
  // Neither the path nor the elapsed time may appear in the text compared below: they belong to
  // the status line, which is left out without a terminal.
  console.SetCurrentPath("C:\\Windows");
  console.AppendResultLine("Updated: D:\\BAK_C\\WINDOWS\\$backup.zip");
  console.SetElapsedTime("00:00:01");
  console.ReportLogFailure("The log file /x.LOG could not be written (disk full)");
  backup::RunOutcome outcome;
  outcome.end = backup::RunEnd::CompletedWithErrors;  // shows as completed; the exit code tells the rest
  outcome.summary = "Number of archives created/updated = 1\r\nTotal elapsed time = 00:00:01\r\n";
  console.ErrorLogged("Error : cannot read file C:\\a");  // not an unattended run: the log has it
  console.RunFinished(outcome);
  EXPECT_EQ(console.WaitForQuit(), backup::QuitChoice::Quit);  // closes by itself
  EXPECT_EQ(out.Text(),
            "Current Job: Backup: C: --> D:,\n"
            "Updated: D:\\BAK_C\\WINDOWS\\$backup.zip\n"
            "Completed !\n"
            "Number of archives created/updated = 1\nTotal elapsed time = 00:00:01\n");
  // A log failure goes to standard error, where it is still seen if the normal output is
  // redirected.
  EXPECT_EQ(err.Text(), "Log Error: The log file /x.LOG could not be written (disk full)\n");
}

}  // namespace
}  // namespace vexa::console

namespace vexa::console {
namespace {

// Standard input replaced by a pipe holding `text` while it lives.
class TypedInput {
 public:
  // The writing end is closed after the text, so the reader meets end of input instead of waiting
  // for more. Nobody reads during the write, so the text has to fit into the pipe's buffer.
  explicit TypedInput(const std::string& text) : saved_(dup(0)) {
    int fds[2];
    if (pipe(fds) != 0) return;
    if (write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
    close(fds[1]);
    dup2(fds[0], 0);
    close(fds[0]);
  }
  ~TypedInput() {
    // Puts the saved standard input back, so later tests do not read from the used-up pipe.
    dup2(saved_, 0);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(ConsoleWithTerminal, AsksUntilAnsweredThenFallsBackAtTheEndOfInput) {
  // The first question rejects "maybe" and takes "yes"; the second takes "n". The disk question
  // ends in Ok on the remaining lines and uses them up.
  TypedInput typed("maybe\nyes\nn\nnew\nok\n");
  Output out, err;
  ConsoleFrontEnd console({}, out.file.get(), err.file.get(), true);
  auto reply = console.ShowMessageBox(kDelete);
  EXPECT_EQ(reply.answer, MessageAnswer::Yes);
  EXPECT_FALSE(reply.automatic);
  reply = console.ShowMessageBox(kProceed);
  // The typed No wins over the Yes that this question gets when nobody is there.
  EXPECT_EQ(reply.answer, MessageAnswer::No);
  EXPECT_FALSE(reply.automatic);
  reply = console.ShowDiskChangeDialog("Destination disk Full");
  EXPECT_EQ(reply.answer, MessageAnswer::Ok);
  EXPECT_FALSE(reply.automatic);
  // Input has ended: nobody is left to answer.
  reply = console.ShowMessageBox(kDelete);
  EXPECT_EQ(reply.answer, MessageAnswer::No);
  EXPECT_TRUE(reply.automatic);
  reply = console.ShowDiskChangeDialog("Destination disk Full");
  EXPECT_EQ(reply.answer, MessageAnswer::Cancel);
  EXPECT_TRUE(reply.automatic);
  EXPECT_EQ(console.WaitForQuit(), backup::QuitChoice::Quit);
  const std::string text = out.Text();
  // The prompt appears twice because of the rejected "maybe"; typed text comes through the pipe
  // and is not echoed into the output. With a terminal the message keeps its line breaks.
  EXPECT_NE(text.find("Full backup Warning:\nAll backup files on path:\n\n<D:\\BAK_C>\n\nwill be deleted !\n"
                      "Answer yes or no: Answer yes or no: "),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace vexa::console
