// Archives written by other programs: made at test time by the writers this machine has
// (each skipped with a message where missing), then tested, listed, updated, freshened
// and restored by the engine. What the engine writes from them must satisfy the
// independent readers, and the entries it did not touch keep their bytes.
#include <algorithm>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "enginetest.h"
#include "restore/restorer.h"
#include "restore/verifier.h"
#include "zipfile/zipreader.h"

namespace vexa::archiver::test {
namespace {

namespace fs = std::filesystem;

// Writes an archive with Python's zipfile: mode, archive, source root, names.
constexpr const char* kPythonWriter = R"(
import io, os, sys, zipfile
mode, archive, root = sys.argv[1:4]
names = sys.argv[4:]

class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)

with open(archive, 'wb') as out:
    target = Unseekable(out) if mode.startswith('streamed') else out
    with zipfile.ZipFile(target, 'w') as z:
        for name in names:
            path = os.path.join(root, name)
            info = zipfile.ZipInfo.from_file(path, name)
            info.compress_type = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED
            if mode == 'extra':
                info.extra = b'\xfe\xca\x04\x00abcd' + b'\x34\x12\x02\x00zz'
            if mode == 'comment':
                info.comment = b'about ' + name.encode()
            with open(path, 'rb') as f, z.open(info, 'w', force_zip64=mode.endswith('zip64')) as w:
                w.write(f.read())
        if mode == 'comment':
            z.comment = b'made by a test'
)";

// Python's zipfile reads the archive (argument 1): "OK" or "ERR <reason>", the archive
// comment in hex, then per entry its name in hex and the sha1 of its local header and data
// as they lie in the archive; with a source root (argument 2), "DIFF <name>" for each
// entry whose content differs from its file there.
constexpr const char* kInspector = R"(
import hashlib, os, struct, sys, zipfile
try:
    raw = open(sys.argv[1], 'rb').read()
    with zipfile.ZipFile(sys.argv[1]) as z:
        bad = z.testzip()
        if bad is not None:
            raise Exception('testzip fails on ' + bad)
        print('OK')
        print(z.comment.hex() or '-')
        for info in z.infolist():
            o = info.header_offset
            n, m = struct.unpack('<HH', raw[o + 26:o + 30])
            print(info.filename.encode().hex(), hashlib.sha1(raw[o:o + 30 + n + m + info.compress_size]).hexdigest())
            if len(sys.argv) > 2 and open(os.path.join(sys.argv[2], info.filename), 'rb').read() != z.read(info):
                print('DIFF', info.filename)
except Exception as e:
    print('ERR ' + str(e).replace('\n', ' '))
)";

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

/// What Python's zipfile found in an archive.
struct Inspection {
  bool ok = false;
  std::string error;
  std::string comment;
  std::map<std::string, std::string> raw;  // name -> sha1 of its local header and data
  std::vector<std::string> differing;      // entries whose content differs from their file
};

Inspection Inspect(const fs::path& archive, const fs::path& root = {}) {
  std::vector<std::string> argv = {vexa::test::Python(), "-c", kInspector, archive.string()};
  if (!root.empty()) argv.push_back(root.string());
  const auto result = vexa::test::RunCommand(argv);
  Inspection inspection;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "OK") {
      inspection.ok = true;
      std::getline(lines, line);
      inspection.comment = line == "-" ? "" : FromHex(line);
    } else if (line.rfind("ERR ", 0) == 0) {
      inspection.error = line.substr(4);
    } else if (line.rfind("DIFF ", 0) == 0) {
      inspection.differing.push_back(line.substr(5));
    } else if (const std::size_t blank = line.find(' '); blank != std::string::npos) {
      inspection.raw[FromHex(line.substr(0, blank))] = line.substr(blank + 1);
    }
  }
  if (!inspection.ok && inspection.error.empty()) inspection.error = result.output;
  return inspection;
}

class OtherWritersTest : public EngineTest {
 protected:
  /// a.txt, b.txt and c.bin in the source, an hour old.
  void WriteSources() {
    WriteFile(Src("a.txt"), std::string(3000, 'a') + "\n");
    WriteFile(Src("b.txt"), "bee\n");
    WriteFile(Src("c.bin"), Incompressible(5000));
    for (const char* name : {"a.txt", "b.txt", "c.bin"}) SetAge(Src(name), 3600);
  }

  /// Python's zipfile writes a.txt, b.txt and c.bin into the archive in `mode`.
  void PythonArchive(const std::string& mode) {
    const auto result = vexa::test::RunCommand(
        {vexa::test::Python(), "-c", kPythonWriter, mode, DstArchive(), Src().string(), "a.txt", "b.txt", "c.bin"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
  }

  std::string Quoted() const { return "\"" + DstArchive() + "\""; }
};

// An archive whose local headers carry ZIP64 sizes that its central headers give in 32
// bits (they fit) was once refused as damaged.
TEST_F(OtherWritersTest, Zip64FieldsInOneHeaderOnlyAreReadAndUpdated) {
  WriteSources();
  for (const std::string mode : {"zip64", "streamed-zip64"}) {
    SCOPED_TRACE(mode);
    fs::remove(DstArchive());
    PythonArchive(mode);
    const auto before = Inspect(DstArchive()).raw;
    EXPECT_EQ(Zip("-q -T " + Quoted()), EngineResult::Ok) << engine_.Message();

    WriteFile(Src("b.txt"), "bee, replaced\n");
    WriteFile(Src("new.txt"), "new\n");
    EXPECT_EQ(Zip("-q -u " + Quoted() + " *.*"), EngineResult::Ok) << engine_.Message();
    const ZipContents zip = ReadZip(DstArchive());
    ASSERT_TRUE(zip.ok) << zip.error;
    EXPECT_EQ(zip.files.at("b.txt"), "bee, replaced\n");
    EXPECT_EQ(zip.files.at("new.txt"), "new\n");
    EXPECT_TRUE(zip.files.at("c.bin") == ReadFile(Src("c.bin")));
    const auto after = Inspect(DstArchive()).raw;
    EXPECT_EQ(after.at("a.txt"), before.at("a.txt"));
    EXPECT_EQ(after.at("c.bin"), before.at("c.bin"));
    // What the engine wrote reads back whole, also from its central directory first.
    zipfile::ArchiveContents contents;
    zipfile::ReadSettings settings;
    settings.archiveName = DstArchive();
    settings.centralOnly = true;
    ASSERT_EQ(zipfile::ReadArchive(settings, contents), EngineResult::Ok);
    EXPECT_EQ(zipfile::CompleteArchiveRead(settings, contents), EngineResult::Ok);
    WriteFile(Src("b.txt"), "bee\n");
    SetAge(Src("b.txt"), 3600);
    fs::remove(Src("new.txt"));
  }
}

TEST_F(OtherWritersTest, HeadersThatDisagreeNameTheField) {
  WriteSources();
  PythonArchive("zip64");
  std::string bytes = ReadFile(DstArchive());
  // The first central header's compressed size, one more than its local header's ZIP64 value.
  const std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  ++bytes[central + 20];
  WriteFile(DstArchive(), bytes);
  EXPECT_EQ(Zip("-q -T " + Quoted()), EngineResult::BadStructure);
  EXPECT_TRUE(std::any_of(warnings_.begin(), warnings_.end(), [](const std::string& w) {
    return w.find("local and central headers differ for a.txt compressed size--local = 0x") == 0;
  })) << ::testing::PrintToString(warnings_);
}

/// One extra field of `id` whose data is `size` bytes.
std::string ExtraField(std::uint16_t id, std::size_t size) {
  std::string field;
  for (const std::uint32_t v : {std::uint32_t{id}, static_cast<std::uint32_t>(size)}) {
    field += static_cast<char>(v & 0xFF);
    field += static_cast<char>(v >> 8);
  }
  return field + std::string(size, 'x');
}

// A repacked entry keeps the extra fields it had besides ours; when those leave no room
// for ours, the 16-bit length once wrapped and the archive was corrupt, reported as success.
TEST_F(OtherWritersTest, RepackedEntriesNeverOverflowTheirExtraFields) {
  WriteFile(Src("a.txt"), "a");
  SetAge(Src("a.txt"), 3600);
  ASSERT_EQ(Zip("-q " + Quoted() + " a.txt"), EngineResult::Ok);
  zipfile::ArchiveContents ours;
  zipfile::ReadSettings settings;
  settings.archiveName = DstArchive();
  ASSERT_EQ(zipfile::ReadArchive(settings, ours), EngineResult::Ok);
  const std::string ourFields = ours.entries.front().centralExtra;
  ASSERT_EQ(ourFields.size(), 45u);
  WriteFile(Src("a.txt"), "a");  // newer than the time our fields record

  struct Case {
    const char* what;
    std::string extra;  // the old entry's extra fields, in both headers
    EngineResult result;
  };
  const Case cases[] = {
      // 65,535 bytes with our old time fields, which are replaced: it fits.
      {"our fields replaced", ourFields + ExtraField(0xCAFE, 0xFFFF - 45 - 4), EngineResult::Ok},
      {"no room left for ours", ExtraField(0xCAFE, 0xFFFF - 30), EngineResult::NotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    i = zipfile.ZipInfo('a.txt', (2000, 1, 1, 0, 0, 0))\n"
        "    i.extra = bytes.fromhex(sys.argv[2])\n"
        "    z.writestr(i, b'old')\n";
    std::string hex;
    for (const unsigned char byte : c.extra) {
      static const char* digits = "0123456789abcdef";
      hex += digits[byte >> 4];
      hex += digits[byte & 15];
    }
    fs::remove(DstArchive());
    const auto made = vexa::test::RunCommand({vexa::test::Python(), "-c", script, DstArchive(), hex});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string before = ReadFile(DstArchive());

    EXPECT_EQ(Zip("-q -u " + Quoted() + " a.txt"), c.result) << engine_.Message();
    const ZipContents zip = ReadZip(DstArchive());
    ASSERT_TRUE(zip.ok) << zip.error;
    if (c.result == EngineResult::Ok) {
      EXPECT_EQ(zip.files.at("a.txt"), "a");
      zipfile::ArchiveContents contents;
      ASSERT_EQ(zipfile::ReadArchive(settings, contents), EngineResult::Ok);
      EXPECT_EQ(contents.entries.front().centralExtra.size(), 0xFFFFu);
      EXPECT_EQ(contents.entries.front().centralExtra.find(ExtraField(0xCAFE, 0xFFFF - 49)), 45u);
    } else {
      // The entry is kept as it was, and the message says why.
      EXPECT_EQ(zip.files.at("a.txt"), "old");
      EXPECT_EQ(ReadFile(DstArchive()), before);
      EXPECT_NE(engine_.Message().find("extra fields do not fit"), std::string::npos) << engine_.Message();
    }
  }
}

/// A writer of the table: makes `archive` from a.txt, b.txt and c.bin in `source`.
struct Writer {
  std::string name;  // letters, digits and "_" (a test name)
  std::string tool;  // the program it needs on PATH
  std::vector<std::string> command;  // run in the source directory; "ARCHIVE" stands for the archive
};

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

std::vector<Writer> Writers() {
  std::vector<Writer> writers;
  for (const std::string mode : {"deflated", "stored", "streamed", "zip64", "streamed-zip64", "comment", "extra"}) {
    std::string name = "python_" + mode;
    std::replace(name.begin(), name.end(), '-', '_');
    writers.push_back({name, "", {"PYTHON", "-c", kPythonWriter, mode, "ARCHIVE", ".", "a.txt", "b.txt", "c.bin"}});
  }
  for (const std::string level : {"0", "5", "9"}) {
    writers.push_back({"sevenzip_mx" + level, "7z", {"7z", "a", "-tzip", "-mx=" + level, "ARCHIVE", "a.txt", "b.txt", "c.bin"}});
  }
  for (const std::string compression : {"deflate", "store"}) {
    writers.push_back({"bsdtar_" + compression, "bsdtar",
                       {"bsdtar", "--format", "zip", "--options", "zip:compression=" + compression, "-cf", "ARCHIVE",
                        "a.txt", "b.txt", "c.bin"}});
  }
  writers.push_back({"jar", "jar", {"jar", "cfM", "ARCHIVE", "a.txt", "b.txt", "c.bin"}});
  return writers;
}

class InteroperabilityTest : public OtherWritersTest, public ::testing::WithParamInterface<Writer> {
 protected:
  /// The independent readers this machine has accept the archive, testing every entry,
  /// and Python's finds every entry equal to its file; returns what Python found.
  Inspection ExpectReadersAccept() {
    Inspection inspection = Inspect(DstArchive(), Src());
    EXPECT_TRUE(inspection.ok) << "python: " << inspection.error;
    EXPECT_TRUE(inspection.differing.empty()) << ::testing::PrintToString(inspection.differing);
    if (vexa::test::ToolAvailable("7z")) {
      const auto tested = vexa::test::RunCommand({"7z", "t", DstArchive()});
      EXPECT_EQ(tested.exitCode, 0) << "7z: " << tested.output;
    }
    if (vexa::test::ToolAvailable("bsdtar")) {
      const auto listed = vexa::test::RunCommand({"bsdtar", "-xOf", DstArchive()});
      EXPECT_EQ(listed.exitCode, 0) << "bsdtar: " << listed.output.substr(0, 400);
    }
    return inspection;
  }

  /// Restores the destination tree and verifies it: every file as the source has it.
  void ExpectRestoresAndVerifies(const std::vector<std::string>& names) {
    const fs::path target = temp_ / "restored";
    fs::remove_all(target);
    restore::RestoreOptions options;
    options.backup = Dst().string();
    options.target = target.string();
    std::vector<std::string> report;
    const restore::RestoreResult restored =
        restore::RestoreTree(options, [&](std::string_view line) { report.emplace_back(line); });
    EXPECT_EQ(restored.failed, 0u) << ::testing::PrintToString(report);
    EXPECT_EQ(restored.restored, names.size()) << ::testing::PrintToString(report);
    for (const std::string& name : names) EXPECT_TRUE(ReadFile(target / name) == ReadFile(Src(name))) << name;

    restore::VerifyOptions verify;
    verify.tree = Dst().string();
    verify.threads = 1;
    const restore::VerifyResult checked = restore::VerifyTree(verify);
    EXPECT_TRUE(checked.damaged.empty()) << ::testing::PrintToString(restore::VerifyReport(verify.tree, checked));
    EXPECT_EQ(checked.archives, 1u);
  }

  /// The names of the archive's entries as the engine's reader lists them.
  std::set<std::string> Listed() {
    zipfile::ArchiveContents contents;
    zipfile::ReadSettings settings;
    settings.archiveName = DstArchive();
    EXPECT_EQ(zipfile::ReadArchive(settings, contents), EngineResult::Ok);
    std::set<std::string> names;
    for (const zipfile::ArchiveEntry& entry : contents.entries) names.insert(entry.internalName);
    return names;
  }
};

// The archive a writer made is tested, listed, restored and verified, updated (a file
// replaced, one added) and freshened; what the engine writes satisfies every independent
// reader, and the entries it did not touch keep their bytes.
TEST_P(InteroperabilityTest, ArchiveIsReadUpdatedAndRestored) {
  const Writer& writer = GetParam();
  if (!writer.tool.empty() && !vexa::test::ToolAvailable(writer.tool))
    GTEST_SKIP() << writer.name << ": " << writer.tool << " is not installed";
  WriteSources();
  std::vector<std::string> command = writer.command;
  for (std::string& word : command) {
    if (word == "ARCHIVE") word = DstArchive();
    if (word == "PYTHON") word = vexa::test::Python();
  }
  const auto made = vexa::test::RunCommand(command, Src().string());
  ASSERT_EQ(made.exitCode, 0) << made.output;

  EXPECT_EQ(Zip("-q -T " + Quoted()), EngineResult::Ok) << engine_.Message();
  EXPECT_EQ(Listed(), (std::set<std::string>{"a.txt", "b.txt", "c.bin"}));
  EXPECT_EQ(Zip("-q -u " + Quoted() + " *.*"), EngineResult::NothingToDo) << engine_.Message();
  ExpectRestoresAndVerifies({"a.txt", "b.txt", "c.bin"});
  const Inspection before = Inspect(DstArchive());
  ASSERT_TRUE(before.ok) << before.error;

  WriteFile(Src("b.txt"), "bee, replaced\n");
  WriteFile(Src("new.txt"), "new\n");
  EXPECT_EQ(Zip("-q -u " + Quoted() + " *.*"), EngineResult::Ok) << engine_.Message();
  const Inspection updated = ExpectReadersAccept();
  EXPECT_EQ(updated.raw.at("a.txt"), before.raw.at("a.txt"));
  EXPECT_EQ(updated.raw.at("c.bin"), before.raw.at("c.bin"));
  EXPECT_EQ(updated.raw.size(), 4u);
  EXPECT_EQ(updated.comment, before.comment);

  WriteFile(Src("c.bin"), Incompressible(6000));
  WriteFile(Src("other.txt"), "not added by freshening\n");
  EXPECT_EQ(Zip("-q -f " + Quoted() + " *.*"), EngineResult::Ok) << engine_.Message();
  const Inspection freshened = ExpectReadersAccept();
  EXPECT_EQ(freshened.raw.at("a.txt"), before.raw.at("a.txt"));
  EXPECT_EQ(freshened.raw.at("b.txt"), updated.raw.at("b.txt"));
  EXPECT_EQ(Listed(), (std::set<std::string>{"a.txt", "b.txt", "c.bin", "new.txt"}));
  ExpectRestoresAndVerifies({"a.txt", "b.txt", "c.bin", "new.txt"});
}

INSTANTIATE_TEST_SUITE_P(Writers, InteroperabilityTest, ::testing::ValuesIn(Writers()),
                         [](const ::testing::TestParamInfo<Writer>& info) { return info.param.name; });

}  // namespace
}  // namespace vexa::archiver::test
