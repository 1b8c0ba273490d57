/*
 * Exercises the INI reader and writer: parsing text, looking up strings and numbers with defaults,
 * and writing or removing single keys and sections. The tests work on files in a temporary
 * directory and compare the whole text where order, comments or line endings count. The later ones
 * check that a write fails, and leaves what is there alone, when the existing file cannot be read
 * or parsed.
 */
#include "platform/profile.h"

#include <filesystem>

#include "support/testsupport.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;

TEST(ProfileParse, ReadsValuesAsTheProfileFunctionsDo) {
  const std::string crlf =
      "[Backup]\r\n"
      "AutoStartDelay = 30 \r\n"
      "counter=5\r\n"
      "Counter=6\r\n"
      "  List0=Backup: C: --> D:, \r\n"
      "Quoted=\"  spaced  \"\r\n"
      "Empty=\r\n"
      "Eq=a=b\r\n"
      "; comment=not a key\r\n"
      "[ options ]\r\n"
      "ExcludeDirs=Bak*;Recycled;Temp\r\n"
      "[Backup]\r\n"
      "Late=ignored\r\n";
  std::string lf = crlf;
  std::erase(lf, '\r');
  // The same answers are expected for CR LF, for LF alone and behind a UTF-8 byte order mark. The
  // mark stands directly before the first section header, which would not be recognised if the
  // mark were kept as text.
  for (const std::string& text : {crlf, lf, "\xEF\xBB\xBF" + crlf}) {
    SCOPED_TRACE(text.find('\r') == std::string::npos ? "LF" : "CR LF");
    const ProfileFile profile = ProfileFile::Parse(text);
    struct Case {
      const char* section;
      const char* key;
      // An absent key gives no value, which is different from a key with an empty one.
      std::optional<std::string> value;
    };
    // Sections and keys are found in any letter case. Blanks around names and values are dropped,
    // but a pair of quotes is removed and keeps the blanks inside it. Only the first "=" of a line
    // separates, so "Eq=a=b" has the value "a=b".
    const Case cases[] = {
        {"Backup", "AutoStartDelay", "30"},
        {"BACKUP", "autostartdelay", "30"},
        {"Backup", "Counter", "5"},  // the first of two keys counts
        {"Backup", "List0", "Backup: C: --> D:,"},
        {"Backup", "Quoted", "  spaced  "},
        {"Backup", "Empty", ""},
        {"Backup", "Eq", "a=b"},
        {"Backup", "; comment", std::nullopt},
        {"Backup", "Late", std::nullopt},  // only the first of two sections counts
        {"Options", "ExcludeDirs", "Bak*;Recycled;Temp"},
        {"Zip", "CompressionLevel", std::nullopt},
        {"Backup", "Missing", std::nullopt},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.section) + "/" + c.key);
      EXPECT_EQ(profile.Get(c.section, c.key), c.value);
    }
  }
}

TEST(ProfileParse, SurvivesBinaryGarbage) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL bytes inside the text; a plain literal would end at the first of
  // them.
  const std::string garbage = "[\0\xff\n=\n\n]]]\n[Zip\nKey=\0value\n\xff\xfe=\x01\n[\0x=1\r\r\n"s;
  const ProfileFile profile = ProfileFile::Parse(garbage);
  // Parse opens the section although "[Zip" is never closed, and keeps the NUL in the value. Load
  // is stricter and refuses such text with kErrorInvalidData.
  EXPECT_EQ(profile.Get("Zip", "Key"), "\0value"s);
  EXPECT_FALSE(profile.Get("Backup", "x").has_value());
  (void)profile.Format();
}

TEST(GetPrivateProfileInt, ParsesTheLeadingNumber) {
  vexa::test::TempDir temp;
  const std::string path = (temp / "s.ini").string();
  WriteFile(path,
            "[N]\nplain=42\nneg=-7\nplus=+8\nhex=0x1F\ntrail=12abc\nword=abc\nempty=\nbig=4294967297\nspace= 9 \n");
  struct Case {
    const char* key;
    std::uint32_t expected;
  };
  // The default of 100 is for a missing key; a key whose value is empty or no number gives 0.
  // Reading stops at the first character that does not fit, so "12abc" is 12. Results wrap at 32
  // bits: 4294967297 is 2^32 + 1 and gives 1, and -7 comes back as 4294967289.
  const Case cases[] = {
      {"plain", 42},       {"neg", static_cast<std::uint32_t>(-7)}, {"plus", 8}, {"hex", 31},
      {"trail", 12},       {"word", 0},                             {"empty", 0}, {"big", 1},
      {"space", 9},        {"missing", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetPrivateProfileInt("n", c.key, 100, path), c.expected);
  }
  EXPECT_EQ(GetPrivateProfileInt("N", "plain", 100, (temp / "none.ini").string()), 100u);
}

TEST(GetPrivateProfileString, GivesDefaultsAndCutsToTheBuffer) {
  vexa::test::TempDir temp;
  const std::string path = (temp / "s.ini").string();
  WriteFile(path, "[S]\nlong=" + std::string(5000, 'x') + "\nshort=abc\n");
  // The size counts a terminating NUL as the system function does, so 4096 leaves room for 4095
  // characters and 3 for "ab". A value is cut at 4095 characters even when the buffer is larger.
  EXPECT_EQ(GetPrivateProfileString("S", "long", "", 4096, path).size(), 4095u);
  EXPECT_EQ(GetPrivateProfileString("S", "long", "", 100000, path).size(), 4095u);
  EXPECT_EQ(GetPrivateProfileString("S", "short", "", 3, path), "ab");
  EXPECT_EQ(GetPrivateProfileString("S", "short", "", 0, path), "");
  EXPECT_EQ(GetPrivateProfileString("S", "none", "Bak*;Recycled;Temp", 4096, path), "Bak*;Recycled;Temp");
  EXPECT_EQ(GetPrivateProfileString("T", "none", "1", 4096, (temp / "none.ini").string()), "1");
}

TEST(WritePrivateProfileString, KeepsTheOrderOfFirstWritingAndEmptyValues) {
  vexa::test::TempDir temp;
  const std::string path = (temp / "VEXABACK.INI").string();
  ASSERT_EQ(WritePrivateProfileString("Backup", "AutoStartDelay", "20", path), kErrorSuccess);
  ASSERT_EQ(WritePrivateProfileString("Backup", "Counter", "1", path), kErrorSuccess);
  ASSERT_EQ(WritePrivateProfileString("Options", "ExcludeFiles", "", path), kErrorSuccess);
  ASSERT_EQ(WritePrivateProfileString("Zip", "CompressionLevel", "6", path), kErrorSuccess);
  // Finds the existing key despite the other letter case, and changes its value in place: its
  // position and the first spelling of both names remain.
  ASSERT_EQ(WritePrivateProfileString("backup", "COUNTER", "0", path), kErrorSuccess);
  ASSERT_EQ(WritePrivateProfileString("Backup", "List0", "Backup: C: --> D:, ", path), kErrorSuccess);
  // Sections are separated by one blank line, an empty value keeps its key, and the blank at the
  // end of List0 is gone.
  EXPECT_EQ(ReadFile(path),
            "[Backup]\r\nAutoStartDelay=20\r\nCounter=0\r\nList0=Backup: C: --> D:,\r\n"
            "\r\n[Options]\r\nExcludeFiles=\r\n"
            "\r\n[Zip]\r\nCompressionLevel=6\r\n");
  EXPECT_EQ(GetPrivateProfileString("Options", "ExcludeFiles", "default", 4096, path), "");

  // A null value removes the key, and a null key removes the whole section with its header.
  ASSERT_EQ(WritePrivateProfileString("Backup", "Counter", nullptr, path), kErrorSuccess);
  ASSERT_EQ(WritePrivateProfileString("Options", nullptr, nullptr, path), kErrorSuccess);
  EXPECT_EQ(ReadFile(path), "[Backup]\r\nAutoStartDelay=20\r\nList0=Backup: C: --> D:,\r\n\r\n[Zip]\r\nCompressionLevel=6\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1) << "no temporary left";
}

TEST(WritePrivateProfileString, KeepsCommentsAndOtherLinesOfAnEditedFile) {
  vexa::test::TempDir temp;
  const std::string path = (temp / "s.ini").string();
  WriteFile(path, "; my settings\n[Backup]\n# note\nMaxCounter=7\nstray line\n");
  ASSERT_EQ(WritePrivateProfileString("Backup", "Counter", "3", path), kErrorSuccess);
  // "MaxCounter" must not be taken for "Counter", so a new key is added at the end of the section,
  // after the stray line. The rewritten file has CR LF throughout and a blank line before the
  // section header.
  EXPECT_EQ(ReadFile(path), "; my settings\r\n\r\n[Backup]\r\n# note\r\nMaxCounter=7\r\nstray line\r\nCounter=3\r\n");
}

TEST(WritePrivateProfileString, ValueWithLineBreakCannotAddKeys) {
  vexa::test::TempDir temp;
  const std::string path = (temp / "s.ini").string();
  // The value is cut at its first line break. Written whole, it would open a second section, and
  // the lookup below would give 0 instead of the default 2.
  ASSERT_EQ(WritePrivateProfileString("Zip", "TmpPath", "/tmp/x\r\n[Backup]\r\nBackupMethod=0", path), kErrorSuccess);
  EXPECT_EQ(GetPrivateProfileString("Zip", "TmpPath", "", 4096, path), "/tmp/x");
  EXPECT_EQ(GetPrivateProfileInt("Backup", "BackupMethod", 2, path), 2u);
}

TEST(WritePrivateProfileString, NeverReplacesAFileItCannotRead) {
  vexa::test::TempDir temp;
  const fs::path path = temp / "s.ini";
  fs::create_directory(path);  // unreadable as a file, whoever runs the test
  EXPECT_NE(WritePrivateProfileString("Backup", "Counter", "1", path.string()), kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(path));
  // A missing parent directory also makes the write fail.
  EXPECT_NE(WritePrivateProfileString("Backup", "Counter", "1", (temp / "no" / "s.ini").string()), kErrorSuccess);
}

// A file that does not parse was once read as empty, and the next write replaced it.
TEST(ProfileFile, TextThatDoesNotParseIsNeitherReadNorReplaced) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    std::string problem;  // empty: it parses
  };
  // Each text that is refused carries the reason Load must report, with lines counted from 1. In
  // the last case a lone CR at the very end is accepted, because the line before it ends with CR
  // LF.
  const Case cases[] = {
      {"UTF-16", "\xff\xfe[\0B\0]\0\r\0\n\0"s, "it holds NUL bytes (UTF-16 or binary text)"},
      {"CR alone", "[Backup]\rCounter=5\rList0=x\r", "its lines end with CR alone"},
      {"damaged section", "[Backup]\r\nCounter=5\r\n[Opt\r\nx=1\r\n", "line 3 opens a section without closing it"},
      {"LF", "[Backup]\nCounter=5\n", ""},
      {"CR LF, the last CR alone", "\xEF\xBB\xBF[Backup]\r\nCounter=5\r", ""},
  };
  vexa::test::TempDir temp;
  const std::string path = (temp / "s.ini").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::test::WriteFile(path, c.text);
    ProfileFile profile;
    std::string problem;
    EXPECT_EQ(ProfileFile::Load(path, profile, &problem), c.problem.empty() ? kErrorSuccess : kErrorInvalidData);
    EXPECT_EQ(problem, c.problem);
    if (c.problem.empty()) {
      EXPECT_EQ(profile.Get("Backup", "Counter"), "5");
      // The rest expects a refused write, which holds only for text that does not parse.
      continue;
    }
    // The write has to read the file first, so it fails with the same error as Load and must leave
    // every byte in place.
    EXPECT_EQ(WritePrivateProfileString("Backup", "Counter", "1", path), kErrorInvalidData);
    EXPECT_EQ(vexa::test::ReadFile(path), c.text);
  }
}

}  // namespace
}  // namespace vexa::platform
