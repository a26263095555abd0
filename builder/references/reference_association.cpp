#include "builder/references/reference_association.h"

#include <algorithm>
#include <tuple>

namespace vemtra::builder {
namespace {

using references::Reference;
using references::TargetPair;

// The windows a reference is known by: the bytes on both sides of its
// field, and more bytes on one side only (code before or after it may
// have changed).
struct Window {
  uint32_t Before, After;
};
constexpr Window Windows[] = {{16, 16}, {32, 0}, {0, 32}, {16, 0}, {0, 16}};

struct Keyed {
  uint64_t Key = 0;
  uint32_t Index = 0;  // of the reference
  bool operator<(const Keyed& other) const { return std::tie(Key, Index) < std::tie(other.Key, other.Index); }
};

// The file with every reference field blanked.
std::vector<uint8_t> Blanked(const ReferencedFile& file) {
  std::vector<uint8_t> bytes(file.Bytes.begin(), file.Bytes.end());
  for (const Reference& r : file.References)
    std::fill_n(bytes.begin() + r.Offset, references::FieldWidth(r.Kind), uint8_t{0xCC});
  return bytes;
}

uint64_t ContextKey(const std::vector<uint8_t>& blanked, const Reference& r, const Window& window) {
  const uint64_t begin = r.Offset >= window.Before ? r.Offset - window.Before : 0;
  const uint64_t end =
      std::min<uint64_t>(blanked.size(), uint64_t{r.Offset} + references::FieldWidth(r.Kind) + window.After);
  // FNV-1a over the kind, the field's place in the window and the window.
  uint64_t hash = 0xCBF29CE484222325ull;
  const auto mix = [&hash](uint64_t v) { hash = (hash ^ v) * 0x100000001B3ull; };
  mix(static_cast<uint64_t>(r.Kind));
  mix(window.Before);
  mix(r.Offset - begin);
  for (uint64_t k = begin; k < end; ++k) mix(blanked[k]);
  return hash;
}

// The references whose context in one of the windows occurs once in the
// file, by key.
std::vector<Keyed> UniqueContexts(const ReferencedFile& file) {
  const std::vector<uint8_t> blanked = Blanked(file);
  std::vector<Keyed> keyed;
  keyed.reserve(file.References.size() * std::size(Windows));
  for (const Window& window : Windows)
    for (uint32_t i = 0; i < file.References.size(); ++i)
      keyed.push_back({ContextKey(blanked, file.References[i], window), i});
  std::sort(keyed.begin(), keyed.end());
  std::vector<Keyed> unique;
  for (size_t k = 0; k < keyed.size();) {
    size_t next = k + 1;
    while (next < keyed.size() && keyed[next].Key == keyed[k].Key) ++next;
    if (next == k + 1) unique.push_back(keyed[k]);
    k = next;
  }
  return unique;
}

struct Vote {
  uint32_t Old = 0, New = 0, Count = 0;
};

}  // namespace

std::vector<TargetPair> AssociateTargets(const ReferencedFile& oldFile, const ReferencedFile& newFile,
                                         uint32_t bound) {
  const std::vector<Keyed> oldUnique = UniqueContexts(oldFile), newUnique = UniqueContexts(newFile);
  std::vector<std::pair<uint32_t, uint32_t>> matches;  // (old target, new target), one per matched reference
  for (size_t a = 0, b = 0; a < oldUnique.size() && b < newUnique.size();) {
    if (oldUnique[a].Key < newUnique[b].Key) {
      ++a;
    } else if (newUnique[b].Key < oldUnique[a].Key) {
      ++b;
    } else {
      const Reference& o = oldFile.References[oldUnique[a++].Index];
      const Reference& n = newFile.References[newUnique[b++].Index];
      const uint64_t oldTarget = references::ProgramTarget(oldFile.Bytes, oldFile.Layout, o);
      const uint64_t newTarget = references::ProgramTarget(newFile.Bytes, newFile.Layout, n);
      if (oldTarget < bound && newTarget < bound)
        matches.emplace_back(static_cast<uint32_t>(oldTarget), static_cast<uint32_t>(newTarget));
    }
  }
  std::sort(matches.begin(), matches.end());
  std::vector<Vote> votes;
  for (const auto& [o, n] : matches) {
    if (!votes.empty() && votes.back().Old == o && votes.back().New == n) {
      ++votes.back().Count;
    } else {
      votes.push_back({o, n, 1});
    }
  }
  // Most votes first; ties by old, then new target.
  std::sort(votes.begin(), votes.end(), [](const Vote& a, const Vote& b) {
    return std::make_tuple(b.Count, a.Old, a.New) < std::make_tuple(a.Count, b.Old, b.New);
  });
  // Greedy in vote order, each target once: membership by its index among
  // the targets the votes name.
  std::vector<uint32_t> oldKeys, newKeys;
  for (const Vote& v : votes) {
    oldKeys.push_back(v.Old);
    newKeys.push_back(v.New);
  }
  std::sort(oldKeys.begin(), oldKeys.end());
  oldKeys.erase(std::unique(oldKeys.begin(), oldKeys.end()), oldKeys.end());
  std::sort(newKeys.begin(), newKeys.end());
  newKeys.erase(std::unique(newKeys.begin(), newKeys.end()), newKeys.end());
  std::vector<bool> oldUsed(oldKeys.size()), newUsed(newKeys.size());
  std::vector<TargetPair> pairs;
  for (const Vote& v : votes) {
    const size_t oi = std::lower_bound(oldKeys.begin(), oldKeys.end(), v.Old) - oldKeys.begin();
    const size_t ni = std::lower_bound(newKeys.begin(), newKeys.end(), v.New) - newKeys.begin();
    if (oldUsed[oi] || newUsed[ni]) continue;
    oldUsed[oi] = newUsed[ni] = true;
    pairs.push_back({v.Old, v.New});
  }
  std::sort(pairs.begin(), pairs.end(),
            [](const TargetPair& a, const TargetPair& b) { return a.Old < b.Old; });
  return pairs;
}

}  // namespace vemtra::builder
