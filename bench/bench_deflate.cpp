// Compares our Deflater and CRC-32 with zlib (and libdeflate, when built with it) on the
// same inputs: a text corpus (headers and documentation), a binary corpus (shared
// libraries) and random bytes, all taken from this machine.
//
//   bench_deflate [megabytes per corpus, default 24] [repetitions, default 3]
//
// Times are the best of the repetitions, in processor time of the benchmark's thread (the
// rows of one file on several threads: wall time). Every stream of ours is inflated by
// zlib and compared with its input before its figures are printed. The header line gives
// the load average: the figures mean little on a busy machine.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <ctime>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifdef VEXA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "platform/process.h"
#include "zipfile/crc32.h"
#include "zipfile/deflate.h"
#include "zipfile/deflatepieces.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

/// Regular files under `roots` (sorted walk) that pass `keep`, concatenated up to `limit` bytes.
Bytes Corpus(const std::vector<std::string>& roots, const std::function<bool(const fs::path&)>& keep,
             std::size_t limit) {
  Bytes data;
  for (const auto& root : roots) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && !it->is_symlink(ec) && keep(it->path())) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::size_t take = std::min(content.size(), limit - data.size());
      data.insert(data.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(take));
      if (data.size() >= limit) return data;
    }
  }
  return data;
}

Bytes RandomBytes(std::size_t size) {
  Bytes data(size);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& b : data) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<unsigned char>(x >> 32);
  }
  return data;
}

class BufferInput : public vexa::zipfile::DeflateInput {
 public:
  explicit BufferInput(const Bytes& data) : data_(data) {}
  std::ptrdiff_t ReadInput(unsigned char* buffer, std::size_t size) override {
    std::size_t n = std::min(size, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  const Bytes& data_;
  std::size_t pos_ = 0;
};

class BufferOutput : public vexa::zipfile::DeflateOutput {
 public:
  explicit BufferOutput(Bytes& out) : out_(out) { out_.clear(); }
  void WriteOutput(const unsigned char* data, std::size_t size) override { out_.insert(out_.end(), data, data + size); }
  bool Repositionable() override { return true; }

 private:
  Bytes& out_;
};

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/// Best processor time of `repetitions` runs of `run`, in seconds. Processor time of this
/// thread, not wall time, so that other work on a shared machine disturbs the figures less.
double BestTime(int repetitions, const std::function<void()>& run) {
  double best = 1e30;
  for (int i = 0; i < repetitions; ++i) {
    double start = ThreadSeconds();
    run();
    best = std::min(best, ThreadSeconds() - start);
  }
  return best;
}

double LoadAverage() {
  double load = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

double MegabytesPerSecond(std::size_t bytes, double seconds) {
  return static_cast<double>(bytes) / 1e6 / seconds;
}

bool ZlibInflates(const Bytes& stream, const Bytes& expected) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  Bytes out(expected.size() + 1);
  z.next_in = const_cast<unsigned char*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  std::size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  return rc == Z_STREAM_END && produced == expected.size() && std::equal(expected.begin(), expected.end(), out.begin());
}

std::size_t ZlibCompress(const Bytes& in, Bytes& out, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  out.resize(deflateBound(&z, in.size()));
  z.next_in = const_cast<unsigned char*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  std::size_t size = z.total_out;
  deflateEnd(&z);
  return size;
}

#ifdef VEXA_HAVE_LIBDEFLATE
std::size_t LibdeflateCompress(libdeflate_compressor* compressor, const Bytes& in, Bytes& out) {
  out.resize(libdeflate_deflate_compress_bound(compressor, in.size()));
  return libdeflate_deflate_compress(compressor, in.data(), in.size(), out.data(), out.size());
}
#endif

/// One peer's columns: its size, its size and time against ours (ours / peer: below 1.00 is better), its speed.
void PrintPeer(std::size_t oursSize, double oursTime, std::size_t peerSize, double peerTime, std::size_t inputSize) {
  std::printf(" %12zu %+7.2f%% %7.2fx %8.1f", peerSize,
              100.0 * (static_cast<double>(oursSize) / static_cast<double>(peerSize) - 1.0), oursTime / peerTime,
              MegabytesPerSecond(inputSize, peerTime));
}

void CompareCompressors(const char* name, const Bytes& data, int repetitions) {
  vexa::zipfile::Deflater deflater;
  Bytes ours;
  Bytes peer;
  for (int level : {1, 6, 9}) {
    std::uint16_t method = 8;
    double oursTime = BestTime(repetitions, [&] {
      BufferInput input(data);
      BufferOutput output(ours);
      ours.reserve(data.size() + data.size() / 100 + 1024);
      method = deflater.DeflateFile(level, input, output).method;
    });
    const char* check =
        method == 0 ? (ours == data ? "stored" : "STORED-BAD") : (ZlibInflates(ours, data) ? "ok" : "BAD");
    std::printf("%-7s %5d %12zu %8.1f", name, level, ours.size(), MegabytesPerSecond(data.size(), oursTime));
    std::size_t zlibSize = 0;
    double zlibTime = BestTime(repetitions, [&] { zlibSize = ZlibCompress(data, peer, level); });
    PrintPeer(ours.size(), oursTime, zlibSize, zlibTime, data.size());
#ifdef VEXA_HAVE_LIBDEFLATE
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    std::size_t libdeflateSize = 0;
    double libdeflateTime =
        BestTime(repetitions, [&] { libdeflateSize = LibdeflateCompress(compressor, data, peer); });
    libdeflate_free_compressor(compressor);
    PrintPeer(ours.size(), oursTime, libdeflateSize, libdeflateTime, data.size());
#endif
    std::printf("  %s\n", check);
    std::fflush(stdout);
  }
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// One file's pieces deflated on one thread and on every core: wall time, and the streams must be equal.
void CompareThreads(const char* name, const Bytes& data, int repetitions) {
  const unsigned cores = std::max(2u, vexa::platform::UsableProcessorCount());  // as a run would use them
  vexa::zipfile::Deflater deflater;
  for (int level : {1, 6, 9}) {
    Bytes one;
    Bytes many;
    auto run = [&](unsigned threads, Bytes& out) {
      double best = 1e30;
      for (int i = 0; i < repetitions; ++i) {
        BufferInput input(data);
        BufferOutput output(out);
        out.reserve(data.size() + data.size() / 64 + 1024);  // growing it would be timed too
        const double start = WallSeconds();
        (void)vexa::zipfile::DeflateOnThreads(level, input, output, threads, deflater);
        best = std::min(best, WallSeconds() - start);
      }
      return best;
    };
    const double oneTime = run(1, one);
    const double manyTime = run(cores, many);
    std::printf("%-7s %5d  1 thread %7.3f s  %u threads %7.3f s  ratio %.2f  %s\n", name, level, oneTime, cores,
                manyTime, manyTime / oneTime,
                one == many ? (ZlibInflates(many, data) ? "same stream, ok" : "BAD") : "STREAMS DIFFER");
    std::fflush(stdout);
  }
}

void CompareCrc(const Bytes& data, int repetitions) {
  std::uint32_t ours = 0;
  std::uint32_t portable = 0;
  std::uint32_t peer = 0;
  double oursTime = BestTime(repetitions * 3, [&] { ours = vexa::zipfile::UpdateCrc(0, data.data(), data.size()); });
  double portableTime =
      BestTime(repetitions * 3, [&] { portable = vexa::zipfile::UpdateCrcPortable(0, data.data(), data.size()); });
  double zlibTime = BestTime(repetitions * 3, [&] {
    peer = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  });
  std::printf("CRC-32 over %zu bytes: ours %.0f MB/s (%s), tables alone %.0f MB/s, zlib %.0f MB/s, speedup %.2f, %s\n",
              data.size(), MegabytesPerSecond(data.size(), oursTime),
              vexa::zipfile::CrcAccelerationAvailable() ? "carry-less multiply" : "tables",
              MegabytesPerSecond(data.size(), portableTime), MegabytesPerSecond(data.size(), zlibTime),
              zlibTime / oursTime, ours == peer && portable == peer ? "values equal" : "VALUES DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 24;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::size_t limit = megabytes << 20;

  Bytes text = Corpus(
      {"/usr/include", "/usr/share/doc"},
      [](const fs::path& p) { return p.extension() != ".gz" && p.extension() != ".xz"; }, limit);
  Bytes binary = Corpus(
      {"/usr/lib/x86_64-linux-gnu", "/usr/lib"},
      [](const fs::path& p) { return p.filename().string().find(".so") != std::string::npos; }, limit);
  Bytes random = RandomBytes(limit / 2);

  // Against each peer: its bytes, our size against it, our time against it (below 1.00x we are faster), its speed.
  std::printf("load average %.2f\n", LoadAverage());
  std::printf("corpus  level   ours bytes  ours MB/s   zlib bytes size vs  time vs zlib MB/s");
#ifdef VEXA_HAVE_LIBDEFLATE
  std::printf("  libdeflate B size vs  time vs  ldf MB/s");
#else
  std::printf("  (libdeflate: not built in)");
#endif
  std::printf("  check\n");
  CompareCompressors("text", text, repetitions);
  CompareCompressors("binary", binary, repetitions);
  CompareCompressors("random", random, repetitions);
  std::printf("One file on several threads (wall time, load average %.2f):\n", LoadAverage());
  CompareThreads("text", text, repetitions);
  CompareThreads("binary", binary, repetitions);
  CompareCrc(text, repetitions);
  return 0;
}
