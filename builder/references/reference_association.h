// Which target of the new file is which target of the old one: pairs found
// by the references around them. A reference whose surroundings (the bytes
// on both sides of its field, every reference field in them blanked, since
// those change when their targets move) occur once in the old file and once
// in the new one is taken to be the same reference in both, and votes for
// the pair of its two targets, and is an anchor: a place of the new image
// and the one of the old image it came from. The other references vote
// where the anchor nearest them places a reference of the same kind in the
// old file (code and data that moved as a block move their references
// alike), with less weight. Each target goes to the partner most votes
// name, each partner used once. A target left then goes to the old target
// the anchors and pairs nearest it place it at, where that one is left too
// and holds the same bytes. An old target left between two pairs of the
// same shift (new target - old target), or next to a pair, goes to the new
// target left at that shift: each such pair lengthens a run of the side
// data; and a few pairs of another shift between two pairs of one shift
// move to it where their new targets there are left. Last, the references
// are matched by unique contexts once more, their fields now labelled by
// the old targets that pairs name (a context common with its fields
// blanked may be unique so), for the targets left.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/pe_references.h"
#include "engine/reference_transform.h"

namespace vemtra::builder {

struct ReferencedFile {
  std::span<const uint8_t> Bytes;
  const references::ImageLayout& Layout;
  const std::vector<references::Reference>& References;
};

// The pairs, both targets below `bound`, sorted by old target, each old and
// each new target in one pair at most. Deterministic.
std::vector<references::TargetPair> AssociateTargets(const ReferencedFile& oldFile,
                                                     const ReferencedFile& newFile, uint32_t bound);

}  // namespace vemtra::builder
