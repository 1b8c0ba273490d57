/*
 * Decides whether a name fits a Windows wildcard pattern, and lists a directory's subdirectories
 * through a FileFinder.
 */
#include "platform/listing.h"

#include "platform/attributes.h"

namespace vexa::platform {
namespace {

// "*" matches any run of bytes, "?" exactly one.
bool MatchWildcards(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t starAt = std::string_view::npos, resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Lets the "*" take nothing at first; each later mismatch returns here and gives it one byte
      // more. "a*bc" on "abbc": "b" matches, "c" fails against the second "b", so matching resumes
      // from that "b" and succeeds.
      starAt = p++;
      resumeAt = n;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesSearchPattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  if (MatchWildcards(pattern, name)) return true;
  // As in the system's search, "x.*" also finds "x" with no extension at all.
  return pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
         MatchWildcards(pattern.substr(0, pattern.size() - 2), name);
}

std::vector<std::string> SubdirectoryNames(const Directory& directory) {
  std::vector<std::string> names;
  FileFinder finder;
  FindData entry;
  // First already fills `entry`, so the body runs before Next. Any failure, an empty directory's
  // included, ends the loop and keeps the names gathered so far.
  for (bool more = !finder.First(directory.PathOf("*.*"), entry, ListingDetail::NamesAndTypes).Failed(); more;
       more = !finder.Next(entry).Failed()) {
    if ((entry.attributes & kAttributeDirectory) != 0 && (entry.attributes & kAttributeReparsePoint) == 0)
      names.push_back(entry.name);
  }
  return names;
}

}  // namespace vexa::platform
