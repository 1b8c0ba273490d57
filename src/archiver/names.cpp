/*
 * Converts names between the form an archive stores and the form the file system takes. Outward,
 * SafeExternalName refuses unsuitable names before ToExternalName queries the file, and
 * MakeFatName supplies the fallback when that query fails. Inward, ToInternalName strips the name
 * down and applies MakeDosName last. No state is kept between calls.
 */
#include "archiver/names.h"

#include <algorithm>

#include "archiver/engineoptions.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace vexa::archiver {
namespace {

using platform::IsAsciiLetter;
using platform::IsSeparator;
using platform::ToUpperAscii;

// One component of MakeFatName, in its FAT form.
std::string FatComponent(std::string component) {
  std::size_t mark = std::string::npos;
  for (std::size_t i = 0; i < component.size(); ++i) {
    if (component[i] == '.') component[i] = '_', mark = i;
  }
  if (mark == std::string::npos) mark = component.rfind('_');
  if (mark == std::string::npos) return component.substr(0, 8);
  const std::size_t tail = component.size() - mark;
  // `tail` counts the mark itself, so at most 4 means an extension of up to three characters.
  // "archive.tar.gz" has its last dot at 11 and a tail of 3, giving "archive_.gz"; "my_file" has a
  // tail of 5 and only 7 characters, so it stays whole.
  if (mark != 0 && (tail <= 4 || (component.size() > 8 && mark > 3))) {
    component[mark] = '.';
    return component.substr(0, std::min<std::size_t>(mark, 8)) + component.substr(mark, 4);
  }
  // A lone "." became "_" above; restoring it keeps a leading "./" intact.
  if (component.size() == 1) return ".";
  return component.substr(0, 8);
}

}  // namespace

bool IsSafeRelativeName(std::string_view name) {
  if (name.empty() || IsSeparator(name.front())) return false;
  std::size_t start = 0;
  // With `<=`, a trailing separator yields one last empty component, which is harmless; `start`
  // then passes the size and ends the loop.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string ToInternalName(std::string_view externalName, const EngineOptions& options, bool* dosFlag) {
  std::size_t pos = HasDrivePrefix(externalName) ? 2 : 0;
  auto skipSeparators = [&] {
    while (pos < externalName.size() && IsSeparator(externalName[pos])) ++pos;
  };
  skipSeparators();
  // "./" in front only keeps a name like "C:x" from being read as a drive.
  while (externalName.size() > pos + 1 && externalName[pos] == '.' && IsSeparator(externalName[pos + 1])) {
    pos += 2;
    skipSeparators();
  }
  std::string work(externalName.substr(pos));
  std::replace(work.begin(), work.end(), '\\', '/');
  if (!options.storePaths) {
    const std::size_t slash = work.rfind('/');
    if (slash != std::string::npos) work.erase(0, slash + 1);
  }
  // Reached for a bare drive or root, and for "dir/" when only the last component is kept.
  if (work.empty()) {
    if (dosFlag) *dosFlag = false;
    return work;
  }
  if (options.dosNames) MakeDosName(work);
  if (dosFlag) *dosFlag = options.dosNames || VolumeInfoAvailable(externalName);
  return work;
}

std::string SafeExternalName(std::string_view internalName) {
  if (!IsSafeRelativeName(internalName)) return {};
  return HasDrivePrefix(internalName) ? "./" + std::string(internalName) : std::string(internalName);
}

std::string ToExternalName(std::string_view internalName) {
  std::string work = SafeExternalName(internalName);
  if (work.empty()) return work;
  platform::FileStatus status;
  // The FAT form is returned without a second lookup, so it may name no file either.
  if (platform::QueryFileStatus(work, status).Failed()) MakeFatName(work);
  return work;
}

void MakeDosName(std::string& name) {
  std::string out;
  out.reserve(name.size());
  // Position within the component: 0 to 7 fill the base, 8 means base full, 9 to 11 fill the
  // extension, and 12 drops the rest up to the next "/". "archive.tar.gz" becomes "ARCHIVE.TAR",
  // as the second dot sets 12.
  int f = 0;
  for (const char c : name) {
    if (c == '/') {
      out += c;
      f = 0;
    } else if (c == '.') {
      if (f < 9) {
        out += c;
        f = 9;
      } else {
        f = 12;
      }
    } else if (c == ' ' || c == ':') {
      // not representable in an 8.3 name: dropped
    } else if (f < 12 && f != 8) {
      out += ToUpperAscii(c);
      ++f;
    }
  }
  name = std::move(out);
}

void MakeFatName(std::string& name) {
  std::size_t pos = (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') ? 2 : 0;
  const std::size_t afterDrive = pos;
  if (pos < name.size() && IsSeparator(name[pos])) ++pos;
  std::string out = name.substr(0, pos);
  while (pos < name.size()) {
    std::size_t end = pos;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    out += FatComponent(name.substr(pos, end - pos));
    if (end == name.size()) break;
    out += name[end];
    pos = end + 1;
  }
  constexpr std::string_view kRefused = ":;,=+\"[]<>| \t";
  // Starts after the drive so that its colon survives.
  for (std::size_t i = afterDrive; i < out.size(); ++i) {
    if (kRefused.find(out[i]) != std::string_view::npos) out[i] = '_';
  }
  name = std::move(out);
}

bool VolumeInfoAvailable(std::string_view name) {
  std::string root = ".";
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') root = std::string{ToUpperAscii(name[0]), ':', '\\'};
  platform::VolumeInformation info;
  return !platform::GetVolumeInformation(root, info).Failed();
}

}  // namespace vexa::archiver
