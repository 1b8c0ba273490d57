// End-to-end support for the backup tests: a front end that records what a run shows
// and answers its questions as scripted, drive letters mapped to temporary folders, and
// the check of every archive of a destination tree by independent readers.
#pragma once

#include <sys/mount.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "backup/backupjob.h"
#include "backup/backuprun.h"
#include "backup/runview.h"
#include "platform/drives.h"
#include "support/testsupport.h"

namespace vexa::backup::test {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;

class ScriptedView : public RunView {
 public:
  // Answers to the full-backup questions, by purpose; unset purposes answer Yes.
  std::map<MessagePurpose, std::deque<MessageAnswer>> answers;
  std::function<Reply(std::string_view)> diskChange = [](std::string_view) { return Reply{MessageAnswer::Cancel}; };
  std::function<void(BackupRun&)> onResultLine;  // e.g. request an abort
  BackupRun* run = nullptr;

  std::vector<std::string> resultLines, paths, diskTexts, errorLines;
  std::vector<MessageBoxRequest> boxes;
  std::string status;

  void SetCurrentJob(std::string_view) override {}
  void SetCurrentPath(std::string_view text) override { paths.emplace_back(text); }
  void AppendResultLine(std::string_view text) override {
    resultLines.emplace_back(text);
    if (onResultLine && run) onResultLine(*run);
  }
  Reply ShowMessageBox(const MessageBoxRequest& request) override {
    boxes.push_back(request);
    auto& queue = answers[request.purpose];
    if (queue.empty()) return {request.buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok};
    const MessageAnswer answer = queue.front();
    queue.pop_front();
    return {answer};
  }
  Reply ShowDiskChangeDialog(std::string_view text) override {
    diskTexts.emplace_back(text);
    return diskChange(text);
  }
  void ReportLogFailure(std::string_view) override {}
  void ErrorLogged(std::string_view line) override { errorLines.emplace_back(line); }
  void SetElapsedTime(std::string_view) override {}
  void ShowAbortPending() override {}
  void RunFinished(const RunOutcome& outcome) override { status = StatusText(outcome.end); }
  QuitChoice WaitForQuit() override { return QuitChoice::Quit; }

  [[nodiscard]] std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (const auto& box : boxes) captions.push_back(box.caption);
    return captions;
  }
};

struct Outcome {
  RunResult result = RunResult::Cancel;
  RunOutcome run;
  std::string log;  // the lines of this run, between the started line and the summary
  std::string status;
  std::vector<std::string> resultLines;
};

/// Maps C: to <temp>/src and D: to <temp>/dst and runs jobs there.
class BackupTest : public vexa::test::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directories(source());
    fs::create_directories(destination());
    MapDrives(platform::DriveType::Fixed);
  }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    platform::InstallDriveMap(platform::DriveMap{});
  }

  [[nodiscard]] fs::path source() const { return temp_ / "src"; }
  [[nodiscard]] fs::path destination() const { return temp_ / "dst"; }
  [[nodiscard]] fs::path backupRoot() const { return destination() / "BAK_C"; }

  void MapDrives(platform::DriveType destinationType) {
    platform::DriveMap map;
    map.Add({'C', source().string(), platform::DriveType::Fixed, "src"});
    map.Add({'D', destination().string(), destinationType, "dst"});
    platform::InstallDriveMap(map);
  }

  /// Mounts a fresh tmpfs of `size` ("64k") on `where`.
  bool MountTmpfs(const fs::path& where, const std::string& size) {
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return false;
    mounts_.push_back(where.string());
    return true;
  }
  /// Mounts the directory `bound` on `where` as well.
  bool BindMount(const fs::path& where, const fs::path& bound) {
    if (mount(bound.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts_.push_back(where.string());
    return true;
  }
  void Unmount(const fs::path& where) {
    umount2(where.c_str(), MNT_DETACH);
    std::erase(mounts_, where.string());
  }
  /// A plain unmount, as `umount` does it: fails while anything holds the medium open.
  bool UnmountNow(const fs::path& where) {
    if (umount2(where.c_str(), 0) != 0) return false;
    std::erase(mounts_, where.string());
    return true;
  }

  bool lockDestinations_ = false;  // as a started program does

  static RunOptions Options(BackupMethod method) {
    RunOptions options;
    options.backupMethod = method;
    options.excludeDirs = "Bak*;Recycled;Temp";
    options.unattended = true;
    return options;
  }

  Outcome Run(const RunOptions& options, ScriptedView& view,
              std::deque<std::string> jobs = {"Backup: C: --> D:, "}, JobBody body = {}) {
    const fs::path logPath = temp_ / "run.log";
    std::error_code ignored;
    fs::remove(logPath, ignored);
    const std::vector<std::string> texts(jobs.begin(), jobs.end());
    BackupRun run(std::move(jobs), options, view, std::move(body));
    view.run = &run;
    if (lockDestinations_) {
      EXPECT_EQ(run.Locks().Acquire(texts), "");
    }
    EXPECT_EQ(run.OpenLog(logPath.string()), platform::kErrorSuccess);
    Outcome outcome;
    outcome.result = run.Execute();
    outcome.run = run.Outcome();
    view.run = nullptr;
    const std::string log = ReadFile(logPath);
    const auto begin = log.find("\r\n\r\n", log.find("Backup started at"));
    const auto end = log.find("\r\nNumber of archives");
    outcome.log = log.substr(begin + 4, end - begin - 4);
    outcome.status = view.status;
    outcome.resultLines = view.resultLines;
    return outcome;
  }

  Outcome Run(const RunOptions& options) {
    ScriptedView view;
    return Run(options, view);
  }

  /// Every archive below `tree` read by three readers and compared with the source:
  /// "dir: names" lines, sorted by directory, and "FAIL" lines.
  std::string CheckArchives(const fs::path& tree) {
    const auto checked = vexa::test::RunCommand(
        {vexa::test::Python(), VEXA_SOURCE_DIR "/tests/backup/check_archives.py", tree.string(), source().string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    return checked.output;
  }

 private:
  std::vector<std::string> mounts_;
};

/// The lines of a text split at CR LF.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace vexa::backup::test
