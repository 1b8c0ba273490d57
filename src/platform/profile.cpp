/*
 * Reads and changes INI text through an in-memory list of sections, each an ordered list of
 * entries. Load checks the text with TextProblem before Parse splits it into lines; Get, Set and
 * the Remove methods work on the list, and Format turns it back into text for Save. The
 * private-profile functions at the end keep nothing between calls: each loads the file afresh, and
 * the writing one saves it whole. Comments and lines without "=" travel through as verbatim
 * entries, while blank lines are dropped and laid out anew.
 */
#include "platform/profile.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/text.h"

namespace vexa::platform {
namespace {

constexpr std::size_t kMaximumString = 4096;  // buffer bytes, with the terminator

// The size test keeps a lone quote character from counting as both ends of a pair. Only one
// matching pair goes: "'a'" gives "a", while a value opening with one kind of quote and closing
// with the other stays whole.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Only the first line of a text can be stored.
std::string_view FirstLine(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

// A verbatim entry keeps its whole line in `key`, so without the first test a comment could be
// found, or overwritten, as if it were a key.
bool IsKey(const ProfileFile::Entry& entry, std::string_view key) {
  return !entry.verbatim && EqualsIgnoreCaseAscii(entry.key, key);
}

}  // namespace

ProfileFile ProfileFile::Parse(std::string_view text) {
  // Left in place, a UTF-8 byte order mark would hide the "[" of a header on the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  ProfileFile profile;
  auto& sections = profile.sections_;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    if (line[0] == '[') {
      const auto close = line.find(']');
      // For "[Main]" `close` is 5, so four characters from index 1 are taken. Anything after the
      // "]" is dropped; without a "]" the rest of the line is the name.
      sections.push_back({std::string(Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1))), {}});
      continue;
    }
    if (sections.empty()) sections.push_back({});  // lines before the first section
    auto& entries = sections.back().entries;
    const auto equals = line.find('=');
    // The comment test comes before the split, so ";a=b" stays a comment although it holds "=".
    if (line[0] == ';' || line[0] == '#' || equals == std::string_view::npos) {
      entries.push_back({std::string(line), {}, true});
    } else {
      // Only the first "=" separates: "a=b=c" gives key "a" and value "b=c". Quotes stay in the
      // value, so that saving writes them back.
      entries.push_back({std::string(Trim(line.substr(0, equals))), std::string(Trim(line.substr(equals + 1))), false});
    }
  }
  return profile;
}

std::string ProfileFile::TextProblem(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "it holds NUL bytes (UTF-16 or binary text)";
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1)) {
    // A CR as the very last byte passes; "a\rb" and "\r\r\n" do not.
    if (cr + 1 < text.size() && text[cr + 1] != '\n') return "its lines end with CR alone";
  }
  std::size_t number = 1;
  for (std::size_t start = 0; start < text.size(); ++number) {
    // The last line may lack its LF; std::min then turns npos into the text's size, and the step
    // past `end` finishes the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = Trim(text.substr(start, end - start));
    if (line.starts_with('[') && line.find(']') == std::string_view::npos)
      return "line " + std::to_string(number) + " opens a section without closing it";
    start = end + 1;
  }
  return {};
}

// On failure `profile` is left as it was. A missing file counts as success, which lets a first
// write create it.
Win32Error ProfileFile::Load(const std::string& path, ProfileFile& profile, std::string* problem) {
  std::string text;
  const Win32Error error = ReadWholeFile(path, text);
  if (error == kErrorFileNotFound || error == kErrorPathNotFound) {
    profile = ProfileFile();
    return kErrorSuccess;
  }
  if (error.Failed()) return error;
  // This must precede Parse, which accepts any text and has no way to report an error.
  if (std::string found = TextProblem(text); !found.empty()) {
    if (problem) *problem = std::move(found);
    return kErrorInvalidData;
  }
  profile = Parse(text);
  return kErrorSuccess;
}

// The pointer leads into `sections_` and is good only until a section is added or removed.
const ProfileFile::Section* ProfileFile::FindSection(std::string_view section) const {
  auto found = std::find_if(sections_.begin(), sections_.end(),
                            [&](const Section& s) { return EqualsIgnoreCaseAscii(s.name, section); });
  return found == sections_.end() ? nullptr : &*found;
}

// Only the first section of that name is searched; a key standing in a later duplicate section is
// not found.
std::optional<std::string> ProfileFile::Get(std::string_view section, std::string_view key) const {
  const Section* found = FindSection(section);
  if (!found) return std::nullopt;
  for (const auto& entry : found->entries) {
    if (IsKey(entry, key)) return std::string(Unquote(entry.value));
  }
  return std::nullopt;
}

// Changes the first match, the same one Get reads, and keeps its place and the spelling of its
// key.
void ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  key = Trim(FirstLine(key));
  value = Trim(FirstLine(value));
  auto found = std::find_if(sections_.begin(), sections_.end(),
                            [&](const Section& s) { return EqualsIgnoreCaseAscii(s.name, section); });
  if (found == sections_.end()) {
    sections_.push_back({std::string(FirstLine(section)), {}});
    // push_back may move the vector's storage, so the iterator has to be taken again.
    found = std::prev(sections_.end());
  }
  for (auto& entry : found->entries) {
    if (IsKey(entry, key)) {
      entry.value = std::string(value);
      return;
    }
  }
  found->entries.push_back({std::string(key), std::string(value), false});
}

// Removes every duplicate as well; otherwise the next one in the section would become the first
// and the key would seem to come back with another value.
void ProfileFile::RemoveKey(std::string_view section, std::string_view key) {
  for (auto& s : sections_) {
    if (EqualsIgnoreCaseAscii(s.name, section))
      std::erase_if(s.entries, [&](const Entry& entry) { return IsKey(entry, key); });
  }
}

void ProfileFile::RemoveSection(std::string_view section) {
  std::erase_if(sections_, [&](const Section& s) { return EqualsIgnoreCaseAscii(s.name, section); });
}

// The blank line goes between sections only. Parse skips blank lines, so they do not pile up over
// repeated loads and saves.
std::string ProfileFile::Format() const {
  std::string text;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const Section& section = sections_[i];
    if (i > 0) text += "\r\n";
    // The nameless first section holds what stood before the first header.
    if (i > 0 || !section.name.empty()) text += "[" + section.name + "]\r\n";
    for (const auto& entry : section.entries) {
      text += entry.verbatim ? entry.key : entry.key + "=" + entry.value;
      text += "\r\n";
    }
  }
  return text;
}

Win32Error ProfileFile::Save(const std::string& path) const { return WriteFileAtomically(path, Format()); }

std::uint32_t ParseProfileInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  // Without a hexadecimal digit after it, "0x" is no prefix: "0xg" is read as decimal, stops at
  // "x" and gives 0.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      IsAsciiHexDigit(text[2])) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint32_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && IsAsciiHexDigit(c)) {
      // For "F" this is 'f' - 'a' + 10 = 15.
      digit = static_cast<unsigned>(ToLowerAscii(c) - 'a' + 10);
    } else {
      break;
    }
    // Unsigned arithmetic wraps modulo 2^32, so "4294967297" gives 1.
    value = value * base + digit;
  }
  // "-5" gives 4294967291, which is -5 again once cast to a signed 32-bit integer.
  return negative ? 0u - value : value;
}

// The default stands in for a missing key or a file that fails to load. A key that is present but
// empty ("Key=") gives 0, not the default.
std::uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                                   const std::string& path) {
  ProfileFile profile;
  std::optional<std::string> value;
  if (!ProfileFile::Load(path, profile).Failed()) value = profile.Get(section, key);
  if (!value) return static_cast<std::uint32_t>(defaultValue);
  return ParseProfileInteger(*value);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                    std::size_t bufferSize, const std::string& path) {
  ProfileFile profile;
  std::optional<std::string> value;
  if (!ProfileFile::Load(path, profile).Failed()) value = profile.Get(section, key);
  std::string text = value ? std::move(*value) : std::string(defaultValue);
  text.resize(std::min(text.find('\0'), text.size()));  // the caller's buffer ends at a terminator
  const std::size_t limit = std::min(bufferSize, kMaximumString);
  // One byte is kept for the terminator: with a buffer of 5, "abcd" fits and "abcde" is cut to
  // "abcd". A size of 0 gives an empty string instead of letting limit - 1 wrap.
  if (text.size() >= limit) text.resize(limit == 0 ? 0 : limit - 1);
  return text;
}

Win32Error WritePrivateProfileString(std::string_view section, const char* key, const char* value,
                                     const std::string& path) {
  ProfileFile profile;
  // A file that cannot be read is never overwritten: its contents would be lost.
  if (auto error = ProfileFile::Load(path, profile); error.Failed()) return error;
  // The key is tested first, so with a null key `value` plays no part.
  if (!key) {
    profile.RemoveSection(section);
  } else if (!value) {
    profile.RemoveKey(section, key);
  } else {
    profile.Set(section, key, value);
  }
  return profile.Save(path);
}

}  // namespace vexa::platform
