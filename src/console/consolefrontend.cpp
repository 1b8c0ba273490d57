/*
 * Runs a backup session as lines of text. The options sheet is settled first, by countdown or by
 * typed job numbers; ShowProgress then executes the run, which reports back through callbacks for
 * result lines, path, elapsed time and questions. The output helpers keep one redrawn status line
 * below the scrolling lines, and a mutex guards the text they draw because more than one thread
 * writes. Questions go to the user while input lasts; once it has ended, or when nobody is there,
 * fixed answers take over.
 */
#include "console/consolefrontend.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/terminal.h"
#include "platform/text.h"

namespace vexa::console {

using backup::MessageAnswer;
using backup::MessagePurpose;
using backup::Reply;
using platform::InputIsTerminal;
using platform::LineResult;
using platform::LineStatus;
using platform::OutputIsTerminal;
using platform::RawKeys;
using platform::ReadLine;
using platform::StopSignals;
using platform::TakeStopRequest;
using platform::TerminalWidth;

namespace {

// Multi-line dialog texts as one line, for automatic answers.
std::string OneLine(std::string_view text) {
  std::string line;
  for (const char c : platform::Trim(text)) {
    // A line break becomes one space. The check of the last character keeps "a\r\nb" from getting
    // two: the \r adds the space, and the \n finds it there and adds nothing.
    if (c == '\n' || c == '\r') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  return line;
}

// On a terminal, a \r left in the text would send the cursor back to the start of the line, and
// what follows would overwrite it.
std::string WithoutCarriageReturns(std::string_view text) {
  std::string plain;
  std::copy_if(text.begin(), text.end(), std::back_inserter(plain), [](char c) { return c != '\r'; });
  return plain;
}

// Splits at spaces, tabs and commas and drops empty pieces. "1, 3" gives "1" and "3": the comma
// ends the first word, and the space then finds nothing collected.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it must be emptied before the next word is
      // collected.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The jobs an answer names: "all" or numbers from 1. A word that names no job ends the
// parse and is handed back in `wrong`.
std::optional<std::vector<std::size_t>> ParseJobChoice(std::string_view answer, std::size_t count, std::string& wrong) {
  std::vector<std::size_t> chosen;
  for (const auto& word : Words(answer)) {
    if (platform::EqualsIgnoreCaseAscii(word, "all")) {
      // The parse goes on after "all", so with three jobs "all 9" is still refused because of the
      // 9.
      for (std::size_t i = 0; i < count; ++i) chosen.push_back(i);
      continue;
    }
    // At most six digits keep std::stoul from overflowing, and Words yields no empty word, for
    // which all_of would be true and stoul would throw.
    const bool digits = word.size() <= 6 && std::all_of(word.begin(), word.end(), [](char c) {
                          return platform::IsAsciiDigit(c);
                        });
    // Anything that is not a number becomes 0, which the range check refuses along with a typed 0.
    const std::size_t number = digits ? std::stoul(word) : 0;
    if (number < 1 || number > count) {
      wrong = word;
      return std::nullopt;
    }
    // The user counts from 1, the sheet from 0: with three jobs, "1,3" gives 0 and 2.
    chosen.push_back(number - 1);
  }
  return chosen;
}

}  // namespace

// The redrawn status line needs both the real standard output and a terminal behind it; when
// another stream is passed in, the path and time updates print nothing.
ConsoleFrontEnd::ConsoleFrontEnd(ConsoleOptions options, std::FILE* out, std::FILE* err, std::optional<bool> terminal)
    : options_(options),
      out_(out),
      err_(err),
      interactiveInput_(terminal.value_or(InputIsTerminal())),
      statusLine_(out == stdout && OutputIsTerminal()) {}

// ---- Options sheet ----

bool ConsoleFrontEnd::ShowOptionsSheet(app::OptionsSheet& sheet) {
  // A false result means that there is nothing to run, here and wherever the user quits.
  if (sheet.settingsMode) {
    Line("Settings of scheduled runs: " + sheet.SettingsPath());
    Line("Edit that file to change them; nothing is run now.");
    return false;
  }
  if (sheet.autostart) {
    switch (Countdown(sheet.autostartDelay)) {
      case CountdownResult::Exit:
        return false;
      case CountdownResult::Interactive:
        // Interactive mode leaves the switch and continues with the job choice below, with the
        // sheet no longer marked for autostart.
        sheet.autostart = false;
        break;
      case CountdownResult::Start:
        sheet.SelectAll();
        return Start(sheet);
    }
  }
  return ChooseJobs(sheet);
}

bool ConsoleFrontEnd::ChooseJobs(app::OptionsSheet& sheet) {
  const auto& jobs = sheet.JobList();
  Line("Backup jobs:");
  if (jobs.empty()) Line("  (none)");
  for (std::size_t i = 0; i < jobs.size(); ++i) Line("  " + std::to_string(i + 1) + "  " + jobs[i]);
  for (;;) {
    Prompt("Jobs to run (numbers or \"all\"; empty to quit): ");
    const LineResult answer = ReadLine(true);
    EndPrompt();
    // Without a finished line the user's Enter did not move the cursor, so the prompt's line is
    // ended here. For piped input EndPrompt has already done that.
    if (answer.status != LineStatus::Line && interactiveInput_) Line("");
    if (answer.status != LineStatus::Line || platform::Trim(answer.text).empty()) return false;
    std::string wrong;
    const auto chosen = ParseJobChoice(answer.text, jobs.size(), wrong);
    if (!chosen) {
      Line("There is no job \"" + wrong + "\": enter numbers from 1 to " + std::to_string(jobs.size()) + ", or all.");
      continue;
    }
    // The typed numbers replace what was selected before instead of adding to it.
    sheet.ClearSelection();
    for (const auto index : *chosen) sheet.Select(index);
    return Start(sheet);
  }
}

bool ConsoleFrontEnd::Start(app::OptionsSheet& sheet) {
  // A failed save is reported but does not stop the run: the result is true either way.
  if (const auto error = sheet.Start(); error.Failed()) {
    ShowMessage("Error", "The settings could not be saved to " + sheet.SettingsPath() + " (" +
                             platform::DescribeError(error) + "); the file was left as it was.");
  }
  return true;
}

CountdownResult ConsoleFrontEnd::Countdown(int delay) {
  using Clock = std::chrono::steady_clock;
  int remaining = std::max(delay, 0);
  const bool keys = interactiveInput_;
  // Lives until this method returns, so the raw key mode is over before ChooseJobs reads a whole
  // line.
  std::optional<RawKeys> raw;
  if (keys) {
    Line("Autostart: press S to start now, X to exit, E to enter interactive mode.");
    raw.emplace();
  }
  auto show = [&] {
    char text[48];
    std::snprintf(text, sizeof text, "Time to Autostart: %2.2d Sec", remaining);
    if (statusLine_) {
      std::fprintf(out_, "\r%s", text);
      std::fflush(out_);
    } else {
      Line(text);
    }
  };
  // On the status line the countdown text has no line end yet; without this one, the next output
  // would continue on the same line.
  auto finish = [&](CountdownResult result) {
    if (statusLine_) Line("");
    return result;
  };
  show();
  while (remaining > 0) {
    // Each round lasts one second, so a delay of 2 shows 02, 01 and 00 and starts as soon as 00 is
    // shown. The inner loop resumes the same second after a key that means nothing.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
      if (TakeStopRequest()) return finish(CountdownResult::Exit);
      // The cast cuts off fractions: with 0.4 ms left it gives 0, and the added 1 turns that into
      // a short wait instead of a busy loop.
      const int left =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
      if (!raw) {
        // Without keys to wait for, sleeping at most 100 ms at a time lets a stop request be
        // noticed long before the second is over.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 100)));
        continue;
      }
      const auto key = raw->WaitForKey(left);
      if (!key) continue;
      switch (platform::ToLowerAscii(*key)) {
        case 's':
          return finish(CountdownResult::Start);
        case 'x':
          return finish(CountdownResult::Exit);
        case 'e':
        // 27 is the Esc key.
        case 27:
          return finish(CountdownResult::Interactive);
        default:
          break;
      }
    }
    --remaining;
    show();
  }
  return finish(CountdownResult::Start);
}

// ---- Progress ----

backup::RunResult ConsoleFrontEnd::ShowProgress(backup::BackupRun& run) {
  unattendedRun_ = run.Options().unattended;
  // The count is shown on the status line only: without one it would walk the trees for nobody.
  std::optional<backup::RunProgress> counting;
  if (statusLine_) counting.emplace(run);
  {
    // The display thread may be drawing, so pointer and method change under the lock. It is
    // released before Line, which takes the same mutex.
    std::lock_guard lock(mutex_);
    runProgress_ = counting ? &*counting : nullptr;
    method_ = backup::MethodName(run.Options().Method());
  }
  Line("Method: " + method_);
  const backup::RunResult result = run.Execute([&] {
    if (!TakeStopRequest()) return;
    Line("Abort requested: the run stops after the current directory.");
    run.RequestAbort();
  });
  // Runs before `counting` is destroyed, so no later redraw can follow a dangling pointer. The
  // lock, declared last, is released first.
  std::lock_guard lock(mutex_);
  runProgress_ = nullptr;
  return result;
}

void ConsoleFrontEnd::ShowMessage(std::string_view caption, std::string_view text) {
  std::lock_guard lock(mutex_);
  // Only clears the status line; the next update draws it again.
  ClearStatusLine();
  const std::string line = std::string(caption) + ": " + std::string(platform::Trim(text)) + "\n";  // a NUL too
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fflush(err_);
}

void ConsoleFrontEnd::SetCurrentJob(std::string_view text) {
  Line("Current Job: " + std::string(text));
}

void ConsoleFrontEnd::SetCurrentPath(std::string_view text) {
  std::lock_guard lock(mutex_);
  currentPath_ = text;
  DrawStatusLine();
}

void ConsoleFrontEnd::AppendResultLine(std::string_view text) {
  Line(text);
}

Reply ConsoleFrontEnd::ShowMessageBox(const backup::MessageBoxRequest& request) {
  const bool yesNo = request.buttons == backup::MessageButtons::YesNo;
  if (interactiveInput_ && !inputEnded_) {
    Line(request.caption + ":");
    Line(platform::Trim(request.text));
    if (!yesNo) {
      Prompt("Press Enter to continue. ");
      // The end of input is remembered for the rest of the session: later questions skip the
      // prompt and get the automatic answer.
      if (ReadLine(false).status == LineStatus::End) inputEnded_ = true;
      EndPrompt();
      return {MessageAnswer::Ok, false};
    }
    // If the input ends during the question, there is no value and the automatic answer below
    // applies.
    if (const auto yes = AskYesNo("Answer yes or no: ")) return {*yes ? MessageAnswer::Yes : MessageAnswer::No, false};
  }
  if (!yesNo) {
    Line(request.caption + ": " + OneLine(request.text));
    return {MessageAnswer::Ok, false};
  }
  // Without anyone to ask, Yes is the default. Deleting for a full backup needs the `yes` option,
  // and taking over is refused even with it. The reply's second field is true here to mark an
  // answer that no user gave.
  MessageAnswer answer = MessageAnswer::Yes;
  if (request.purpose == MessagePurpose::FullBackupDelete && !options_.yes) answer = MessageAnswer::No;
  if (request.purpose == MessagePurpose::TakeOver) answer = MessageAnswer::No;  // --take-over decides
  Line(request.caption + ": " + OneLine(request.text) + " -- answered " + std::string(backup::AnswerName(answer)) +
       " (nobody to ask)");
  return {answer, true};
}

Reply ConsoleFrontEnd::ShowDiskChangeDialog(std::string_view text) {
  if (interactiveInput_ && !inputEnded_) {
    Line("Disk Error:");
    Line(platform::Trim(text));
    // An unknown word repeats the prompt; only the end of input leaves the loop without an answer.
    for (;;) {
      Prompt("Type ok when the new medium is in, or abort: ");
      const LineResult reply = ReadLine(false);
      EndPrompt();
      if (reply.status == LineStatus::End) {
        inputEnded_ = true;
        break;
      }
      const std::string word = platform::ToLowerAscii(platform::Trim(reply.text));
      if (word == "ok" || word == "o") return {MessageAnswer::Ok, false};
      if (word == "abort" || word == "a") return {MessageAnswer::Cancel, false};
    }
  }
  Line("Disk Error: " + OneLine(text) + " -- answered Abort (nobody to ask)");
  return {MessageAnswer::Cancel, true};
}

std::optional<bool> ConsoleFrontEnd::AskYesNo(std::string_view prompt) {
  for (;;) {
    Prompt(prompt);
    const LineResult reply = ReadLine(false);
    EndPrompt();
    if (reply.status == LineStatus::End) {
      inputEnded_ = true;
      return std::nullopt;
    }
    const std::string word = platform::ToLowerAscii(platform::Trim(reply.text));
    if (word == "y" || word == "yes") return true;
    if (word == "n" || word == "no") return false;
  }
}

void ConsoleFrontEnd::ReportLogFailure(std::string_view text) {
  ShowMessage("Log Error", text);
}

void ConsoleFrontEnd::ErrorLogged(std::string_view line) {
  if (!unattendedRun_) return;
  // Line cannot be used here: it writes to the other stream and would lock the mutex a second
  // time.
  std::lock_guard lock(mutex_);
  ClearStatusLine();
  const std::string text = WithoutCarriageReturns(line);
  std::fprintf(err_, "%s\n", text.c_str());
  std::fflush(err_);
  DrawStatusLine();
}

void ConsoleFrontEnd::ShowAbortPending() {
  // The notice takes the place of the path in the status line, so the next path update replaces
  // it.
  SetCurrentPath(backup::kAbortPendingText);
}

void ConsoleFrontEnd::RunFinished(const backup::RunOutcome& outcome) {
  {
    // With an empty path DrawStatusLine draws nothing, so no status line reappears below the final
    // result.
    std::lock_guard lock(mutex_);
    currentPath_.clear();
  }
  Line(backup::StatusText(outcome.end));
  Line(platform::Trim(WithoutCarriageReturns(outcome.summary)));
}

void ConsoleFrontEnd::SetElapsedTime(std::string_view text) {
  std::lock_guard lock(mutex_);
  elapsed_ = text;
  DrawStatusLine();
}

backup::QuitChoice ConsoleFrontEnd::WaitForQuit() {
  if (!interactiveInput_ || inputEnded_) return backup::QuitChoice::Quit;
  Prompt("Press Enter to quit. ");
  const LineStatus status = ReadLine(true).status;
  EndPrompt();
  // Only a stop request gives Close; Enter and the end of input both mean Quit.
  return status == LineStatus::Stopped ? backup::QuitChoice::Close : backup::QuitChoice::Quit;
}

// ---- Output ----

void ConsoleFrontEnd::Line(std::string_view text) {
  // The mutex is not recursive: whoever calls Line, Prompt or EndPrompt must not hold it.
  std::lock_guard lock(mutex_);
  ClearStatusLine();
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fputc('\n', out_);
  DrawStatusLine();
  std::fflush(out_);
}

void ConsoleFrontEnd::Prompt(std::string_view text) {
  std::lock_guard lock(mutex_);
  ClearStatusLine();
  prompting_ = true;  // the status line must not overwrite what the user types
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

// Must follow each Prompt, or the status line stays suppressed. It is not redrawn here but by the
// next line or update.
void ConsoleFrontEnd::EndPrompt() {
  std::lock_guard lock(mutex_);
  prompting_ = false;
  if (!interactiveInput_) std::fputc('\n', out_);  // piped answers are not echoed
}

void ConsoleFrontEnd::ClearStatusLine() {
  // The caller holds the mutex. Because of this check no escape sequence reaches an output that
  // never showed a status line.
  if (!statusShown_) return;
  std::fputs("\r\033[K", out_);
  statusShown_ = false;
}

void ConsoleFrontEnd::DrawStatusLine() {
  if (!statusLine_ || prompting_ || currentPath_.empty()) return;
  // Gives for example "[00:01:05 Full Backup] /home/data", with the run's count, if there is one,
  // directly after the bracket.
  std::string line = "[" + elapsed_ + (method_.empty() ? "" : " " + method_) + "]" + (runProgress_ ? runProgress_->StatusText() : std::string()) + " " + currentPath_;
  // One column stays free so that the text does not wrap, since \r could not return to an earlier
  // row: 80 columns allow 79. The minimum of 20 is applied before the cast, where a negative width
  // would become huge.
  const std::size_t width = static_cast<std::size_t>(std::max(TerminalWidth() - 1, 20));
  if (line.size() > width) line = line.substr(0, width);
  std::fputs("\r\033[K", out_);
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  statusShown_ = true;
}

int RunConsole(const app::StartupInput& input, const ConsoleOptions& options) {
  // Declared first, so it outlives the front end, whose countdown and run poll for stop requests.
  StopSignals signals;
  ConsoleFrontEnd frontEnd(options);
  return app::RunStartup(input, frontEnd);
}

}  // namespace vexa::console
