/*
 * Supplies the engine tests with a prepared fixture, test data and a second opinion on written
 * archives. ReadZips hands the paths to a Python script, which prints a block of text lines per
 * archive with names and contents in hex, and parses these blocks back into ZipContents in the
 * same order. The fixture creates its directories before opening the source as base directory, and
 * Zip then runs the engine from there.
 */
#include "enginetest.h"

#include <sys/stat.h>

#include <chrono>
#include <sstream>

namespace vexa::archiver::test {
namespace {

// Prints, per archive: "OK" or "ERR <reason>", the comment in hex, then one line per
// entry: name, content in hex, sha1 of the raw data bytes; then "END".
constexpr const char* kReaderScript = R"(
import sys, zipfile, hashlib, struct
for path in sys.argv[1:]:
    try:
        with zipfile.ZipFile(path) as z:
            bad = z.testzip()
            if bad is not None:
                raise Exception('bad entry ' + bad)
            raw = open(path, 'rb').read()
            print('OK')
            print(z.comment.hex())
            for info in z.infolist():
                o = info.header_offset
                n, m = struct.unpack('<HH', raw[o + 26:o + 30])
                start = o + 30 + n + m
                data = raw[start:start + info.compress_size]
                print(info.filename.encode('utf-8', 'surrogateescape').hex(), z.read(info).hex(),
                      hashlib.sha1(data).hexdigest())
    except Exception as e:
        print('ERR ' + str(e).replace('\n', ' '))
    print('END')
)";

// Two digits make one byte, so "6162" becomes "ab". An odd last digit is ignored, and a pair that
// does not start with a hex digit makes std::stoi throw.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

}  // namespace

std::vector<ZipContents> ReadZips(const std::vector<std::filesystem::path>& archives) {
  std::vector<std::string> argv = {vexa::test::Python(), "-c", kReaderScript};
  for (const auto& archive : archives) argv.push_back(archive.string());
  const auto result = vexa::test::RunCommand(argv);
  std::vector<ZipContents> all;
  std::istringstream lines(result.output);
  std::string line;
  ZipContents current;
  // The comment is recognised by its place after "OK", since an archive without one yields an
  // empty line. Hex output is lower case, so it cannot be mistaken for a marker.
  bool expectComment = false;
  while (std::getline(lines, line)) {
    if (line == "END") {
      all.push_back(current);
      current = ZipContents();
    } else if (line == "OK") {
      current.ok = true;
      expectComment = true;
    } else if (line.rfind("ERR ", 0) == 0) {
      current.error = line.substr(4);
    } else if (expectComment) {
      current.comment = FromHex(line);
      expectComment = false;
    } else {
      std::istringstream fields(line);
      std::string name, content, hash;
      fields >> name >> content >> hash;
      current.files[FromHex(name)] = FromHex(content);
      current.rawHash[FromHex(name)] = hash;
    }
  }
  // A script that failed to start or died early leaves blocks missing. Padding with entries whose
  // ok is false lets callers index the result, and ReadZip call front(), after the failure is
  // recorded.
  if (all.size() != archives.size()) {
    ADD_FAILURE() << "python reader failed: " << result.output;
    all.resize(archives.size());
  }
  return all;
}

ZipContents ReadZip(const std::filesystem::path& archive) { return ReadZips({archive}).front(); }

std::string Incompressible(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned state = 7;
  // The fixed seed gives the same bytes on each call, which comparisons between runs rely on.
  // Unsigned arithmetic wraps: from 7 the state becomes 3429651764, shifted 52332, and its low
  // byte is 108.
  for (char& c : bytes) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  return bytes;
}

void SetAge(const std::filesystem::path& path, int secondsAgo) {
  const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(secondsAgo);
  std::filesystem::last_write_time(path, when);
}

SmallDevice::SmallDevice() {
  // Mounting usually needs root. A failure is not reported here, so tests have to check mounted()
  // before relying on the size limit.
  mounted_ = vexa::test::RunCommand({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", dir_.str()}).exitCode == 0;
}

SmallDevice::~SmallDevice() {
  // The destructor body runs before dir_ is destroyed, so the mount is gone before its directory
  // is dealt with.
  if (mounted_) (void)vexa::test::RunCommand({"umount", dir_.str()});
}

void EngineTest::SetUp() {
  src_ = temp_ / "src";
  dst_ = temp_ / "dst";
  std::filesystem::create_directories(src_);
  std::filesystem::create_directories(dst_);
  // A fatal failure in SetUp keeps the test body from running without a base directory.
  ASSERT_EQ(base_.Open(src_.string()), platform::kErrorSuccess);
}

EngineResult EngineTest::Zip(const std::string& command, const std::string& exclude, const std::string& include) {
  // No streams are passed, so commands that read names from input or write to output find none.
  return engine_.Run(base_, "zip.exe " + command, exclude, include);
}

}  // namespace vexa::archiver::test
