// Update benchmark of the archive engine: one directory of small files (10,000 by
// default, or the first argument): the first call creates the archive, a second call
// finds nothing changed, a third follows a change to 1% of the files. Reports the time
// and the bytes read and written (/proc/self/io) of each call.
//
//   build/asan/bench/bench_update [file count]
//
// Target: the no-change update costs under 5% of the create, writes nothing and
// returns 12.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archiver/archiveengine.h"

namespace fs = std::filesystem;
using vexa::archiver::EngineResult;

namespace {

struct IoCounters {
  long long read = 0;
  long long written = 0;
};

IoCounters ReadIoCounters() {
  IoCounters counters;
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") counters.read = value;
    if (key == "wchar:") counters.written = value;
  }
  return counters;
}

struct Measurement {
  EngineResult result = EngineResult::Ok;
  double milliseconds = 0;     // wall clock
  double cpuMilliseconds = 0;  // user + system: steadier than the wall clock on a shared machine
  IoCounters io;
};

double CpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Measurement Measure(vexa::archiver::ArchiveEngine& engine, const vexa::platform::Directory& base,
                    const std::string& command) {
  const IoCounters before = ReadIoCounters();
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = CpuMilliseconds();
  Measurement m;
  m.result = engine.Run(base, command);
  m.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  m.cpuMilliseconds = CpuMilliseconds() - cpuStart;
  const IoCounters after = ReadIoCounters();
  m.io.read = after.read - before.read;
  m.io.written = after.written - before.written;
  return m;
}

// Small text-like files of a few hundred bytes to a few kilobytes.
std::string FileContent(int index) {
  std::string text;
  unsigned state = static_cast<unsigned>(index) * 2654435761u + 1;
  const int lines = 5 + static_cast<int>(state % 40);
  for (int line = 0; line < lines; ++line) {
    state = state * 1103515245u + 12345u;
    text += "line " + std::to_string(line) + " of file " + std::to_string(index) + ": value " +
            std::to_string(state % 100000) + "\n";
  }
  return text;
}

void Report(const char* phase, const Measurement& m) {
  std::printf("%-22s result %2d  %9.1f ms (cpu %9.1f ms)  read %12lld B  written %12lld B\n", phase,
              vexa::zipfile::ResultCode(m.result), m.milliseconds, m.cpuMilliseconds, m.io.read, m.io.written);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::string base = (fs::temp_directory_path() / "vexabench-XXXXXX").string();
  if (mkdtemp(base.data()) == nullptr) return 1;
  const fs::path root = base;
  fs::create_directories(root / "src");
  fs::create_directories(root / "dst");
  const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < count; ++i) {
    const fs::path file = root / "src" / ("file" + std::to_string(i) + ".txt");
    std::ofstream(file, std::ios::binary) << FileContent(i);
    fs::last_write_time(file, anHourAgo);
  }
  vexa::platform::Directory source;
  if (source.Open((root / "src").string()) != vexa::platform::kErrorSuccess) return 1;
  const std::string archive = (root / "dst" / "$backup.zip").string();
  const std::string command = "vexazip -q -6 -u \"" + archive + "\" \"*.*\"";

  vexa::archiver::ArchiveEngine engine;
  const Measurement create = Measure(engine, source, command);
  const auto archiveSize = fs::file_size(archive);
  const Measurement unchanged = Measure(engine, source, command);
  for (int i = 0; i < count; i += 100) {
    std::ofstream(root / "src" / ("file" + std::to_string(i) + ".txt"), std::ios::binary | std::ios::app) << "touched\n";
  }
  const Measurement touched = Measure(engine, source, command);

  std::printf("%d files, archive %llu bytes\n", count, static_cast<unsigned long long>(archiveSize));
  Report("create", create);
  Report("update, no change", unchanged);
  Report("update, 1% touched", touched);
  const double ratio = unchanged.milliseconds / create.milliseconds;
  const double cpuRatio = unchanged.cpuMilliseconds / create.cpuMilliseconds;
  std::printf("no-change update / create: %.1f%% wall, %.1f%% cpu (target < 5%%): %s\n", ratio * 100,
              cpuRatio * 100, ratio < 0.05 ? "met" : "MISSED");
  std::printf("no-change update: result %d (want 12), %lld bytes written (want 0)\n",
              vexa::zipfile::ResultCode(unchanged.result), unchanged.io.written);

  fs::remove_all(root);
  const bool ok = create.result == EngineResult::Ok && unchanged.result == EngineResult::NothingToDo &&
                  touched.result == EngineResult::Ok;
  return ok ? 0 : 1;
}
