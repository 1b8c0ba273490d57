/*
 * Checks that registry keys and values survive in a REGEDIT4 text file, working in both
 * directions. Some tests store through the Reg functions and compare the file's bytes; others
 * write the text themselves and see how the functions read or refuse it. The file is the state the
 * calls share: a RegistryKey names a file and a key path, so a key opened later sees what an
 * earlier call stored. Return codes are checked together with what a failed call leaves on disk.
 */
#include "platform/registry.h"

#include <filesystem>

#include "support/testsupport.h"

namespace vexa::platform {
namespace {

namespace fs = std::filesystem;
using vexa::test::ReadFile;
using vexa::test::WriteFile;

// Both roots lead to the same file in the test's temporary folder, so one text holds the machine's
// and the user's keys.
class RegistryTest : public vexa::test::TempDirTest {
 protected:
  std::string File() const { return (temp_ / "registry.reg").string(); }
  RegistryKey Machine() const { return RootKey(File(), RegistryRoot::LocalMachine); }
  RegistryKey User() const { return RootKey(File(), RegistryRoot::CurrentUser); }
};

TEST_F(RegistryTest, WritesKeysAndValuesInTheTextFormat) {
  RegistryKey key, sub, user;
  // A failed open must leave no file behind. This can be checked only here, before the first
  // RegCreateKey makes one.
  EXPECT_EQ(RegOpenKey(Machine(), "SOFTWARE\\Vexa", key), kErrorFileNotFound);
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_EQ(RegCreateKey(Machine(), "SOFTWARE\\Vexa", key), kErrorSuccess);
  ASSERT_EQ(RegCreateKey(User(), "Software\\Other", user), kErrorSuccess);
  // Holds quotes and a backslash, which the quoted form must escape; its first three characters
  // are the "say" stored under "Cut".
  const std::string text = "say \"C:\\x\"";
  ASSERT_EQ(RegSetValueEx(key, "Friendly Name", kRegSz, std::string_view(text.data(), text.size())), kErrorSuccess);
  ASSERT_EQ(RegSetValueEx(key, "Cut", kRegSz, std::string_view(text.data(), 3)), kErrorSuccess);  // the count holds
  // The four bytes are a little-endian number, here 1. The explicit length keeps the zero bytes,
  // at which a plain C string would end.
  ASSERT_EQ(RegSetValueEx(key, "Settings", kRegDword, std::string_view("\x01\0\0\0", 4)), kErrorSuccess);
  ASSERT_EQ(RegSetValueEx(key, "", kRegSz, "default"), kErrorSuccess);
  // A string with a line feed or a zero byte is expected as a hex(1) list instead of in quotes:
  // "a\nb" becomes 61,0a,62.
  ASSERT_EQ(RegSetValueEx(key, "Lines", kRegSz, "a\nb"), kErrorSuccess);
  ASSERT_EQ(RegSetValueEx(key, "Zero", kRegSz, std::string_view("ab\0", 3)), kErrorSuccess);
  ASSERT_EQ(RegSetValueEx(key, "Bytes", kRegBinary, std::string_view("\xff\0", 2)), kErrorSuccess);
  ASSERT_EQ(RegCreateKey(key, "Result Codes", sub), kErrorSuccess);
  ASSERT_EQ(RegSetValueEx(sub, "0", kRegSz, "Completed"), kErrorSuccess);
  ASSERT_EQ(RegSetValueEx(key, "settings", kRegDword, std::string_view("\x2a\0\0\0", 4)), kErrorSuccess);  // same value
  // The order is not that of creation: "Result Codes" was made after the user's key but stands
  // with its parent, ahead of it. The parent SOFTWARE gets a section of its own, and the replaced
  // "settings" keeps its old place while taking the new spelling and 0x2a.
  EXPECT_EQ(ReadFile(File()),
            "REGEDIT4\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexa]\r\n"
            "\"Friendly Name\"=\"say \\\"C:\\\\x\\\"\"\r\n"
            "\"Cut\"=\"say\"\r\n"
            "\"settings\"=dword:0000002a\r\n"
            "@=\"default\"\r\n"
            "\"Lines\"=hex(1):61,0a,62\r\n"
            "\"Zero\"=hex(1):61,62,00\r\n"
            "\"Bytes\"=hex:ff,00\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexa\\Result Codes]\r\n"
            "\"0\"=\"Completed\"\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software]\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n"
            "\r\n");
  // Everything reads back byte for byte, names without regard to case.
  struct Case {
    const char* name;
    std::uint32_t type;
    std::string data;
  };
  const Case cases[] = {{"FRIENDLY NAME", kRegSz, text},          {"Cut", kRegSz, "say"},
                        {"Settings", kRegDword, std::string("\x2a\0\0\0", 4)},
                        {"", kRegSz, "default"},                  {"Lines", kRegSz, "a\nb"},
                        {"Zero", kRegSz, std::string("ab\0", 3)}, {"Bytes", kRegBinary, std::string("\xff\0", 2)}};
  RegistryKey reopened;
  ASSERT_EQ(RegOpenKey(Machine(), "software\\VEXA", reopened), kErrorSuccess);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t type = 0;
    std::string data;
    ASSERT_EQ(RegQueryValueEx(reopened, c.name, type, data), kErrorSuccess);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
  std::uint32_t type = 0;
  std::string data;
  EXPECT_EQ(RegQueryValueEx(reopened, "Missing", type, data), kErrorFileNotFound);
  std::uint32_t subKeys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKey(reopened, subKeys, values), kErrorSuccess);
  EXPECT_EQ(subKeys, 1u);
  // The unnamed default value counts, and "Settings" counts once although it was set twice.
  EXPECT_EQ(values, 7u);
}

TEST_F(RegistryTest, ReadsWhatAnEditorMayWrite) {
  // Differs from what the functions write: a byte order mark, bare line feeds, a comment, a hex
  // list continued after a backslash, and capital hex digits.
  WriteFile(File(),
            "\xEF\xBB\xBFREGEDIT4\n\n; a comment\n[HKEY_LOCAL_MACHINE\\A\\B]\n"
            "\"Long\"=hex(3):01,02,\\\n  03\n\"N\"=dword:FFFFFFFF\n");
  RegistryKey key;
  ASSERT_EQ(RegOpenKey(Machine(), "A\\B", key), kErrorSuccess);
  ASSERT_EQ(RegOpenKey(Machine(), "A", key), kErrorSuccess);  // a parent exists with its subkey
  std::uint32_t type = 0;
  std::string data;
  ASSERT_EQ(RegQueryValueEx(RootKey(File(), RegistryRoot::LocalMachine), "", type, data), kErrorFileNotFound);
  // Needed again because the open of "A" above replaced the key.
  ASSERT_EQ(RegOpenKey(Machine(), "A\\B", key), kErrorSuccess);
  ASSERT_EQ(RegQueryValueEx(key, "Long", type, data), kErrorSuccess);
  EXPECT_EQ(type, kRegBinary);
  EXPECT_EQ(data, "\x01\x02\x03");
  ASSERT_EQ(RegQueryValueEx(key, "N", type, data), kErrorSuccess);
  EXPECT_EQ(data, "\xff\xff\xff\xff");
}

TEST_F(RegistryTest, AFileThatCannotBeParsedIsNeverOverwritten) {
  // In turn: a wrong header, a value outside any key, a dword of two digits, an unclosed quote,
  // and bytes that are not hex. The last is an empty file, which counts as damaged, unlike a
  // missing one, which RegCreateKey creates.
  const char* damaged[] = {"not a registry\r\n", "REGEDIT4\r\n\"v\"=\"before any key\"\r\n",
                           "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=dword:12\r\n",
                           "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"open\r\n",
                           "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=hex:zz\r\n", ""};
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    WriteFile(File(), text);
    RegistryKey key;
    EXPECT_EQ(RegCreateKey(Machine(), "B", key), kErrorBadDatabase);
    EXPECT_EQ(RegOpenKey(Machine(), "A", key), kErrorBadDatabase);
    // The key is put together by hand, since no open succeeds on such a file and the write must
    // still be tried.
    EXPECT_EQ(RegSetValueEx(RegistryKey{File(), "HKEY_LOCAL_MACHINE\\A"}, "v", kRegSz, "x"), kErrorBadDatabase);
    EXPECT_EQ(ReadFile(File()), text);
  }
}

TEST_F(RegistryTest, DeletingTheLastKeyRemovesTheFile) {
  RegistryKey key;
  ASSERT_EQ(RegCreateKey(Machine(), "A\\B\\C", key), kErrorSuccess);
  ASSERT_EQ(RegCreateKey(Machine(), "A\\Bee", key), kErrorSuccess);
  ASSERT_EQ(RegSetValueEx(key, "v", kRegSz, "x"), kErrorSuccess);
  EXPECT_EQ(RegDeleteTree(Machine(), "a\\b"), kErrorSuccess);
  EXPECT_EQ(RegOpenKey(Machine(), "A\\B\\C", key), kErrorFileNotFound);
  EXPECT_EQ(RegOpenKey(Machine(), "A\\Bee", key), kErrorSuccess);  // a sibling whose name starts alike stays
  EXPECT_EQ(RegDeleteTree(Machine(), "A\\B"), kErrorFileNotFound);
  EXPECT_EQ(RegDeleteTree(Machine(), ""), kErrorAccessDenied);
  // Takes "A\Bee" with it, so no key is left and the file goes too.
  EXPECT_EQ(RegDeleteTree(Machine(), "A"), kErrorSuccess);
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(RegistryTest, RefusesNamesThatCannotBeWritten) {
  RegistryKey key;
  // The first three have an empty part between, before or after the separators; the last would
  // break the key's line in two.
  for (const char* name : {"A\\\\B", "\\A", "A\\", "A\nB"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RegCreateKey(Machine(), name, key), kErrorInvalidName);
  }
  ASSERT_EQ(RegCreateKey(Machine(), "A", key), kErrorSuccess);
  EXPECT_EQ(RegSetValueEx(key, "a\r\nb", kRegSz, "x"), kErrorInvalidName);
  // The file exists by now, so the error is about the key: setting a value does not create its
  // key.
  EXPECT_EQ(RegSetValueEx(RegistryKey{File(), "HKEY_LOCAL_MACHINE\\Missing"}, "v", kRegSz, "x"), kErrorFileNotFound);
}

TEST_F(RegistryTest, AMissingFolderIsReportedNotCreated) {
  RegistryKey key;
  EXPECT_EQ(RegCreateKey(RootKey((temp_ / "none" / "registry.reg").string(), RegistryRoot::LocalMachine), "A", key),
            kErrorPathNotFound);
}

}  // namespace
}  // namespace vexa::platform
