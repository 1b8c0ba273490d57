/*
 * Matches names against wildcard patterns and finds where a pattern's first wildcard stands.
 * WildcardMatch builds a Matcher for one pair of texts and asks it about position (0, 0). Match
 * looks answers up in a table and MatchUncached works them out, calling Match again only for the
 * text after a star. FindWildcard scans on its own but treats "\" as the matcher does, so the two
 * must change together.
 */
#include "archiver/wildcard.h"

#include <vector>

#include "platform/text.h"

namespace vexa::archiver {
namespace {

// Unsigned, because class ranges compare with <= and a signed char would put bytes above 0x7F
// below the letters.
unsigned char FoldCase(char c) { return static_cast<unsigned char>(platform::ToUpperAscii(c)); }

// Backtracking matcher; results are remembered per (pattern position, name position),
// so a pattern with many stars stays linear in pattern size times name size.
class Matcher {
 public:
  Matcher(std::string_view pattern, std::string_view name)
      : pattern_(pattern), name_(name), memo_((pattern.size() + 1) * (name.size() + 1), kUnknown) {}

  bool Match(std::size_t p, std::size_t n) {
    // The reference stays good through the nested calls because memo_ keeps the size it got in the
    // constructor.
    char& slot = memo_[p * (name_.size() + 1) + n];
    if (slot == kUnknown) slot = MatchUncached(p, n) ? kYes : kNo;
    return slot == kYes;
  }

 private:
  static constexpr char kUnknown = 0, kYes = 1, kNo = 2;

  bool MatchUncached(std::size_t p, std::size_t n) {
    while (true) {
      if (p == pattern_.size()) return n == name_.size();
      const char c = pattern_[p];
      if (c == '?') {
        if (n == name_.size()) return false;
        ++p, ++n;
      } else if (c == '*') {
        if (p + 1 == pattern_.size()) return true;
        for (std::size_t k = n; k < name_.size(); ++k)
          if (Match(p + 1, k)) return true;
        // No later start matched, so the star takes the rest of the name: with "*.*" and "abc" no
        // "." is found, but the remaining pattern ".*" is accepted here.
        return pattern_.substr(p + 1) == ".*";
      } else if (c == '[') {
        if (n == name_.size()) return false;
        std::size_t next = 0;
        if (!MatchClass(p + 1, static_cast<unsigned char>(name_[n]), next)) return false;
        p = next, ++n;
      } else {
        if (c == '\\') {
          if (p + 1 == pattern_.size()) return false;
          ++p;
        }
        if (n == name_.size()) return false;
        if (FoldCase(pattern_[p]) != FoldCase(name_[n])) return false;
        ++p, ++n;
      }
    }
  }

  // The class starts at `p` (after "["). True when the name character passes it;
  // `next` is then the pattern position after the closing "]".
  bool MatchClass(std::size_t p, unsigned char nameChar, std::size_t& next) const {
    bool negated = false;
    if (p < pattern_.size() && (pattern_[p] == '!' || pattern_[p] == '^')) negated = true, ++p;
    std::size_t end = p;
    while (end < pattern_.size() && !(pattern_[end] == ']' && (end == 0 || pattern_[end - 1] != '\\'))) ++end;
    // A class without its closing "]" fails the match instead of standing for a literal "[".
    if (end == pattern_.size()) return false;

    const unsigned char folded = FoldCase(nameChar);
    bool member = false;
    std::size_t i = p;
    // Takes one class character, folded, and moves i past it; a "\" gives way to the character
    // after it.
    auto take = [&]() {
      if (pattern_[i] == '\\' && i + 1 < end) ++i;
      return FoldCase(pattern_[i++]);
    };
    while (i < end && !member) {
      const unsigned char low = take();
      if (i < end && pattern_[i] == '-') {
        ++i;
        if (i == end) break;  // "[a-]": neither the character nor "-" matches
        const unsigned char high = take();
        member = low <= folded && folded <= high;
      } else {
        member = low == folded;
      }
    }
    // Taken from end, not i, since the loop stops at the first hit: in "[abc]" an "a" leaves "bc"
    // unread.
    next = end + 1;
    return member != negated;
  }

  std::string_view pattern_;
  std::string_view name_;
  std::vector<char> memo_;
};

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  return Matcher(pattern, name).Match(0, 0);
}

std::size_t FindWildcard(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Steps over the hidden character too: in "a\*b?" the result is 4, the "?".
      ++i;
    } else if (text[i] == '?' || text[i] == '*' || text[i] == '[') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace vexa::archiver
