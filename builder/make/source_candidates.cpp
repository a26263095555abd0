#include "builder/make/source_candidates.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <tuple>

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

size_t CommonStart(const std::string& a, const std::string& b) {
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

SourceCandidates::Keys SourceCandidates::KeysOf(const std::string& name) {
  Keys k;
  k.Skeleton = NameSkeleton(name);
  const std::string lower = LowerAscii(name);
  const size_t slash = lower.rfind('\\');
  k.Base = slash == std::string::npos ? lower : lower.substr(slash + 1);
  k.BaseSkeleton = NameSkeleton(k.Base);
  k.Extension = NameExtension(k.Base);
  return k;
}

SourceCandidates::SourceCandidates(const ScannedVersion& version, const std::vector<bool>& taken,
                                   std::string skipPrefix)
    : version(version), taken(taken), skipPrefix(std::move(skipPrefix)) {
  for (size_t i = 0; i < version.Files.size(); ++i) {
    keys.push_back(KeysOf(version.Files[i].Name));
    const Keys& k = keys.back();
    if (!this->skipPrefix.empty() && LowerAscii(version.Files[i].Name).starts_with(this->skipPrefix))
      continue;
    bySkeleton[k.Skeleton].push_back(i);
    byBase[k.Base].push_back(i);
    byBaseSkeleton[k.BaseSkeleton].push_back(i);
    byExtension[k.Extension].push_back(i);
  }
}

std::vector<const ScannedFile*> SourceCandidates::For(const std::string& name, int64_t size,
                                                      size_t limit) const {
  const Keys k = KeysOf(name);
  const std::string own = LowerAscii(name);
  std::vector<size_t> chosen;
  std::set<size_t> seen;
  const auto usable = [&](size_t i) { return !seen.count(i) && LowerAscii(version.Files[i].Name) != own; };
  // One rank: the files no entry names first, each part in byte order.
  const auto take = [&](const std::map<std::string, std::vector<size_t>>& index, const std::string& key) {
    const auto it = index.find(key);
    if (it == index.end()) return;
    for (const bool wantTaken : {false, true})
      for (const size_t i : it->second) {
        if (chosen.size() >= limit) return;
        if (taken[i] != wantTaken || !usable(i)) continue;
        chosen.push_back(i);
        seen.insert(i);
      }
  };
  take(bySkeleton, k.Skeleton);
  take(byBase, k.Base);
  take(byBaseSkeleton, k.BaseSkeleton);
  if (chosen.size() < limit) {
    if (const auto it = byExtension.find(k.Extension); it != byExtension.end()) {
      // (longer common start, closer size, untaken, earlier) first
      using Rank = std::tuple<size_t, int64_t, bool, size_t>;
      std::vector<Rank> ranked;
      for (const size_t i : it->second) {
        const ScannedFile& file = version.Files[i];
        if (!usable(i) || !SizesAlike(file.Size, size)) continue;
        ranked.emplace_back(CommonStart(keys[i].Base, k.Base), std::abs(file.Size - size), taken[i], i);
      }
      const size_t wanted = std::min(limit - chosen.size(), ranked.size());
      std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(wanted), ranked.end(),
                        [](const Rank& a, const Rank& b) {
                          return std::tie(std::get<0>(b), std::get<1>(a), std::get<2>(a), std::get<3>(a)) <
                                 std::tie(std::get<0>(a), std::get<1>(b), std::get<2>(b), std::get<3>(b));
                        });
      for (size_t r = 0; r < wanted; ++r) chosen.push_back(std::get<3>(ranked[r]));
    }
  }
  std::vector<const ScannedFile*> files;
  for (const size_t i : chosen) files.push_back(&version.Files[i]);
  return files;
}

}  // namespace vemtra::builder
