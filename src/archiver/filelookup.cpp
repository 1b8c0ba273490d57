/*
 * Answers what the archive engine asks of the file system: the facts of one named file, and the
 * entries of one directory. A failed look-up returns 0 and leaves the caller's outputs untouched.
 * A listing is opened and then read until it returns false; its entries come from a disk search or
 * from a vector the caller already holds, and the hidden and system filter applies to both.
 */
#include "archiver/filelookup.h"

#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/times.h"

namespace vexa::archiver {

std::uint32_t LookUpFile(std::string_view name, std::uint32_t* attributes, std::uint64_t* size,
                         platform::FileTime* lastWrite, std::uint32_t* mode) {
  if (name.empty()) return 0;
  if (name.find_first_of("*?") == std::string_view::npos && name.back() != '/' && name.back() != '\\') {
    // One status query gives time, size and attributes.
    platform::FileFinder finder;
    platform::FindData data;
    if (finder.First(name, data).Failed()) return 0;
    if (attributes) *attributes = data.attributes;
    if (size) *size = data.size;
    if (lastWrite) *lastWrite = data.lastWriteTime;
    if (mode) *mode = data.mode;
    return platform::FileTimeToDosDateTime(data.lastWriteTime);
  }
  // Names with "*", "?" or a trailing slash come here, because the finder would take them as a
  // search pattern.
  platform::FileStatus status;
  if (platform::QueryFileStatus(name, status).Failed()) return 0;
  std::uint32_t attributeWord = 0;
  if (platform::GetFileAttributes(name, attributeWord).Failed()) return 0;
  if (attributes) *attributes = attributeWord;
  if (size) *size = status.isDirectory ? 0 : status.size;
  if (lastWrite) *lastWrite = status.lastWriteTime;
  if (mode) *mode = status.mode;
  return platform::FileTimeToDosDateTime(status.lastWriteTime);
}

bool SelectedByArchiveBit(std::uint32_t attributes) {
  return (attributes & platform::kAttributeReparsePoint) == 0;
}

bool DirectoryListing::Open(std::string_view directory, bool includeHiddenSystem,
                            const std::vector<platform::FindData>* listed) {
  includeHiddenSystem_ = includeHiddenSystem;
  if (listed && directory == ".") {
    // Only the pointer is kept, so the caller's vector must outlive the reading.
    listed_ = listed;
    nextListed_ = 0;
    hasPending_ = false;
    // An empty vector counts as a failed open, just like a search that finds nothing.
    open_ = !listed->empty();
    return open_;
  }
  listed_ = nullptr;
  std::string pattern(directory);
  if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\') pattern += '/';
  pattern += "*.*";
  // The search delivers its first entry at once. It waits in pending_ so that the first Read
  // returns it before asking for the next one.
  open_ = hasPending_ = !finder_.First(pattern, pending_).Failed();
  return open_;
}

bool DirectoryListing::Read(platform::FindData& entry) {
  constexpr std::uint32_t kSkipped = platform::kAttributeHidden | platform::kAttributeSystem;
  while (true) {
    if (!open_) return false;
    if (listed_) {
      if (nextListed_ == listed_->size()) {
        open_ = false;
        return false;
      }
      const platform::FindData& next = (*listed_)[nextListed_++];
      if (!includeHiddenSystem_ && (next.attributes & kSkipped) != 0) continue;
      entry = next;
      return true;
    }
    if (!hasPending_ && finder_.Next(pending_).Failed()) {
      open_ = false;
      return false;
    }
    hasPending_ = false;
    if (!includeHiddenSystem_ && (pending_.attributes & kSkipped) != 0) continue;
    entry = pending_;
    return true;
  }
}

}  // namespace vexa::archiver
