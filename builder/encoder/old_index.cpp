#include "builder/encoder/old_index.h"

#include <divsufsort.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "builder/build_error.h"

namespace vemtra::builder {
namespace {
constexpr int64_t MaxPreferredLength = 256;
// In an old file from this size, a search starts inside the suffixes that
// begin with the pattern's first two bytes; in a smaller one, with its first
// byte: a table of every pair would cost it more to clear than it saves.
constexpr size_t PairTableFrom = 1 << 16;
// Old files below this size are sorted here: divsufsort's set-up (its tables
// of every byte pair) costs more than a small file's sorting. The suffix
// order is one and the same however it is found.
constexpr size_t SmallSortBelow = 4096;

// The suffix array by prefix doubling: the suffixes sorted by their first
// 2k bytes from their ranks by the first k (two counting sorts a round),
// until every rank is its own.
void SortSmall(std::span<const uint8_t> data, std::vector<int32_t>& suffixes) {
  const auto n = static_cast<int32_t>(data.size());
  std::vector<int32_t> rank(data.begin(), data.end()), next(data.size()), order(data.size());
  std::vector<int32_t> count(std::max<size_t>(256, data.size()) + 1);
  const auto countingSort = [&](const std::vector<int32_t>& from) {  // by rank, stable, into suffixes
    std::fill(count.begin(), count.end(), 0);
    for (const int32_t i : from) ++count[static_cast<size_t>(rank[i]) + 1];
    std::partial_sum(count.begin(), count.end(), count.begin());
    for (const int32_t i : from) suffixes[static_cast<size_t>(count[static_cast<size_t>(rank[i])]++)] = i;
  };
  std::iota(order.begin(), order.end(), 0);
  countingSort(order);
  for (int32_t k = 1;; k *= 2) {
    // A suffix that ends within the first 2k bytes sorts before those it begins.
    const auto second = [&](int32_t i) { return i + k < n ? rank[i + k] : -1; };
    size_t at = 0;
    for (int32_t i = std::max(n - k, 0); i < n; ++i) order[at++] = i;
    for (const int32_t i : suffixes)
      if (i >= k) order[at++] = i - k;
    countingSort(order);
    next[suffixes[0]] = 0;
    for (int32_t j = 1; j < n; ++j) {
      const int32_t a = suffixes[j - 1], b = suffixes[j];
      next[b] = next[a] + (rank[a] != rank[b] || second(a) != second(b) ? 1 : 0);
    }
    rank.swap(next);
    if (rank[suffixes[n - 1]] == n - 1) return;
  }
}
}  // namespace

OldIndex::OldIndex(std::span<const uint8_t> oldData)
    : old(oldData), suffixes(oldData.size()), keyBytes(oldData.size() >= PairTableFrom ? 2 : 1) {
  if (oldData.size() > INT32_MAX) RaiseBadInput("the old file is too large for the suffix array");
  if (!oldData.empty() && oldData.size() < SmallSortBelow) {
    SortSmall(oldData, suffixes);
  } else if (!oldData.empty() &&
             divsufsort(oldData.data(), suffixes.data(), static_cast<saidx_t>(oldData.size())) != 0) {
    throw std::runtime_error("divsufsort failed");
  }
  // Suffix order is the order of the first bytes, so counting them is enough.
  const size_t keys = size_t{1} << (8 * keyBytes);
  std::vector<int32_t> count(keys, 0);
  for (size_t i = 0; i < oldData.size(); ++i)
    ++count[keyBytes == 1 ? oldData[i]
                          : (size_t{oldData[i]} << 8) | (i + 1 < oldData.size() ? oldData[i + 1] : 0)];
  keyStart.resize(keys + 1);
  int32_t start = 0;
  for (size_t k = 0; k < keys; ++k) {
    keyStart[k] = start;
    start += count[k];
  }
  keyStart[keys] = start;
}

int64_t OldIndex::CommonPrefix(int64_t suffix, std::span<const uint8_t> pattern, int64_t from) const {
  const int64_t limit = std::min<int64_t>(static_cast<int64_t>(old.size()) - suffix, pattern.size());
  int64_t n = from;
  while (n < limit && old[suffix + n] == pattern[n]) ++n;
  return n;
}

// Binary search for the pattern's place in suffix order, keeping the common
// prefix with both bounds so that no comparison starts from scratch; the
// longest match is one of the two suffixes around that place.
Match OldIndex::Longest(std::span<const uint8_t> pattern, int64_t preferred, int closeTries,
                        int64_t nearFrom) const {
  if (suffixes.empty() || pattern.empty()) return {};
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(suffixes.size()) - 1;
  if (pattern.size() >= keyBytes) {
    // The suffixes before the pattern's first bytes are below it, those after
    // above: the search below ends at the same place from these bounds.
    const size_t key = keyBytes == 1 ? pattern[0] : (size_t{pattern[0]} << 8) | pattern[1];
    lo = std::max<int64_t>(lo, keyStart[key] - 1);
    hi = std::min<int64_t>(hi, keyStart[key + 1]);
  }
  int64_t loCommon = CommonPrefix(suffixes[lo], pattern, 0);
  int64_t hiCommon = CommonPrefix(suffixes[hi], pattern, 0);
  const auto less = [&](int64_t suffix, int64_t common) {
    // Is the suffix (sharing `common` bytes with the pattern) below it?
    if (common == static_cast<int64_t>(pattern.size())) return false;
    if (suffix + common == static_cast<int64_t>(old.size())) return true;
    return old[suffix + common] < pattern[common];
  };
  if (!less(suffixes[lo], loCommon)) {
    hi = lo;
    hiCommon = loCommon;
  } else if (less(suffixes[hi], hiCommon)) {
    lo = hi;
    loCommon = hiCommon;
  } else {
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      const int64_t common = CommonPrefix(suffixes[mid], pattern, std::min(loCommon, hiCommon));
      if (less(suffixes[mid], common)) {
        lo = mid;
        loCommon = common;
      } else {
        hi = mid;
        hiCommon = common;
      }
    }
  }
  const int64_t length = std::max(loCommon, hiCommon);
  if (length == 0) return {};
  // Occurrences of the longest length stand next to each other around lo/hi.
  const int64_t start = loCommon >= hiCommon ? lo : hi;
  Match best{suffixes[start], length};
  if (length < nearFrom) return best;
  // The preferred place itself, when it matches as far, is as near as it gets.
  if (preferred >= 0 && preferred < static_cast<int64_t>(old.size()) &&
      CommonPrefix(preferred, pattern, 0) >= length)
    return {preferred, length};
  const auto distance = [&](int64_t source) {
    return source > preferred ? source - preferred : preferred - source;
  };
  const auto consider = [&](int64_t index) {
    const int64_t source = suffixes[index];
    if (distance(source) < distance(best.Source)) best.Source = source;
  };
  // Long matches are rare enough, and costly enough to compare, not to look further.
  if (length > MaxPreferredLength) return best;
  int tries = 0;
  for (int64_t i = start - 1; i >= 0 && tries < closeTries; --i, ++tries) {
    if (CommonPrefix(suffixes[i], pattern, 0) < length) break;
    consider(i);
  }
  tries = 0;
  for (int64_t i = start + 1; i < static_cast<int64_t>(suffixes.size()) && tries < closeTries; ++i, ++tries) {
    if (CommonPrefix(suffixes[i], pattern, 0) < length) break;
    consider(i);
  }
  return best;
}

}  // namespace vemtra::builder
