#include "builder/make/source_candidates.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "core/unicode_text.h"

namespace vemtra::builder {
namespace {

// ASCII only: the same order on every host, whatever its locale.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Files of very different sizes make poor sources for one another.
bool SizesAlike(int64_t a, int64_t b) {
  constexpr int64_t Small = 512, Factor = 8;
  return (a <= Small && b <= Small) || (a * Factor >= b && b * Factor >= a);
}

size_t CommonStart(std::string_view a, std::string_view b) {
  return static_cast<size_t>(
      std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())),
                    b.begin())
          .first -
      a.begin());
}

}  // namespace

std::string NameSkeleton(const std::string& name) {
  std::string skeleton;
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsDigit(name[i])) {
      if (i == 0 || !IsDigit(name[i - 1])) skeleton += '#';
      continue;
    }
    skeleton += name[i];
  }
  return LowerAscii(skeleton);
}

std::string NameExtension(const std::string& name) {
  const std::string lower = LowerAscii(name);
  const size_t slash = lower.rfind('\\');
  const std::string base = slash == std::string::npos ? lower : lower.substr(slash + 1);
  size_t end = base.size();
  while (end > 0) {
    const size_t dot = base.rfind('.', end - 1);
    if (dot == std::string::npos) break;
    const std::string part = base.substr(dot + 1, end - dot - 1);
    if (!part.empty() && !std::all_of(part.begin(), part.end(), IsDigit)) return part;
    end = dot;
  }
  return "";
}

std::string_view SourceCandidates::BaseOf(uint32_t i) const {
  return std::string_view(lower[i]).substr(baseAt[i]);
}

bool SourceCandidates::SizeFirst(uint32_t a, uint32_t b) const {
  const int64_t sa = version.Files[a].Size, sb = version.Files[b].Size;
  if (sa != sb) return sa < sb;
  if (taken[a] != taken[b]) return !taken[a];
  return a < b;
}

bool SourceCandidates::Closer(int64_t size, uint32_t a, uint32_t b) const {
  const int64_t da = std::abs(version.Files[a].Size - size), db = std::abs(version.Files[b].Size - size);
  if (da != db) return da < db;
  if (taken[a] != taken[b]) return !taken[a];
  return a < b;
}

SourceCandidates::SourceCandidates(const ScannedVersion& version, const std::vector<bool>& taken,
                                   std::string_view skipFolder)
    : version(version), taken(taken) {
  const std::string skipPrefix = FoldedForWindows(skipFolder) + "\\";
  for (uint32_t i = 0; i < version.Files.size(); ++i) {
    lower.push_back(LowerAscii(version.Files[i].Name));
    const size_t slash = lower.back().rfind('\\');
    baseAt.push_back(slash == std::string::npos ? 0 : static_cast<uint32_t>(slash + 1));
    if (!skipFolder.empty() && FoldedForWindows(version.Files[i].Name).starts_with(skipPrefix)) continue;
    const std::string base(BaseOf(i));
    for (Group* group :
         {&bySkeleton[NameSkeleton(lower.back())], &byBase[base], &byBaseSkeleton[NameSkeleton(base)]})
      (taken[i] ? group->Taken : group->Untaken).push_back(i);
    ExtensionFiles& files = byExtension[NameExtension(base)];
    files.Levels.resize(1);
    files.Levels[0].push_back(i);
  }
  for (auto& [extension, files] : byExtension) {
    std::vector<uint32_t>& byName = files.Levels[0];
    std::stable_sort(byName.begin(), byName.end(),
                     [&](uint32_t a, uint32_t b) { return BaseOf(a) < BaseOf(b); });
    const auto sizeFirst = [this](uint32_t a, uint32_t b) { return SizeFirst(a, b); };
    const size_t count = byName.size();
    files.Levels.reserve(std::bit_width(count) + 1);  // no level moves while the next is made
    for (size_t block = 1; block < count; block *= 2) {
      std::vector<uint32_t> level(count);
      const std::vector<uint32_t>& below = files.Levels.back();
      for (size_t at = 0; at < count; at += 2 * block) {
        const auto first = below.begin() + static_cast<std::ptrdiff_t>(at);
        const auto middle = below.begin() + static_cast<std::ptrdiff_t>(std::min(at + block, count));
        const auto last = below.begin() + static_cast<std::ptrdiff_t>(std::min(at + 2 * block, count));
        std::merge(first, middle, middle, last, level.begin() + static_cast<std::ptrdiff_t>(at), sizeFirst);
      }
      files.Levels.push_back(std::move(level));
    }
  }
}

void SourceCandidates::Closest(const ExtensionFiles& files, size_t from, size_t to, int64_t size,
                               size_t wanted, const Usable& usable, std::vector<uint32_t>& into) const {
  const auto sizeOf = [&](uint32_t i) { return version.Files[i].Size; };
  // The range as aligned blocks; from each, the first `wanted` usable files
  // above the size and those below it: the best of the range are among them.
  while (from < to) {
    size_t level = 0;
    while (level + 1 < files.Levels.size() && from % (size_t{2} << level) == 0 &&
           from + (size_t{2} << level) <= to)
      ++level;
    const std::vector<uint32_t>& blocks = files.Levels[level];
    const auto first = blocks.begin() + static_cast<std::ptrdiff_t>(from);
    const auto last = first + static_cast<std::ptrdiff_t>(size_t{1} << level);
    from += size_t{1} << level;
    const auto below = [&](uint32_t i, int64_t s) { return sizeOf(i) < s; };
    const auto split = std::lower_bound(first, last, size, below);
    size_t count = 0;
    for (auto it = split; it != last && count < wanted && SizesAlike(sizeOf(*it), size); ++it)
      if (usable(*it)) into.push_back(*it), ++count;
    count = 0;
    // Below the size, one size at a time, closest first, each in its order.
    for (auto end = split; end != first && count < wanted && SizesAlike(sizeOf(*(end - 1)), size);) {
      const auto start = std::lower_bound(first, end, sizeOf(*(end - 1)), below);
      for (auto it = start; it != end && count < wanted; ++it)
        if (usable(*it)) into.push_back(*it), ++count;
      end = start;
    }
  }
}

std::vector<const ScannedFile*> SourceCandidates::For(const std::string& name, int64_t size,
                                                      size_t limit) const {
  const std::string own = LowerAscii(name);
  const size_t slash = own.rfind('\\');
  const std::string base = slash == std::string::npos ? own : own.substr(slash + 1);
  std::vector<uint32_t> chosen;
  const Usable usable = [&](uint32_t i) {
    return std::find(chosen.begin(), chosen.end(), i) == chosen.end() && lower[i] != own;
  };
  // One rank: the files no entry names first, each part in byte order.
  const auto take = [&](const std::unordered_map<std::string, Group>& index, const std::string& key) {
    const auto it = index.find(key);
    if (it == index.end()) return;
    for (const std::vector<uint32_t>* part : {&it->second.Untaken, &it->second.Taken})
      for (const uint32_t i : *part) {
        if (chosen.size() >= limit) return;
        if (usable(i)) chosen.push_back(i);
      }
  };
  take(bySkeleton, NameSkeleton(own));
  take(byBase, base);
  take(byBaseSkeleton, NameSkeleton(base));
  // The same extension: the longest common start of the file name first.
  // The files sharing at least n bytes of it stand together around its
  // place in the order of names, the longer the nearer: taken a length at a
  // time, from the longest down.
  const auto extension = byExtension.find(NameExtension(base));
  if (chosen.size() < limit && extension != byExtension.end()) {
    const ExtensionFiles& files = extension->second;
    const std::vector<uint32_t>& byName = files.Levels[0];
    const auto common = [&](uint32_t i) { return CommonStart(BaseOf(i), base); };
    size_t from = static_cast<size_t>(
        std::lower_bound(byName.begin(), byName.end(), base,
                         [&](uint32_t i, const std::string& b) { return BaseOf(i) < b; }) -
        byName.begin());
    size_t to = from;
    while (chosen.size() < limit && (from > 0 || to < byName.size())) {
      const size_t length =
          std::max(from > 0 ? common(byName[from - 1]) : 0, to < byName.size() ? common(byName[to]) : 0);
      const size_t low = static_cast<size_t>(
          std::partition_point(byName.begin(), byName.begin() + static_cast<std::ptrdiff_t>(from),
                               [&](uint32_t i) { return common(i) < length; }) -
          byName.begin());
      const size_t high = static_cast<size_t>(
          std::partition_point(byName.begin() + static_cast<std::ptrdiff_t>(to), byName.end(),
                               [&](uint32_t i) { return common(i) >= length; }) -
          byName.begin());
      std::vector<uint32_t> level;
      const size_t wanted = limit - chosen.size();
      Closest(files, low, from, size, wanted, usable, level);
      Closest(files, to, high, size, wanted, usable, level);
      from = low;
      to = high;
      // The two sides' best, merged.
      std::sort(level.begin(), level.end(), [&](uint32_t a, uint32_t b) { return Closer(size, a, b); });
      for (size_t r = 0; r < level.size() && r < wanted; ++r) chosen.push_back(level[r]);
    }
  }
  std::vector<const ScannedFile*> result;
  for (const uint32_t i : chosen) result.push_back(&version.Files[i]);
  return result;
}

}  // namespace vemtra::builder
