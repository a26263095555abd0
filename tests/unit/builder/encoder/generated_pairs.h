// Old and new files with a known relation, generated from a seed, for the
// encoder's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vemtra::test {

using ByteList = std::vector<uint8_t>;

inline uint64_t Below(std::mt19937_64& random, uint64_t n) { return n == 0 ? 0 : random() % n; }

// Text, tables of growing little-endian numbers and random bytes, in blocks.
inline ByteList MixedContent(size_t size, std::mt19937_64& random) {
  static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta ", "value ", "table ", "\n", "= "};
  ByteList bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const uint64_t kind = Below(random, 3);
    const size_t block = 256 + Below(random, 3000);
    if (kind == 0) {
      for (size_t n = 0; n < block; ++n)
        for (const char* w = words[Below(random, 8)]; *w; ++w) bytes.push_back(static_cast<uint8_t>(*w));
    } else if (kind == 1) {
      uint32_t v = static_cast<uint32_t>(random());
      for (size_t n = 0; n < block / 4; ++n, v += static_cast<uint32_t>(Below(random, 64)))
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
    } else {
      for (size_t n = 0; n < block; ++n) bytes.push_back(static_cast<uint8_t>(random()));
    }
  }
  bytes.resize(size);
  return bytes;
}

inline ByteList RandomBytes(size_t size, std::mt19937_64& random) {
  ByteList bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// `old` with `count` edits: changed bytes, inserts, deletions, blocks moved
// in from elsewhere and blocks repeated from the new file written so far.
inline ByteList Edited(const ByteList& old, int count, std::mt19937_64& random) {
  ByteList out;
  size_t at = 0;
  const size_t stretch = old.size() / (static_cast<size_t>(count) + 1) + 1;
  for (int e = 0; e < count && at < old.size(); ++e) {
    const size_t keep = std::min<size_t>(old.size() - at, 1 + Below(random, 2 * stretch));
    out.insert(out.end(), old.begin() + at, old.begin() + at + keep);
    at += keep;
    switch (Below(random, 5)) {
      case 0:  // a few changed bytes
        for (uint64_t n = 1 + Below(random, 6); n > 0 && at < old.size(); --n, ++at)
          out.push_back(static_cast<uint8_t>(old[at] + 1 + Below(random, 255)));
        break;
      case 1: {  // insert
        const ByteList inserted = RandomBytes(1 + Below(random, 300), random);
        out.insert(out.end(), inserted.begin(), inserted.end());
        break;
      }
      case 2:  // delete
        at = std::min<size_t>(old.size(), at + 1 + Below(random, 500));
        break;
      case 3: {  // a block moved in from anywhere
        const size_t length = std::min<size_t>(old.size(), 16 + Below(random, 2000));
        const size_t from = Below(random, old.size() - length + 1);
        out.insert(out.end(), old.begin() + from, old.begin() + from + length);
        break;
      }
      default: {  // a repeat of new bytes written before
        if (out.empty()) break;
        const size_t length = std::min<size_t>(out.size(), 8 + Below(random, 1500));
        const size_t from = Below(random, out.size() - length + 1);
        for (size_t n = 0; n < length; ++n) out.push_back(out[from + n]);
        break;
      }
    }
  }
  out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(std::min(at, old.size())), old.end());
  return out;
}

// The case binary diffs are made for: code-like bytes with a little-endian
// absolute address every 8 to 40 bytes. The new version inserts a block in
// the middle, so every address that points past it moves by the block's
// size: almost every stretch of the new file matches the old one with a
// few changed bytes.
struct RelocatedPair {
  ByteList Old;
  ByteList New;
};

inline RelocatedPair PointerRelocation(size_t size, std::mt19937_64& random) {
  const uint32_t base = 0x400000;
  std::vector<size_t> pointerAt;
  ByteList old;
  while (old.size() + 4 < size) {
    for (uint64_t n = 4 + Below(random, 36); n > 0; --n)
      old.push_back(static_cast<uint8_t>(Below(random, 16)));
    pointerAt.push_back(old.size());
    const auto target = static_cast<uint32_t>(base + Below(random, size));
    for (int k = 0; k < 4; ++k) old.push_back(static_cast<uint8_t>(target >> (8 * k)));
  }
  const size_t insertAt = pointerAt[pointerAt.size() / 2];
  const ByteList inserted = RandomBytes(333, random);
  const auto moved = [&](const ByteList& bytes, size_t at) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(bytes[at + k]) << (8 * k);
    if (v >= base + insertAt) v += static_cast<uint32_t>(inserted.size());
    return v;
  };
  ByteList moved_bytes = old;
  for (const size_t at : pointerAt) {
    const uint32_t v = moved(old, at);
    for (int k = 0; k < 4; ++k) moved_bytes[at + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  RelocatedPair pair;
  pair.Old = old;
  pair.New.assign(moved_bytes.begin(), moved_bytes.begin() + static_cast<std::ptrdiff_t>(insertAt));
  pair.New.insert(pair.New.end(), inserted.begin(), inserted.end());
  pair.New.insert(pair.New.end(), moved_bytes.begin() + static_cast<std::ptrdiff_t>(insertAt),
                  moved_bytes.end());
  return pair;
}

}  // namespace vemtra::test
