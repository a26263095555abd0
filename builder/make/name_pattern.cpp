#include "builder/make/name_pattern.h"

#include <algorithm>
#include <vector>

namespace vemtra::builder {
namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }

char Fold(char c) {
  if (IsSlash(c)) return '\\';
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Glob matching by dynamic programming over (pattern, name) positions:
// matched[j] tells whether the pattern so far matches name[0, j).
bool GlobMatches(std::string_view pattern, std::string_view name) {
  std::vector<char> matched(name.size() + 1, 0), next(name.size() + 1, 0);
  matched[0] = 1;
  for (size_t i = 0; i < pattern.size(); ++i) {
    std::fill(next.begin(), next.end(), 0);
    if (pattern[i] == '*') {
      const bool anySlash = i + 1 < pattern.size() && pattern[i + 1] == '*';
      if (anySlash) ++i;
      for (size_t j = 0; j <= name.size(); ++j) {
        if (j > 0 && next[j - 1] && (anySlash || !IsSlash(name[j - 1]))) next[j] = 1;
        if (matched[j]) next[j] = 1;
      }
    } else {
      for (size_t j = 0; j < name.size(); ++j) {
        if (!matched[j]) continue;
        const bool one = pattern[i] == '?' ? !IsSlash(name[j]) : Fold(pattern[i]) == Fold(name[j]);
        if (one) next[j + 1] = 1;
      }
    }
    matched.swap(next);
  }
  return matched[name.size()] != 0;
}

}  // namespace

bool NameMatches(std::string_view pattern, std::string_view name) {
  if (pattern.find_first_of("/\\") == std::string_view::npos) {
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  }
  return GlobMatches(pattern, name);
}

}  // namespace vemtra::builder
