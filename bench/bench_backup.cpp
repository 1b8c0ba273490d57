// Runs one backup job of a directory into another, as a scheduled console run would, and
// prints the wall time, the peak resident memory and the most threads the process had at
// once (sampled). Driven by bench/backup_bench.sh.
//
//   bench_backup SOURCE DESTINATION full|update|differential|copy [LEVEL [THREADS]]
//
// THREADS: files compressed at once (0, the default, one per core).
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "backup/backuprun.h"
#include "platform/drives.h"

namespace {

using namespace vexa;

// A front end nobody watches: full-backup questions answer Yes, everything else Ok.
class SilentView : public backup::RunView {
 public:
  void SetCurrentJob(std::string_view) override {}
  void SetCurrentPath(std::string_view) override {}
  void AppendResultLine(std::string_view) override {}
  backup::Reply ShowMessageBox(const backup::MessageBoxRequest& request) override {
    return {request.buttons == backup::MessageButtons::YesNo ? backup::MessageAnswer::Yes : backup::MessageAnswer::Ok};
  }
  backup::Reply ShowDiskChangeDialog(std::string_view) override { return {backup::MessageAnswer::Cancel}; }
  void ReportLogFailure(std::string_view text) override { std::fprintf(stderr, "%.*s\n", int(text.size()), text.data()); }
  void ErrorLogged(std::string_view) override {}
  void SetElapsedTime(std::string_view) override {}
  void ShowAbortPending() override {}
  void RunFinished(const backup::RunOutcome& outcome) override { status_ = backup::StatusText(outcome.end); }
  backup::QuitChoice WaitForQuit() override { return backup::QuitChoice::Quit; }
  std::string status_;
};

int TaskCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// Counts the process's threads every few milliseconds while it lives; itself not counted.
class ThreadSampler {
 public:
  ThreadSampler()
      : thread_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), TaskCount() - 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  int Stop() {
    stop_ = true;
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_{1};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SOURCE DESTINATION full|update|differential|copy [LEVEL [THREADS]]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[3];
  platform::DriveMap map;
  map.Add({'C', argv[1], platform::DriveType::Fixed, "source"});
  map.Add({'D', argv[2], platform::DriveType::Fixed, "destination"});
  platform::InstallDriveMap(map);

  backup::RunOptions options;
  options.BackupMethod = mode == "full" || mode == "copy" ? backup::kMethodFull
                         : mode == "update"               ? backup::kMethodUpdate
                                                          : backup::kMethodArchiveBit;
  options.CopyFilesOnly = mode == "copy";
  options.CompressionLevel = argc > 4 ? std::atoi(argv[4]) : 6;
  options.CompressionThreads = argc > 5 ? std::atoi(argv[5]) : 0;
  options.ExcludeDirs = "";
  options.ExcludeDirsAuto = false;
  options.unattended = true;

  SilentView view;
  backup::BackupRun run({"Backup: C: --> D:, "}, options, view);
  const std::string logPath = std::string(argv[2]) + ".log";
  if (run.OpenLog(logPath).Failed()) return 2;
  ThreadSampler sampler;
  const auto start = std::chrono::steady_clock::now();
  const backup::RunResult result = run.Execute();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int threads = sampler.Stop();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s: %.3f s, %d archives, peak RSS %.1f MB, threads %d, %s\n", mode.c_str(), seconds,
              run.ResultLineCount(), usage.ru_maxrss / 1024.0, threads, view.status_.c_str());
  return result == backup::RunResult::Ok ? 0 : 1;
}
