#include "builder/references/reference_association.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "container/format.h"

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
};

// The file with every reference field blanked.
std::vector<uint8_t> Blanked(const ReferencedFile& file) {
  std::vector<uint8_t> bytes(file.Bytes.begin(), file.Bytes.end());
  for (const Reference& r : file.References)
    std::fill_n(bytes.begin() + r.Offset, references::FieldWidth(r.Kind), uint8_t{0xCC});
  return bytes;
}

// Keys are 40 bits, sorted beside the 24 bits of their reference's index
// (a file holds fewer than 2^24 references) in one 64-bit value: among the
// few hundred thousand contexts of a file two keys agree by chance about
// once in fifty files (the two contexts then count as common: a vote lost).
constexpr int IndexBits = 24;
static_assert(format::ReferenceSlots(format::MaxTransformedFileSize) <= uint64_t{1} << IndexBits);
constexpr uint64_t KeyMask = (uint64_t{1} << (64 - IndexBits)) - 1;

uint64_t Mixed(uint64_t hash, uint64_t v) {
  hash = (hash ^ v) * 0x9E3779B97F4A7C15ull;
  return hash ^ (hash >> 29);
}

// A window that the file cuts short: its bytes one by one.
uint64_t CutContextKey(const std::vector<uint8_t>& blanked, const Reference& r, const Window& window) {
  const uint64_t begin = r.Offset >= window.Before ? r.Offset - window.Before : 0;
  const uint64_t end =
      std::min<uint64_t>(blanked.size(), uint64_t{r.Offset} + references::FieldWidth(r.Kind) + window.After);
  uint64_t hash = Mixed(0x84222325CBF29CE4ull, static_cast<uint64_t>(r.Kind) | uint64_t{window.Before} << 8 |
                                                   uint64_t{window.After} << 16 | (r.Offset - begin) << 32);
  for (uint64_t k = begin; k < end; ++k) hash = Mixed(hash, blanked[k]);
  return hash & KeyMask;
}

// A reference's key in each of the windows: of the bytes 32 and 16 before
// its field, the field and 16 and 32 after it, each part hashed once.
void ContextKeys(const std::vector<uint8_t>& blanked, const Reference& r,
                 uint64_t (&keys)[std::size(Windows)]) {
  const uint32_t width = references::FieldWidth(r.Kind);
  const uint8_t* at = blanked.data() + r.Offset;
  const auto part = [](const uint8_t* p) {
    const uint64_t a = format::LoadLE32(p) | uint64_t{format::LoadLE32(p + 4)} << 32;
    const uint64_t b = format::LoadLE32(p + 8) | uint64_t{format::LoadLE32(p + 12)} << 32;
    return Mixed(Mixed(0xCBF29CE484222325ull, a), b);
  };
  const bool before32 = r.Offset >= 32, after32 = blanked.size() - r.Offset - width >= 32;
  const bool before16 = r.Offset >= 16, after16 = blanked.size() - r.Offset - width >= 16;
  const uint64_t p2 = before32 ? part(at - 32) : 0, p1 = before16 ? part(at - 16) : 0;
  const uint64_t s1 = after16 ? part(at + width) : 0, s2 = after32 ? part(at + width + 16) : 0;
  const uint64_t field = Mixed(
      static_cast<uint64_t>(r.Kind) + 1,
      width == 8 ? format::LoadLE32(at) | uint64_t{format::LoadLE32(at + 4)} << 32 : format::LoadLE32(at));
  const uint64_t whole[std::size(Windows)] = {
      Mixed(Mixed(Mixed(1, p1), field), s1), Mixed(Mixed(Mixed(2, p2), p1), field),
      Mixed(Mixed(Mixed(3, field), s1), s2), Mixed(Mixed(4, p1), field), Mixed(Mixed(5, field), s1)};
  const bool inside[std::size(Windows)] = {before16 && after16, before32, after32, before16, after16};
  for (size_t w = 0; w < std::size(Windows); ++w)
    keys[w] = inside[w] ? whole[w] & KeyMask : CutContextKey(blanked, r, Windows[w]);
}

// `keyed` (each a key above its index) in the order of its keys: a radix
// sort of the key's bits, 14, 13 and 13 a pass; equal keys keep their
// order.
void SortByKey(std::vector<uint64_t>& keyed) {
  std::vector<uint64_t> sorted(keyed.size());
  std::vector<size_t> starts(size_t{1} << 14);
  for (const auto& [shift, bits] : {std::pair{IndexBits, 14}, {IndexBits + 14, 13}, {IndexBits + 27, 13}}) {
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    std::fill(starts.begin(), starts.end(), 0);
    for (const uint64_t k : keyed) ++starts[(k >> shift) & mask];
    size_t at = 0;
    for (size_t& start : starts) at += std::exchange(start, at);
    for (const uint64_t k : keyed) sorted[starts[(k >> shift) & mask]++] = k;
    keyed.swap(sorted);
  }
}

// The references whose context in one of the windows occurs once in the
// file, by key.
std::vector<Keyed> UniqueContexts(const ReferencedFile& file, const std::vector<uint8_t>& blanked) {
  std::vector<uint64_t> keyed;
  keyed.reserve(file.References.size() * std::size(Windows));
  for (uint32_t i = 0; i < file.References.size(); ++i) {
    uint64_t keys[std::size(Windows)];
    ContextKeys(blanked, file.References[i], keys);
    for (const uint64_t key : keys) keyed.push_back(key << IndexBits | i);
  }
  SortByKey(keyed);
  std::vector<Keyed> unique;
  for (size_t k = 0; k < keyed.size();) {
    const uint64_t key = keyed[k] >> IndexBits;
    size_t next = k + 1;
    while (next < keyed.size() && keyed[next] >> IndexBits == key) ++next;
    if (next == k + 1)
      unique.push_back({key, static_cast<uint32_t>(keyed[k] & ((uint64_t{1} << IndexBits) - 1))});
    k = next;
  }
  return unique;
}

// A place of the new image and the place of the old one it came from.
struct Anchor {
  uint32_t NewRva = 0, OldRva = 0;
  bool operator<(const Anchor& other) const {
    return std::tie(NewRva, OldRva) < std::tie(other.NewRva, other.OldRva);
  }
};

// The anchors sorted, one per new place.
void SortAnchors(std::vector<Anchor>& anchors) {
  std::sort(anchors.begin(), anchors.end());
  anchors.erase(std::unique(anchors.begin(), anchors.end(),
                            [](const Anchor& a, const Anchor& b) { return a.NewRva == b.NewRva; }),
                anchors.end());
}

// The old places of `rva` as the anchors nearest below and above it have
// moved it: at most two, the nearer first.
int NearbyOldPlaces(const std::vector<Anchor>& anchors, uint32_t rva, uint64_t (&places)[2]) {
  const auto above = std::lower_bound(anchors.begin(), anchors.end(), Anchor{rva, 0});
  int count = 0;
  const auto moved = [rva](const Anchor& a) { return uint64_t{rva} - a.NewRva + a.OldRva; };
  const bool hasBelow = above != anchors.begin(), hasAbove = above != anchors.end();
  const bool belowFirst = hasBelow && (!hasAbove || rva - (above - 1)->NewRva <= above->NewRva - rva);
  if (belowFirst) places[count++] = moved(*(above - 1));
  if (hasAbove) places[count++] = moved(*above);
  if (hasBelow && !belowFirst) places[count++] = moved(*(above - 1));
  if (count == 2 && places[0] == places[1]) count = 1;
  return count;
}

// A value by rva, for lookups of the old file's references and targets.
struct ByRva {
  uint32_t Rva = 0, Index = 0;
  bool operator<(const ByRva& other) const { return std::tie(Rva, Index) < std::tie(other.Rva, other.Index); }
};

const ByRva* FindRva(const std::vector<ByRva>& sorted, uint64_t rva) {
  const auto at = std::lower_bound(sorted.begin(), sorted.end(), ByRva{static_cast<uint32_t>(rva), 0});
  return rva <= UINT32_MAX && at != sorted.end() && at->Rva == rva ? &*at : nullptr;
}

// The bytes at two targets agree (references blanked) for as far as both
// files hold them, up to a few bytes: the same code or data in both.
bool SameBytesAt(const ReferencedFile& oldFile, const std::vector<uint8_t>& oldBlanked, uint32_t oldRva,
                 const ReferencedFile& newFile, const std::vector<uint8_t>& newBlanked, uint32_t newRva) {
  constexpr uint32_t Compared = 8;
  uint32_t o = 0, n = 0;
  if (!oldFile.Layout.OffsetOf(oldRva, Compared, o) || !newFile.Layout.OffsetOf(newRva, Compared, n))
    return false;
  return std::equal(oldBlanked.begin() + o, oldBlanked.begin() + o + Compared, newBlanked.begin() + n);
}

struct Vote {
  uint32_t Old = 0, New = 0, Count = 0;
};

// The votes of (old target, new target, weight) matches: their weights
// summed per pair of targets.
std::vector<Vote> VotesOf(std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> matches) {
  std::sort(matches.begin(), matches.end());
  std::vector<Vote> votes;
  for (const auto& [o, n, weight] : matches) {
    if (!votes.empty() && votes.back().Old == o && votes.back().New == n) {
      votes.back().Count += weight;
    } else {
      votes.push_back({o, n, weight});
    }
  }
  return votes;
}

// Hands `match(index of the old reference, index of the new reference)`
// each reference known by a context unique in both files (UniqueContexts of
// each).
template <typename Match>
void MatchUniqueContexts(const std::vector<Keyed>& oldUnique, const std::vector<Keyed>& newUnique,
                         Match&& match) {
  for (size_t a = 0, b = 0; a < oldUnique.size() && b < newUnique.size();) {
    if (oldUnique[a].Key < newUnique[b].Key) {
      ++a;
    } else if (newUnique[b].Key < oldUnique[a].Key) {
      ++b;
    } else {
      match(oldUnique[a++].Index, newUnique[b++].Index);
    }
  }
}

// The pairs of the votes: greedy in vote order (most first; ties by old,
// then new target), each target once.
std::vector<TargetPair> GreedyPairs(std::vector<Vote> votes, std::vector<bool>& oldUsed,
                                    const std::vector<uint32_t>& oldKeys, std::vector<bool>& newUsed,
                                    const std::vector<uint32_t>& newKeys) {
  std::sort(votes.begin(), votes.end(), [](const Vote& a, const Vote& b) {
    return std::make_tuple(b.Count, a.Old, a.New) < std::make_tuple(a.Count, b.Old, b.New);
  });
  std::vector<TargetPair> pairs;
  for (const Vote& v : votes) {
    const size_t oi = std::lower_bound(oldKeys.begin(), oldKeys.end(), v.Old) - oldKeys.begin();
    const size_t ni = std::lower_bound(newKeys.begin(), newKeys.end(), v.New) - newKeys.begin();
    if (oldUsed[oi] || newUsed[ni]) continue;
    oldUsed[oi] = newUsed[ni] = true;
    pairs.push_back({v.Old, v.New});
  }
  return pairs;
}

// Per reference of a file, its target where it lies below `bound`, else -1.
std::vector<int64_t> TargetsBelow(const ReferencedFile& file, uint32_t bound) {
  std::vector<int64_t> targets(file.References.size(), -1);
  for (size_t i = 0; i < targets.size(); ++i) {
    const uint64_t target = references::ProgramTarget(file.Bytes, file.Layout, file.References[i]);
    if (target < bound) targets[i] = static_cast<int64_t>(target);
  }
  return targets;
}

// The distinct targets of TargetsBelow, increasing.
std::vector<uint32_t> Targets(const std::vector<int64_t>& below) {
  std::vector<uint32_t> targets;
  for (const int64_t target : below)
    if (target >= 0) targets.push_back(static_cast<uint32_t>(target));
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  return targets;
}

// The targets of the exception table's entries (x64): a function's start,
// its end and its unwind data, by start.
std::vector<std::array<uint32_t, 3>> ExceptionEntries(const ReferencedFile& file,
                                                      const std::vector<int64_t>& below) {
  std::vector<std::array<uint32_t, 3>> entries;
  const std::vector<Reference>& refs = file.References;
  for (size_t k = 0; k + 2 < refs.size(); ++k) {
    if (refs[k].Kind != references::ReferenceKind::Rva32 ||
        (refs[k].Rva - file.Layout.ExceptionRva) % 12 != 0 ||
        refs[k + 1].Kind != references::ReferenceKind::Rva32 ||
        refs[k + 2].Kind != references::ReferenceKind::Rva32 || refs[k + 2].Offset != refs[k].Offset + 8)
      continue;
    std::array<uint32_t, 3> entry{};
    bool inside = true;
    for (size_t f = 0; f < 3; ++f) {
      inside = inside && below[k + f] >= 0;
      entry[f] = static_cast<uint32_t>(below[k + f]);
    }
    if (inside) entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Votes for the ends and unwind data of the functions whose starts pair.
std::vector<Vote> EntryVotes(const ReferencedFile& oldFile, const std::vector<int64_t>& oldBelow,
                             const ReferencedFile& newFile, const std::vector<int64_t>& newBelow,
                             const std::vector<TargetPair>& pairs) {
  std::vector<Vote> votes;
  const std::vector<std::array<uint32_t, 3>> oldEntries = ExceptionEntries(oldFile, oldBelow);
  if (oldEntries.empty()) return votes;
  std::vector<TargetPair> byNew = pairs;
  std::sort(byNew.begin(), byNew.end(),
            [](const TargetPair& a, const TargetPair& b) { return a.New < b.New; });
  for (const std::array<uint32_t, 3>& entry : ExceptionEntries(newFile, newBelow)) {
    const auto pair = std::lower_bound(byNew.begin(), byNew.end(), entry[0],
                                       [](const TargetPair& p, uint32_t v) { return p.New < v; });
    if (pair == byNew.end() || pair->New != entry[0]) continue;
    const auto old =
        std::lower_bound(oldEntries.begin(), oldEntries.end(), std::array<uint32_t, 3>{pair->Old, 0, 0});
    if (old == oldEntries.end() || (*old)[0] != pair->Old) continue;
    for (int f = 1; f < 3; ++f) votes.push_back({(*old)[f], entry[f], 1});
  }
  return votes;
}

// Pairs of another shift between two pairs of one shift (by old target),
// a few at most, moved to that shift where each finds its new target there
// left or among theirs: one run of the side data instead of three or more.
// A pair so moved was more often a context that two places share than code
// that moved alone. `pairs` sorted by old target, and left so.
void SmoothRuns(std::vector<TargetPair>& pairs, const std::vector<uint32_t>& newKeys,
                std::vector<bool>& newUsed) {
  constexpr size_t MostMoved = 4;
  const auto shiftOf = [](const TargetPair& p) { return int64_t{p.New} - p.Old; };
  const auto indexOf = [](const std::vector<uint32_t>& keys, uint64_t value) -> int64_t {
    const auto at = std::lower_bound(keys.begin(), keys.end(), value);
    return value <= UINT32_MAX && at != keys.end() && *at == value ? at - keys.begin() : -1;
  };
  std::vector<int64_t> moved;
  for (size_t a = 0; a + 2 < pairs.size(); ++a) {
    const int64_t shift = shiftOf(pairs[a]);
    size_t b = a + 2;
    while (b < pairs.size() && b <= a + 1 + MostMoved && shiftOf(pairs[b]) != shift) ++b;
    if (b >= pairs.size() || shiftOf(pairs[b]) != shift || shiftOf(pairs[b - 1]) == shift) continue;
    moved.clear();
    for (size_t m = a + 1; m < b; ++m) {
      const int64_t ni = indexOf(newKeys, static_cast<uint64_t>(int64_t{pairs[m].Old} + shift));
      bool free = ni >= 0 && !newUsed[ni];
      for (size_t o = a + 1; ni >= 0 && !free && o < b; ++o) free = pairs[o].New == newKeys[ni];
      if (!free) break;
      moved.push_back(ni);
    }
    if (moved.size() != b - a - 1) continue;
    for (size_t m = a + 1; m < b; ++m) newUsed[indexOf(newKeys, pairs[m].New)] = false;
    for (size_t m = a + 1; m < b; ++m) {
      newUsed[moved[m - a - 1]] = true;
      pairs[m].New = newKeys[moved[m - a - 1]];
    }
  }
}

// The old targets left between two pairs (by old target) of the same
// shift, each paired with the new target left at the same shift: code and
// data between two places that moved alike moved with them. Then the same
// for the few old targets left next to a pair, outwards for as long as
// they find a new target left at its shift. Each such pair lengthens a run
// of the side data or joins two. `pairs` sorted by old target, and left so.
void FillBetweenPairs(std::vector<TargetPair>& pairs, const std::vector<uint32_t>& oldKeys,
                      std::vector<bool>& oldUsed, const std::vector<uint32_t>& newKeys,
                      std::vector<bool>& newUsed) {
  SmoothRuns(pairs, newKeys, newUsed);
  const auto indexOf = [](const std::vector<uint32_t>& keys, uint64_t value) -> int64_t {
    const auto at = std::lower_bound(keys.begin(), keys.end(), value);
    return value <= UINT32_MAX && at != keys.end() && *at == value ? at - keys.begin() : -1;
  };
  std::vector<TargetPair> added;
  const auto tryPair = [&](size_t oi, int64_t shift) {
    if (oldUsed[oi]) return false;
    const int64_t ni = indexOf(newKeys, static_cast<uint64_t>(int64_t{oldKeys[oi]} + shift));
    if (ni < 0 || newUsed[ni]) return false;
    oldUsed[oi] = newUsed[ni] = true;
    added.push_back({oldKeys[oi], newKeys[ni]});
    return true;
  };
  for (size_t k = 0; k + 1 < pairs.size(); ++k) {
    const int64_t shift = int64_t{pairs[k].New} - pairs[k].Old;
    if (int64_t{pairs[k + 1].New} - pairs[k + 1].Old != shift) continue;
    const size_t from = indexOf(oldKeys, pairs[k].Old) + 1, to = indexOf(oldKeys, pairs[k + 1].Old);
    for (size_t oi = from; oi < to; ++oi) tryPair(oi, shift);
  }
  // Outwards from each pair, a few old targets at most.
  constexpr int Outwards = 3;
  for (const TargetPair& pair : pairs) {
    const int64_t shift = int64_t{pair.New} - pair.Old, at = indexOf(oldKeys, pair.Old);
    for (int64_t oi = at + 1; oi <= at + Outwards && oi < static_cast<int64_t>(oldKeys.size()); ++oi)
      if (!tryPair(static_cast<size_t>(oi), shift)) break;
    for (int64_t oi = at - 1; oi >= at - Outwards && oi >= 0; --oi)
      if (!tryPair(static_cast<size_t>(oi), shift)) break;
  }
  pairs.insert(pairs.end(), added.begin(), added.end());
  std::sort(pairs.begin(), pairs.end(),
            [](const TargetPair& a, const TargetPair& b) { return a.Old < b.Old; });
}

// The file with every reference field labelled as the pairs know its
// target: by the old target (the old file's own target, the new file's the
// old target its pair names) where a pair names it, else blanked. `byNew`:
// the pairs by new target; `keys` and `used`: the file's targets and which
// of them pairs name; `below`: TargetsBelow. `left`: per reference, its
// target where it lies below the bound and no pair names it, else -1.
std::vector<uint8_t> Labelled(const ReferencedFile& file, const std::vector<int64_t>& below,
                              const std::vector<TargetPair>& byNew, const std::vector<uint32_t>& keys,
                              const std::vector<bool>& used, bool isOld, std::vector<int64_t>& left) {
  std::vector<uint8_t> bytes(file.Bytes.begin(), file.Bytes.end());
  left.assign(file.References.size(), -1);
  for (size_t i = 0; i < file.References.size(); ++i) {
    const Reference& r = file.References[i];
    std::fill_n(bytes.begin() + r.Offset, references::FieldWidth(r.Kind), uint8_t{0xCC});
    if (below[i] < 0) continue;
    const auto target = static_cast<uint32_t>(below[i]);
    if (!used[std::lower_bound(keys.begin(), keys.end(), target) - keys.begin()]) {
      left[i] = below[i];
      continue;
    }
    const uint32_t label =
        isOld ? target
              : std::lower_bound(byNew.begin(), byNew.end(), target, [](const TargetPair& p, uint32_t v) {
                  return p.New < v;
                })->Old;
    format::StoreLE32(bytes.data() + r.Offset, label);
  }
  return bytes;
}

}  // namespace

std::vector<TargetPair> AssociateTargets(const ReferencedFile& oldFile, const ReferencedFile& newFile,
                                         uint32_t bound) {
  const std::vector<uint8_t> oldBlanked = Blanked(oldFile), newBlanked = Blanked(newFile);
  const std::vector<Keyed> oldUnique = UniqueContexts(oldFile, oldBlanked);
  const std::vector<Keyed> newUnique = UniqueContexts(newFile, newBlanked);
  const std::vector<int64_t> oldBelow = TargetsBelow(oldFile, bound), newBelow = TargetsBelow(newFile, bound);

  // Votes of the references known by a unique context, each an anchor too.
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> matches;  // (old target, new target, weight)
  std::vector<Anchor> anchors;
  std::vector<bool> newVoted(newFile.References.size());
  MatchUniqueContexts(oldUnique, newUnique, [&](uint32_t oi, uint32_t ni) {
    const Reference& o = oldFile.References[oi];
    const Reference& n = newFile.References[ni];
    anchors.push_back({n.Rva, o.Rva});
    const int64_t oldTarget = oldBelow[oi], newTarget = newBelow[ni];
    if (oldTarget >= 0 && newTarget >= 0) {
      matches.emplace_back(static_cast<uint32_t>(oldTarget), static_cast<uint32_t>(newTarget), 2);
      newVoted[ni] = true;
    }
  });
  SortAnchors(anchors);

  // Votes of the other references where an anchor nearby places an old
  // reference of the same kind: code and data that moved as a block.
  std::vector<ByRva> oldByRva;
  for (uint32_t i = 0; i < oldFile.References.size(); ++i) oldByRva.push_back({oldFile.References[i].Rva, i});
  std::sort(oldByRva.begin(), oldByRva.end());
  for (uint32_t i = 0; i < newFile.References.size(); ++i) {
    if (newVoted[i] || newFile.References[i].Kind == references::ReferenceKind::Rva32) continue;
    const Reference& n = newFile.References[i];
    const int64_t newTarget = newBelow[i];
    if (newTarget < 0) continue;
    uint64_t places[2];
    const int count = NearbyOldPlaces(anchors, n.Rva, places);
    for (int k = 0; k < count; ++k) {
      const ByRva* at = FindRva(oldByRva, places[k]);
      if (at == nullptr || oldFile.References[at->Index].Kind != n.Kind) continue;
      const int64_t oldTarget = oldBelow[at->Index];
      if (oldTarget >= 0)
        matches.emplace_back(static_cast<uint32_t>(oldTarget), static_cast<uint32_t>(newTarget), 1);
      break;
    }
  }

  const std::vector<uint32_t> oldKeys = Targets(oldBelow), newKeys = Targets(newBelow);
  std::vector<bool> oldUsed(oldKeys.size()), newUsed(newKeys.size());
  std::vector<TargetPair> pairs =
      GreedyPairs(VotesOf(std::move(matches)), oldUsed, oldKeys, newUsed, newKeys);
  for (const TargetPair& pair : GreedyPairs(EntryVotes(oldFile, oldBelow, newFile, newBelow, pairs), oldUsed,
                                            oldKeys, newUsed, newKeys))
    pairs.push_back(pair);

  // The targets left: where the anchors and pairs nearby place an old
  // target left too, with the same bytes, that one.
  std::vector<ByRva> oldTargets;
  for (uint32_t i = 0; i < oldKeys.size(); ++i) oldTargets.push_back({oldKeys[i], i});
  for (const TargetPair& pair : pairs) anchors.push_back({pair.New, pair.Old});
  SortAnchors(anchors);
  for (uint32_t i = 0; i < newKeys.size(); ++i) {
    if (newUsed[i]) continue;
    uint64_t places[2];
    const int count = NearbyOldPlaces(anchors, newKeys[i], places);
    for (int k = 0; k < count; ++k) {
      const ByRva* at = FindRva(oldTargets, places[k]);
      if (at == nullptr || oldUsed[at->Index] ||
          !SameBytesAt(oldFile, oldBlanked, at->Rva, newFile, newBlanked, newKeys[i]))
        continue;
      oldUsed[at->Index] = newUsed[i] = true;
      pairs.push_back({at->Rva, newKeys[i]});
      break;
    }
  }
  std::sort(pairs.begin(), pairs.end(),
            [](const TargetPair& a, const TargetPair& b) { return a.Old < b.Old; });
  FillBetweenPairs(pairs, oldKeys, oldUsed, newKeys, newUsed);

  // Once more by unique contexts, now with the fields that pairs name
  // labelled alike in both files: a context that was common with its fields
  // blanked may now be unique, for the targets left.
  std::vector<TargetPair> byNew = pairs;
  std::sort(byNew.begin(), byNew.end(),
            [](const TargetPair& a, const TargetPair& b) { return a.New < b.New; });
  std::vector<int64_t> oldLeft, newLeft;
  const std::vector<uint8_t> oldLabelled =
      Labelled(oldFile, oldBelow, byNew, oldKeys, oldUsed, true, oldLeft);
  const std::vector<uint8_t> newLabelled =
      Labelled(newFile, newBelow, byNew, newKeys, newUsed, false, newLeft);
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> labelledMatches;
  MatchUniqueContexts(UniqueContexts(oldFile, oldLabelled), UniqueContexts(newFile, newLabelled),
                      [&](uint32_t oi, uint32_t ni) {
                        if (oldLeft[oi] >= 0 && newLeft[ni] >= 0)
                          labelledMatches.emplace_back(static_cast<uint32_t>(oldLeft[oi]),
                                                       static_cast<uint32_t>(newLeft[ni]), 1);
                      });
  const std::vector<TargetPair> added =
      GreedyPairs(VotesOf(std::move(labelledMatches)), oldUsed, oldKeys, newUsed, newKeys);
  if (!added.empty()) {
    pairs.insert(pairs.end(), added.begin(), added.end());
    std::sort(pairs.begin(), pairs.end(),
              [](const TargetPair& a, const TargetPair& b) { return a.Old < b.Old; });
    FillBetweenPairs(pairs, oldKeys, oldUsed, newKeys, newUsed);
  }
  return pairs;
}

}  // namespace vemtra::builder
