/*
 * Stores a folder's permission bits, time and two flags as one line of text in an extended
 * attribute, and parses that line back. Writer and reader share the attribute name, field order
 * and number bases, so a format change has to be made in both.
 */
#include "backup/folderrecord.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/attributes.h"

namespace vexa::backup {
namespace {

constexpr const char* kFolderRecordName = "user.vexaback.dir";

// Takes `key` and the number after it from the front of `text`; false when either is missing.
template <typename Number>
bool TakeField(std::string_view& text, std::string_view key, Number& value, int base = 10) {
  if (!text.starts_with(key)) return false;
  const char* const end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data() + key.size(), end, value, base);
  if (error != std::errc()) return false;
  // Leaves `text` at the first character after the number: "mode=755 time=5" becomes " time=5",
  // which is why the later keys begin with a space.
  text.remove_prefix(static_cast<std::size_t>(next - text.data()));
  return true;
}

}  // namespace

// "mode=<octal> time=<ns> archive=<0|1> list=<0|1>"
std::optional<FolderRecord> ReadFolderRecord(const platform::Directory& folder) {
  std::string text;
  if (!platform::ReadDirectoryAttribute(folder, kFolderRecordName, text)) return std::nullopt;
  unsigned mode = 0;
  long long time = 0;
  int archive = 0;
  int list = 0;
  std::string_view rest = text;
  // Fields must come in this order; text after the last number is ignored.
  if (!TakeField(rest, "mode=", mode, 8) || !TakeField(rest, " time=", time) || !TakeField(rest, " archive=", archive) ||
      !TakeField(rest, " list=", list))
    return std::nullopt;
  return FolderRecord{mode & 07777, {time}, archive != 0, list != 0};
}

platform::Win32Error WriteFolderRecord(const platform::Directory& folder, const FolderRecord& record, bool isNew) {
  // A missing or unreadable record compares unequal to `record`, so it gets written.
  if (!isNew && ReadFolderRecord(folder) == record) return platform::kErrorSuccess;
  // The longest text, with a four-digit mode and a 20-character negative time, takes 52 characters
  // plus the terminator.
  char text[128];
  const int length = std::snprintf(text, sizeof text, "mode=%o time=%lld archive=%d list=%d",
                                   static_cast<unsigned>(record.mode & 07777),
                                   static_cast<long long>(record.lastWriteTime.unixNanoseconds),
                                   record.holdsArchive ? 1 : 0, record.holdsList ? 1 : 0);
  return platform::WriteDirectoryAttribute(folder, kFolderRecordName, std::string_view(text, static_cast<std::size_t>(length)));
}

}  // namespace vexa::backup
