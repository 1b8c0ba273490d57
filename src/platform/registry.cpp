/*
 * Keeps registry keys and values in a text file that starts with the REGEDIT4 header. A
 * RegistryKey is only a file name and a key path, so nothing stays open between calls: apart from
 * RootKey, each public function loads the file into a RegistryFile and looks the path up there.
 * Functions that change something then write the file back whole. Parse and Format are the two
 * directions of the text form, and values are held between them as raw bytes with a type number.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace vexa::platform {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";

// An empty name is the key's default value, written as "@" in the file. `data` holds the bytes as
// the caller gave them; a number read from "dword:" is stored as four bytes, lowest first.
struct Value {
  std::string name;
  std::uint32_t type = kRegNone;
  std::string data;
};

// `path` is the full path from the root. There are no links to parents or children; the tree is
// worked out from the path text.
struct Key {
  std::string path;
  std::vector<Value> values;
};

bool SameName(std::string_view a, std::string_view b) { return EqualsIgnoreCaseAscii(a, b); }

// Takes an unsigned char because bytes from 0x80 up would be negative in a signed char and pass
// for control characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// "R\A\B" gives "R\A"; a root has no parent and gives an empty view.
std::string_view ParentPath(std::string_view path) {
  const auto slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

bool IsRootPath(std::string_view path) { return path.find('\\') == std::string_view::npos; }

// "A\B" below `base`; empty components and control characters make no name.
std::optional<std::string> JoinKeyPath(std::string_view base, std::string_view subKey) {
  // An empty `subKey` names `base` itself, which lets callers act on the key they already hold.
  std::string path(base);
  if (subKey.empty()) return path;
  std::size_t start = 0;
  while (true) {
    const auto end = std::min(subKey.find('\\', start), subKey.size());
    const auto component = subKey.substr(start, end - start);
    // Control characters are refused because a line break in a name would split its header line in
    // the file.
    if (component.empty() || std::any_of(component.begin(), component.end(),
                                          [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    path += '\\';
    path += component;
    // The end is tested before moving on, so "A\" goes round once more, meets an empty component
    // and is refused.
    if (end == subKey.size()) return path;
    start = end + 1;
  }
}

class RegistryFile {
 public:
  // Reads the registry file; a missing file is an empty registry.
  [[nodiscard]] static Win32Error Load(const std::string& file, RegistryFile& registry) {
    // Expects a fresh `registry`. After kErrorBadDatabase it may hold the keys read before the bad
    // line, so it must not be saved; the callers return at once.
    std::string bytes;
    const Win32Error error = ReadWholeFile(file, bytes);
    if (error == kErrorFileNotFound || error == kErrorPathNotFound) return kErrorSuccess;
    if (error.Failed()) return error;
    return registry.Parse(bytes) ? kErrorSuccess : kErrorBadDatabase;
  }

  [[nodiscard]] Win32Error Save(const std::string& file) const {
    // An empty registry is represented by having no file, matching Load. Finding it already gone
    // is therefore success.
    if (keys_.empty()) {
      const Win32Error error = DeleteFile(file);
      return error == kErrorFileNotFound || error == kErrorPathNotFound ? kErrorSuccess : error;
    }
    return WriteFileAtomically(file, Format());
  }

  // The pointer leads into `keys_`; adding or deleting a key makes it invalid.
  [[nodiscard]] Key* Find(std::string_view path) {
    for (auto& key : keys_) {
      if (SameName(key.path, path)) return &key;
    }
    return nullptr;
  }

  // Roots exist without being stored, so they can be opened even when there is no file.
  [[nodiscard]] bool Exists(std::string_view path) { return IsRootPath(path) || Find(path) != nullptr; }

  // Adds `path` and every missing key above it; returns the key.
  Key& Create(std::string_view path) {
    if (Key* key = Find(path)) return *key;
    // Recursion stops below the root: creating "R\A\B" first adds "R\A" and leaves "R" unstored.
    // CountSubKeys and FormatTree rely on these parents, since they find a key only through its
    // direct parent's path.
    if (const auto parent = ParentPath(path); !IsRootPath(parent)) Create(parent);
    keys_.push_back(Key{std::string(path), {}});
    return keys_.back();
  }

  void DeleteTree(std::string_view path) {
    // The closing "\" limits the match to whole components: deleting "R\A" takes "R\A\B" but not
    // "R\AB".
    const std::string prefix = ToUpperAscii(path) + "\\";
    std::erase_if(keys_, [&](const Key& key) {
      return SameName(key.path, path) || ToUpperAscii(key.path).starts_with(prefix);
    });
  }

  [[nodiscard]] std::uint32_t CountSubKeys(std::string_view path) const {
    return static_cast<std::uint32_t>(
        std::count_if(keys_.begin(), keys_.end(), [&](const Key& key) { return SameName(ParentPath(key.path), path); }));
  }

 private:
  // Stops at the first line it cannot read, so a damaged file is refused as a whole and not half
  // loaded and later saved. A file without the header, even an empty one, is refused too.
  bool Parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    bool headerSeen = false;
    Key* current = nullptr;
    std::string line;
    std::size_t position = 0;
    while (NextLine(text, position, line)) {
      if (line.empty() || line.front() == ';') continue;
      if (!headerSeen) {
        if (line != kHeader) return false;
        headerSeen = true;
      } else if (line.front() == '[') {
        const auto close = line.rfind(']');
        // The last "]" closes the header, so a key name may contain one. "[]" is refused, and so
        // is "[-", which in .reg files asks for a key to be deleted. The length test comes first,
        // so line[1] exists.
        if (close == std::string::npos || close < 2 || line[1] == '-') return false;
        // Create may move the stored keys, but `current` is replaced in the same step, so it never
        // points to old storage. A repeated header goes on filling the same key.
        current = &Create(line.substr(1, close - 1));
      } else {
        if (current == nullptr) return false;
        Value value;
        if (!ParseValue(line, value)) return false;
        SetValue(*current, std::move(value));
      }
    }
    return headerSeen;
  }

  // The next logical line, trimmed, with lines ending in '\' joined to the next one.
  static bool NextLine(std::string_view text, std::size_t& position, std::string& line) {
    if (position >= text.size()) return false;
    line.clear();
    while (position < text.size()) {
      auto end = text.find('\n', position);
      if (end == std::string_view::npos) end = text.size();
      std::string_view part = text.substr(position, end - position);
      position = end + 1;
      while (!part.empty() && (part.back() == '\r' || part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      while (!line.empty() && !part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      line += part;
      // Only a trailing "\" continues a line: "hex:01,\" followed by "  02" becomes "hex:01,02",
      // the second line's indent having been removed above. Headers are exempt, so a "\" at their
      // end does not swallow the next line.
      if (line.empty() || line.front() == '[' || line.back() != '\\') break;
      line.pop_back();
    }
    return true;
  }

  // A quoted text with \\ and \" escapes, starting at text[position] == '"'.
  static bool ParseQuoted(std::string_view text, std::size_t& position, std::string& out) {
    // On success `position` is just past the closing quote, where the caller goes on reading. A
    // missing closing quote gives false.
    if (position >= text.size() || text[position] != '"') return false;
    for (++position; position < text.size(); ++position) {
      char c = text[position];
      if (c == '"') {
        ++position;
        return true;
      }
      // The character after a "\" is taken literally, whatever it is; this keeps an escaped quote
      // from ending the text.
      if (c == '\\' && position + 1 < text.size()) c = text[++position];
      out.push_back(c);
    }
    return false;
  }

  // Reads pairs such as "0a, ff", with blanks allowed around each. Empty text gives no bytes, and
  // a comma after the last pair is accepted.
  static bool ParseHexBytes(std::string_view text, std::string& out) {
    std::size_t position = 0;
    while (position < text.size()) {
      while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
      if (position + 2 > text.size() || !IsAsciiHexDigit(text[position]) ||
          !IsAsciiHexDigit(text[position + 1]))
        return false;
      out.push_back(static_cast<char>(std::stoul(std::string(text.substr(position, 2)), nullptr, 16)));
      position += 2;
      while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
      if (position < text.size() && text[position++] != ',') return false;
    }
    return true;
  }

  // Expects a line that is not empty, which Parse ensures before it looks at the first character.
  static bool ParseValue(std::string_view line, Value& value) {
    std::size_t position = 0;
    if (line.front() == '@') {
      position = 1;
    } else if (!ParseQuoted(line, position, value.name)) {
      return false;
    }
    if (position >= line.size() || line[position] != '=') return false;
    const std::string_view data = line.substr(position + 1);
    if (data.starts_with('"')) {
      std::size_t end = 0;
      value.type = kRegSz;
      // The text has to end at its closing quote; anything behind it makes the line invalid.
      return ParseQuoted(data, end, value.data) && end == data.size();
    }
    if (data.starts_with("dword:")) {
      const auto digits = data.substr(6);
      // Exactly eight hexadecimal digits fit 32 bits, so std::stoul can neither throw nor lose
      // digits.
      if (digits.size() != 8 || !std::all_of(digits.begin(), digits.end(),
                                             [](char c) { return IsAsciiHexDigit(c); }))
        return false;
      const auto number = static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16));
      value.type = kRegDword;
      // Lowest byte first: 00000102 is stored as 02 01 00 00, and FormatValue puts it together in
      // the reverse order.
      for (int shift = 0; shift < 32; shift += 8) value.data.push_back(static_cast<char>((number >> shift) & 0xFF));
      return true;
    }
    if (data.starts_with("hex:")) {
      value.type = kRegBinary;
      return ParseHexBytes(data.substr(4), value.data);
    }
    if (data.starts_with("hex(")) {
      const auto close = data.find("):");
      // "hex():" is refused here because the empty type would pass the digit test below and make
      // std::stoul throw.
      if (close == std::string_view::npos || close == 4) return false;
      const std::string type(data.substr(4, close - 4));
      if (!std::all_of(type.begin(), type.end(), [](char c) { return IsAsciiHexDigit(c); }) ||
          type.size() > 8)
        return false;
      value.type = static_cast<std::uint32_t>(std::stoul(type, nullptr, 16));
      return ParseHexBytes(data.substr(close + 2), value.data);
    }
    return false;
  }

 public:
  // A value whose name differs only in case is replaced where it stands and takes on the new
  // spelling, so names stay unique within a key.
  static void SetValue(Key& key, Value value) {
    for (auto& existing : key.values) {
      if (SameName(existing.name, value.name)) {
        existing = std::move(value);
        return;
      }
    }
    key.values.push_back(std::move(value));
  }

 private:
  // Escapes exactly the two characters that ParseQuoted would otherwise take for an escape or the
  // end.
  static std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
    return out + "\"";
  }

  static std::string FormatValue(const Value& value) {
    std::string line = value.name.empty() ? "@=" : Quoted(value.name) + "=";
    // A line break or NUL cannot stand in a quoted line, so such text falls through to the "hex("
    // form, which keeps both its type and its bytes.
    if (value.type == kRegSz && std::none_of(value.data.begin(), value.data.end(),
                                             [](char c) { return c == '\0' || IsControl(static_cast<unsigned char>(c)); }))
      return line + Quoted(value.data);
    char text[16];
    // A number of any other length also goes to the "hex(" form, since "dword:" can carry only
    // four bytes.
    if (value.type == kRegDword && value.data.size() == 4) {
      std::uint32_t number = 0;
      for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.data[i]);
      std::snprintf(text, sizeof text, "%08x", number);
      return line + "dword:" + text;
    }
    if (value.type == kRegBinary) {
      line += "hex:";
    } else {
      std::snprintf(text, sizeof text, "%x", value.type);
      line += std::string("hex(") + text + "):";
    }
    for (std::size_t i = 0; i < value.data.size(); ++i) {
      // The cast keeps bytes from 0x80 up at two digits; a negative char would print as eight.
      std::snprintf(text, sizeof text, i == 0 ? "%02x" : ",%02x", static_cast<unsigned char>(value.data[i]));
      line += text;
    }
    return line;
  }

  // Writes depth first, each key ahead of its subkeys. Siblings keep the order in which they stand
  // in `keys_`.
  void FormatTree(std::string_view parent, std::string& out) const {
    for (const auto& key : keys_) {
      if (!SameName(ParentPath(key.path), parent)) continue;
      out += "\r\n[" + key.path + "]\r\n";
      for (const auto& value : key.values) out += FormatValue(value) + "\r\n";
      FormatTree(key.path, out);
    }
  }

  [[nodiscard]] std::string Format() const {
    std::string out = std::string(kHeader) + "\r\n";
    // Root names are gathered from the paths, without regard to case and in order of first
    // appearance, because roots need not be stored themselves.
    std::vector<std::string> roots;
    for (const auto& key : keys_) {
      std::string_view root = key.path;
      root = root.substr(0, root.find('\\'));
      if (std::none_of(roots.begin(), roots.end(), [&](const std::string& r) { return SameName(r, root); }))
        roots.emplace_back(root);
    }
    for (const auto& root : roots) FormatTree(root, out);
    return out + "\r\n";
  }

  // Holds no two paths that differ only in case, because Create, the one place that adds keys,
  // looks for a match first.
  std::vector<Key> keys_;
};

}  // namespace

RegistryKey RootKey(const std::string& file, RegistryRoot root) {
  return {file, root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER"};
}

// `result` is set only on success. It does not hold the key in being: if the key is deleted later,
// calls that need it report kErrorFileNotFound.
Win32Error RegOpenKey(const RegistryKey& key, std::string_view subKey, RegistryKey& result) {
  const auto path = JoinKeyPath(key.path, subKey);
  if (!path) return kErrorInvalidName;
  RegistryFile registry;
  if (const Win32Error error = RegistryFile::Load(key.file, registry); error.Failed()) return error;
  if (!registry.Exists(*path)) return kErrorFileNotFound;
  result = {key.file, *path};
  return kErrorSuccess;
}

Win32Error RegCreateKey(const RegistryKey& key, std::string_view subKey, RegistryKey& result) {
  const auto path = JoinKeyPath(key.path, subKey);
  if (!path) return kErrorInvalidName;
  RegistryFile registry;
  if (const Win32Error error = RegistryFile::Load(key.file, registry); error.Failed()) return error;
  // An existing key is simply opened; the file is written only when something was added.
  if (!registry.Exists(*path)) {
    registry.Create(*path);
    if (const Win32Error error = registry.Save(key.file); error.Failed()) return error;
  }
  result = {key.file, *path};
  return kErrorSuccess;
}

Win32Error RegSetValueEx(const RegistryKey& key, std::string_view name, std::uint32_t type, std::string_view data) {
  // Names are written inside a single line, so control characters are refused here. The data needs
  // no such test, as FormatValue can write any bytes.
  if (std::any_of(name.begin(), name.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
    return kErrorInvalidName;
  RegistryFile registry;
  if (const Win32Error error = RegistryFile::Load(key.file, registry); error.Failed()) return error;
  // Roots take no values, whether or not the file mentions them.
  if (IsRootPath(key.path)) return kErrorAccessDenied;
  Key* stored = registry.Find(key.path);
  if (stored == nullptr) return kErrorFileNotFound;
  RegistryFile::SetValue(*stored, Value{std::string(name), type, std::string(data)});
  return registry.Save(key.file);
}

// A missing key and a missing value give the same error; `type` and `data` are then left
// untouched.
Win32Error RegQueryValueEx(const RegistryKey& key, std::string_view name, std::uint32_t& type, std::string& data) {
  RegistryFile registry;
  if (const Win32Error error = RegistryFile::Load(key.file, registry); error.Failed()) return error;
  const Key* stored = registry.Find(key.path);
  if (stored == nullptr) return kErrorFileNotFound;
  for (const auto& value : stored->values) {
    if (SameName(value.name, name)) {
      type = value.type;
      data = value.data;
      return kErrorSuccess;
    }
  }
  return kErrorFileNotFound;
}

Win32Error RegQueryInfoKey(const RegistryKey& key, std::uint32_t& subKeys, std::uint32_t& values) {
  RegistryFile registry;
  if (const Win32Error error = RegistryFile::Load(key.file, registry); error.Failed()) return error;
  const Key* stored = registry.Find(key.path);
  if (stored == nullptr && !IsRootPath(key.path)) return kErrorFileNotFound;
  subKeys = registry.CountSubKeys(key.path);
  // A root that is not stored has no values, but its subkeys are still counted from their paths.
  values = stored ? static_cast<std::uint32_t>(stored->values.size()) : 0;
  return kErrorSuccess;
}

// With an empty `subKey` the key itself goes, along with all below it. Deleting the last stored
// key makes Save remove the file.
Win32Error RegDeleteTree(const RegistryKey& key, std::string_view subKey) {
  const auto path = JoinKeyPath(key.path, subKey);
  if (!path) return kErrorInvalidName;
  if (IsRootPath(*path)) return kErrorAccessDenied;
  RegistryFile registry;
  if (const Win32Error error = RegistryFile::Load(key.file, registry); error.Failed()) return error;
  if (registry.Find(*path) == nullptr) return kErrorFileNotFound;
  registry.DeleteTree(*path);
  return registry.Save(key.file);
}

}  // namespace vexa::platform
