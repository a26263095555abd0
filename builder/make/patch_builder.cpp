#include "builder/make/patch_builder.h"

#include <algorithm>
#include <optional>
#include <span>

#include "builder/build_error.h"
#include "builder/body_compressor.h"
#include "builder/container_writer.h"
#include "builder/delta_writer.h"
#include "builder/encoder/delta_verifier.h"
#include "builder/make/ordered_work.h"
#include "builder/make/source_choice.h"
#include "engine/crc32.h"
#include "messages/errors.h"
#include "platform/dos_time.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra::builder {
namespace {

using ByteVector = std::vector<uint8_t>;
constexpr int32_t Piece = 1 << 20;
constexpr int64_t MaxPatchSize = format::MaxFormatSize;
// A body to compress of at most this size is compressed in memory first:
// where that does not make it smaller, it is stored plain.
constexpr int64_t SmallBody = Piece;
// A file of at most this size is read whole for its checksum and compared
// with its other versions in memory. An entry whose files are all that
// small keeps their bytes from then to its encoding, while the bytes that
// the entries before it keep stay within KeptBytesLimit: a tree of many
// small files reads each once.
constexpr int64_t WholeReadSize = Piece;
constexpr int64_t KeptBytesLimit = int64_t{64} << 20;

// --- Reading the versions ---

// A file written while it is read would go into the patch half old and half
// new, and the checksums cannot see a change inside an --exclude range:
// the file's size and times, taken before and after each read, must agree.
void CheckUnchanged(const std::string& path, const std::optional<platform::FileStamp>& before) {
  if (!before || platform::StampOfPath(path) != before)
    RaiseBadInput("\"" + path + "\" changed while it was read");
}

ByteVector ReadWholeFile(const std::string& path) {
  const std::optional<platform::FileStamp> before = platform::StampOfPath(path);
  std::optional<ByteVector> bytes = platform::ReadWholeFile(path, MaxPatchSize);
  if (!bytes && platform::LastIoRefusal().Code == platform::FileTooLargeError)
    RaiseBadInput("\"" + path + "\" has grown past 2 GiB while the patch was made");
  if (!bytes) RaiseBadInput("cannot read \"" + path + "\"");
  CheckUnchanged(path, before);
  return std::move(*bytes);
}

// Runs `piece` over the file's bytes, front to back, in pieces.
void ForEachPiece(const std::string& path, const std::function<void(std::span<const uint8_t>)>& piece) {
  const std::optional<platform::FileStamp> before = platform::StampOfPath(path);
  platform::File file;
  if (file.Open(path, platform::OpenMode::Read)) {
    const int64_t size = file.Size();
    // A small file, a small buffer.
    ByteVector buffer(static_cast<size_t>(std::clamp<int64_t>(size, 0, Piece)));
    for (int64_t at = 0; at < size; at += Piece) {
      const auto count = static_cast<int32_t>(std::min<int64_t>(size - at, Piece));
      if (file.Read(buffer.data(), count) != count) break;
      piece(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(count)));
    }
  }
  if (file.TakeError() != 0) RaiseBadInput("cannot read \"" + path + "\"");
  CheckUnchanged(path, before);
}

// The part of [at, at + size) that lies outside `range`, as up to two spans.
template <typename Visit>
void OutsideRange(std::span<const uint8_t> bytes, int64_t at, const format::ExcludeRange& range,
                  Visit visit) {
  const int64_t start = range.ExcludeStart, end = start + range.ExcludeLength;
  const int64_t pieceEnd = at + static_cast<int64_t>(bytes.size());
  if (range.ExcludeLength == 0 || end <= at || start >= pieceEnd) {
    visit(bytes);
    return;
  }
  if (start > at) visit(bytes.first(static_cast<size_t>(start - at)));
  if (end < pieceEnd) visit(bytes.subspan(static_cast<size_t>(end - at)));
}

uint32_t ChecksumOf(std::span<const uint8_t> bytes, const format::ExcludeRange& range) {
  uint32_t crc = CrcStartValue;
  for (size_t at = 0; at < bytes.size(); at += Piece) {
    const auto piece = bytes.subspan(at, std::min<size_t>(bytes.size() - at, Piece));
    OutsideRange(piece, static_cast<int64_t>(at), range, [&](std::span<const uint8_t> part) {
      crc = CrcUpdate(part.data(), static_cast<int32_t>(part.size()), crc);
    });
  }
  return crc;
}

// The checksum the applier computes (FileCrc), from the file on disk.
uint32_t FileChecksum(const std::string& path, const format::ExcludeRange& range) {
  uint32_t crc = CrcStartValue;
  int64_t at = 0;
  ForEachPiece(path, [&](std::span<const uint8_t> piece) {
    OutsideRange(piece, at, range, [&](std::span<const uint8_t> part) {
      crc = CrcUpdate(part.data(), static_cast<int32_t>(part.size()), crc);
    });
    at += static_cast<int64_t>(piece.size());
  });
  return crc;
}

bool SameOutsideRange(const ByteVector& first, const ByteVector& second, const format::ExcludeRange& range) {
  if (first.size() != second.size()) return false;
  bool same = true;
  OutsideRange(first, 0, range, [&](std::span<const uint8_t> part) {
    const auto offset = static_cast<size_t>(part.data() - first.data());
    same = same && std::equal(part.begin(), part.end(), second.begin() + static_cast<std::ptrdiff_t>(offset));
  });
  return same;
}

// --- Which versions a file has ---

struct EntryIdentity {
  uint32_t NewCrc = 0;
  std::vector<uint32_t> OlderCrc;  // per older file
  std::vector<bool> OlderIsNew;    // per older file: equal to NEW's
  std::vector<size_t> Chain;       // the older files that become variants, oldest first
  // The files' bytes as read for their checksums, where the entry keeps
  // them for its encoding (KeptEntries): NEW's file, then the older files.
  std::vector<ByteVector> Kept;
};

// The files of an entry by number: NEW's file (0), then the older files.
const std::string& PathOf(const EntryPlan& entry, size_t file) {
  return file == 0 ? entry.NewPath : entry.Older[file - 1].Path;
}
int64_t SizeOf(const EntryPlan& entry, size_t file) {
  return file == 0 ? entry.NewSize : entry.Older[file - 1].Size;
}

// Which entries keep their files' bytes from Identify to their encoding.
std::vector<bool> KeptEntries(const PatchPlan& plan) {
  std::vector<bool> kept;
  int64_t total = 0;
  for (const EntryPlan& entry : plan.Entries) {
    int64_t bytes = 0;
    bool small = true;
    for (size_t file = 0; file <= entry.Older.size(); ++file) {
      bytes += SizeOf(entry, file);
      small = small && SizeOf(entry, file) <= WholeReadSize;
    }
    kept.push_back(small && total + bytes <= KeptBytesLimit);
    if (kept.back()) total += bytes;
  }
  return kept;
}

format::ExcludeRange RangeOf(const EntryPlan& entry) {
  return entry.HasExclude ? entry.Exclude : format::ExcludeRange{};
}

[[noreturn]] void RaiseLookAlike(const std::string& a, const std::string& b) {
  RaiseBadInput("\"" + a + "\" and \"" + b +
                "\" differ but have the same size and checksum: the applier could not tell them apart");
}

// A file read whole, as large as the scan found it.
ByteVector ReadScannedFile(const std::string& path, int64_t size) {
  ByteVector bytes = ReadWholeFile(path);
  if (bytes.size() != static_cast<size_t>(size))
    RaiseBadInput("\"" + path + "\" changed while the patch was made");
  return bytes;
}

EntryIdentity Identify(const EntryPlan& entry, bool keep) {
  const format::ExcludeRange range = RangeOf(entry);
  std::vector<std::optional<ByteVector>> whole;  // per file, where it is small
  const auto checksum = [&](size_t file) {
    if (SizeOf(entry, file) > WholeReadSize) {
      whole.emplace_back();
      return FileChecksum(PathOf(entry, file), range);
    }
    whole.emplace_back(ReadScannedFile(PathOf(entry, file), SizeOf(entry, file)));
    return ChecksumOf(*whole.back(), range);
  };
  // Two files of equal size and checksum, which must be equal.
  const auto checkSame = [&](size_t a, size_t b) {
    const bool same = whole[a] && whole[b] ? SameOutsideRange(*whole[a], *whole[b], range)
                                           : SameOutsideRange(ReadWholeFile(PathOf(entry, a)),
                                                              ReadWholeFile(PathOf(entry, b)), range);
    if (!same) RaiseLookAlike(PathOf(entry, a), PathOf(entry, b));
  };
  EntryIdentity identity;
  identity.NewCrc = checksum(0);
  for (size_t j = 0; j < entry.Older.size(); ++j) {
    const OlderFile& older = entry.Older[j];
    const uint32_t crc = checksum(j + 1);
    identity.OlderCrc.push_back(crc);
    const bool likeNew = older.Size == entry.NewSize && crc == identity.NewCrc;
    if (likeNew) checkSame(j + 1, 0);
    identity.OlderIsNew.push_back(likeNew);
    if (likeNew) continue;
    const auto earlier = std::find_if(identity.Chain.begin(), identity.Chain.end(), [&](size_t c) {
      return entry.Older[c].Size == older.Size && identity.OlderCrc[c] == crc;
    });
    if (earlier == identity.Chain.end()) {
      identity.Chain.push_back(j);
    } else {
      checkSame(*earlier + 1, j + 1);
    }
  }
  // Only what an encoding reads.
  if (keep && (entry.Embed != EmbedReason::None || !identity.Chain.empty()))
    for (std::optional<ByteVector>& bytes : whole) identity.Kept.push_back(std::move(*bytes));
  return identity;
}

void CheckIdentities(const PatchPlan& plan, const std::vector<EntryIdentity>& identities) {
  for (size_t i = 0; i < plan.Entries.size(); ++i) {
    const EntryPlan& entry = plan.Entries[i];
    if (entry.Embed == EmbedReason::None && identities[i].Chain.size() > format::MaxSourceVariants)
      RaiseBadInput("\"" + entry.NewPath + "\" has " + std::to_string(identities[i].Chain.size()) +
                    " different older versions; a patch holds at most " +
                    std::to_string(format::MaxSourceVariants));
  }
  for (size_t k = 0; k < plan.OlderRoots.size(); ++k) {
    if (!plan.SameNames[k]) continue;
    bool allNew = true;
    for (size_t i = 0; i < plan.Entries.size() && allNew; ++i) {
      const EntryPlan& entry = plan.Entries[i];
      for (size_t j = 0; j < entry.Older.size(); ++j)
        if (entry.Older[j].Version == static_cast<int>(k) && !identities[i].OlderIsNew[j]) allNew = false;
    }
    if (allNew)
      RaiseBadInput("OLD \"" + plan.OlderRoots[k] + "\" is the same as NEW: there is nothing to patch");
  }
}

// Every delta of the chains, now that they are known, before any is encoded.
void CheckLinkSizes(const PatchPlan& plan, const std::vector<EntryIdentity>& identities) {
  for (size_t i = 0; i < plan.Entries.size(); ++i) {
    const EntryPlan& entry = plan.Entries[i];
    if (entry.Embed != EmbedReason::None) continue;
    const std::vector<size_t>& chain = identities[i].Chain;
    for (size_t c = 0; c < chain.size(); ++c) {
      const OlderFile& from = entry.Older[chain[c]];
      if (c + 1 < chain.size()) {
        CheckDeltaPair(from.Path, from.Size, entry.Older[chain[c + 1]].Path, entry.Older[chain[c + 1]].Size);
      } else {
        CheckDeltaPair(from.Path, from.Size, entry.NewPath, entry.NewSize);
      }
    }
  }
}

// --- The work: one task per delta, one per entry without deltas ---

// A delta of a chain (Link >= 0), or a whole entry that needs none.
struct Task {
  size_t Entry = 0;
  int Link = -1;
};

struct TaskResult {
  std::optional<VariantSpec> Variant;
  std::optional<EmbeddedEntrySpec> Embedded;
  bool OtherName = false;  // the variant reads an old file of another name
};

uint32_t EarliestDosTime() { return platform::EncodeDosDateTime({1980, 1, 1, 0, 0, 0}); }

uint32_t FileTimeOf(const EntryPlan& entry, std::vector<std::string>& warnings) {
  if (const std::optional<uint32_t> time = platform::DosTimeOfPath(entry.NewPath)) return *time;
  warnings.push_back("\"" + entry.NewPath +
                     "\" is dated before 1980; the patch dates it 1980-01-01 00:00:00");
  return EarliestDosTime();
}

// File `file` of an entry: the bytes it keeps, or the file read again,
// which must still be what its checksum says.
ByteVector LoadChecked(const EntryPlan& entry, const EntryIdentity& identity, size_t file) {
  if (!identity.Kept.empty()) return identity.Kept[file];
  const std::string& path = PathOf(entry, file);
  ByteVector bytes = ReadScannedFile(path, SizeOf(entry, file));
  if (ChecksumOf(bytes, RangeOf(entry)) != (file == 0 ? identity.NewCrc : identity.OlderCrc[file - 1]))
    RaiseBadInput("\"" + path + "\" changed while the patch was made");
  return bytes;
}

std::vector<Task> TasksOf(const PatchPlan& plan, const std::vector<EntryIdentity>& identities) {
  std::vector<Task> tasks;
  for (size_t i = 0; i < plan.Entries.size(); ++i) {
    const size_t links = plan.Entries[i].Embed == EmbedReason::None ? identities[i].Chain.size() : 0;
    if (links == 0) tasks.push_back({i, -1});
    for (size_t c = 0; c < links; ++c) tasks.push_back({i, static_cast<int>(c)});
  }
  return tasks;
}

int64_t BytesOf(const EntryPlan& entry, const EntryIdentity& identity, int link) {
  if (link < 0) return entry.Embed == EmbedReason::None ? 0 : entry.NewSize;
  const size_t c = static_cast<size_t>(link);
  const int64_t target =
      c + 1 < identity.Chain.size() ? entry.Older[identity.Chain[c + 1]].Size : entry.NewSize;
  return entry.Older[identity.Chain[c]].Size + target;
}

// The delta from the older file of chain link `link` to the next version.
VariantSpec EncodeLink(const EntryPlan& entry, const EntryIdentity& identity, size_t link,
                       const DeltaEncoder& encode) {
  const format::ExcludeRange range = RangeOf(entry);
  const size_t j = identity.Chain[link];
  const OlderFile& older = entry.Older[j];
  const ByteVector oldData = LoadChecked(entry, identity, j + 1);
  const ByteVector target =
      LoadChecked(entry, identity, link + 1 < identity.Chain.size() ? identity.Chain[link + 1] + 1 : 0);
  EncodedDelta delta =
      entry.HasExclude ? EncodeOutsideRange(encode, oldData, target, range) : encode(oldData, target);
  VariantSpec variant;
  // The old name only where it differs (in case) from the entry's own.
  if (older.Name != entry.Name) variant.Name = older.Name;
  variant.Record = delta.Variant;
  variant.Record.SourceCrc = identity.OlderCrc[j];
  variant.Range = range;
  variant.Streams = std::move(delta.Streams);
  variant.TransformKind = delta.TransformKind;
  variant.SideData = std::move(delta.SideData);
  return variant;
}

// How many old files of other names are encoded against one new file, of
// those that sampling finds sharing the most with it.
constexpr size_t OtherNameTrials = 2;

// Whether an entry of at most one link chooses among its forms: a delta
// from its own old file, one from an old file of another name, the file
// stored whole. An optional file or one with an excluded range keeps the
// delta from its own old file.
bool ChoosesForm(const PatchPlan& plan, const EntryPlan& entry, const EntryIdentity& identity) {
  if (!plan.DirectoryMode || entry.Optional || entry.HasExclude || identity.Chain.size() > 1) return false;
  if (entry.Embed == EmbedReason::None) return identity.Chain.size() == 1;
  return entry.Embed == EmbedReason::NoOlderVersion && !entry.OtherSources.empty();
}

// The old file `older` read whole, as large as the scan found it.
ByteVector LoadOther(const OlderFile& older) { return ReadScannedFile(older.Path, older.Size); }

VariantSpec VariantOf(EncodedDelta&& delta, uint32_t sourceCrc) {
  VariantSpec variant;
  variant.Record = delta.Variant;
  variant.Record.SourceCrc = sourceCrc;
  variant.Streams = std::move(delta.Streams);
  variant.TransformKind = delta.TransformKind;
  variant.SideData = std::move(delta.SideData);
  return variant;
}

// The cheapest form of an entry that ChoosesForm: a delta from an old file
// of another name where sampling finds such files sharing more than the own
// old file and one costs less than its delta and clearly less than the
// file stored whole; else the own old file's delta, or the file stored whole
// where that costs less: as a literal delta from the own old file (a
// patched entry, which a second run finds already updated), or embedded
// for a file new in NEW. The file stored whole is not weighed again where
// the encoder weighed it and kept the delta (compressing such a file whole
// cost a seventh of an executable's encoding time).
TaskResult ChooseForm(const EntryPlan& entry, const EntryIdentity& identity, const DeltaEncoder& encode) {
  ByteVector target = LoadChecked(entry, identity, 0);
  std::optional<VariantSpec> own, other;  // the deltas from the own old file and from another name
  std::optional<int64_t> ownCost;         // once needed
  int64_t otherCost = 0;
  const auto costOfOwn = [&] {
    if (!ownCost) ownCost = DeltaCost(*own);
    return *ownCost;
  };
  bool literalWeighed = false;  // the encoder weighed the file stored whole, and kept the delta
  size_t ownShared = 0;
  bool tryOthers = !entry.OtherSources.empty();
  if (!identity.Chain.empty()) {
    const size_t j = identity.Chain[0];
    const OlderFile& older = entry.Older[j];
    const ByteVector oldData = LoadChecked(entry, identity, j + 1);
    EncodedDelta delta = encode(oldData, target);
    literalWeighed = delta.LiteralLost;
    own = VariantOf(std::move(delta), identity.OlderCrc[j]);
    if (older.Name != entry.Name) own->Name = older.Name;
    // Other sources only for a delta that is not far below the file's size,
    // where sampling finds the own old file sharing little.
    tryOthers = tryOthers && PoorDelta(StoredBytes(own->Streams), entry.NewSize) &&
                WorthOtherNames(ownShared = SharedBlockCount(oldData, target), entry.NewSize);
  }
  if (tryOthers) {
    // The candidates that share more than the own old file, most first.
    std::vector<std::pair<size_t, size_t>> sharing;  // (shared blocks, candidate)
    for (size_t c = 0; c < entry.OtherSources.size(); ++c) {
      const OlderFile& candidate = entry.OtherSources[c];
      if (candidate.Size + entry.NewSize > format::MaxFormatSize) continue;
      const size_t shared = SharedBlockCount(LoadOther(candidate), target);
      if (shared > ownShared) sharing.emplace_back(shared, c);
    }
    std::stable_sort(sharing.begin(), sharing.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t t = 0; t < sharing.size() && t < OtherNameTrials; ++t) {
      const OlderFile& candidate = entry.OtherSources[sharing[t].second];
      const ByteVector oldData = LoadOther(candidate);
      VariantSpec variant = VariantOf(encode(oldData, target), ChecksumOf(oldData, {}));
      const int64_t trial = DeltaCost(variant);
      if ((other && trial >= otherCost) || (own && trial >= costOfOwn())) continue;
      variant.Name = candidate.Name;
      const bool closeEnough = !PoorDelta(StoredBytes(variant.Streams) * 8, entry.NewSize);
      other = std::move(variant);
      otherCost = trial;
      if (closeEnough) break;  // a delta of a 32nd of the file or less: no more trials
    }
  }
  TaskResult result;
  if (other && !StoreWhole(otherCost, EmbeddedCost(target))) {
    result.Variant = std::move(other);
    result.OtherName = true;
  } else if (own) {
    if (!literalWeighed && WorthWeighingWhole(StoredBytes(own->Streams), entry.NewSize)) {
      const size_t j = identity.Chain[0];
      VariantSpec literal =
          VariantOf(LiteralDelta(LoadChecked(entry, identity, j + 1), target), identity.OlderCrc[j]);
      literal.Name = own->Name;
      if (DeltaCost(literal) < costOfOwn()) own = std::move(literal);
    }
    result.Variant = std::move(own);
  } else {
    result.Embedded.emplace(entry.Name, 0, std::move(target));
  }
  return result;
}

TaskResult RunTask(const PatchPlan& plan, const std::vector<EntryIdentity>& identities, const Task& task,
                   const PatchSettings& settings) {
  const EntryPlan& entry = plan.Entries[task.Entry];
  const DeltaEncoder& encode =
      settings.EncodeCode && !entry.HasExclude ? settings.EncodeCode : settings.Encode;
  const EntryIdentity& identity = identities[task.Entry];
  TaskResult result;
  if ((task.Link >= 0 || entry.Embed != EmbedReason::None) && ChoosesForm(plan, entry, identity)) {
    result = ChooseForm(entry, identity, encode);
  } else if (task.Link >= 0) {
    result.Variant = EncodeLink(entry, identity, static_cast<size_t>(task.Link), encode);
  } else if (entry.Embed != EmbedReason::None) {
    result.Embedded.emplace(entry.Name, 0, LoadChecked(entry, identity, 0));
  }
  return result;
}

PatchedEntrySpec PatchedEntryOf(const EntryPlan& entry, const EntryIdentity& identity, uint32_t fileTime) {
  PatchedEntrySpec patched;
  patched.Name = entry.Name;
  patched.NewCrc = identity.NewCrc;
  patched.NewSize = static_cast<uint32_t>(entry.NewSize);
  patched.NewFileTime = fileTime;
  patched.OptionalFile = entry.Optional;
  patched.HasExcludeRanges = entry.HasExclude;
  patched.Range = RangeOf(entry);
  return patched;
}

// --- The output file ---

// Creates (or truncates) the file a patch is written into.
void CreateOutputFile(platform::File& file, const std::string& path) {
  if (!file.Open(path, platform::OpenMode::CreateTruncate)) RaiseBadInput("cannot create \"" + path + "\"");
}

// Writes `bytes` in pieces the file's transfers take.
void WriteInPieces(platform::File& file, std::span<const uint8_t> bytes) {
  for (size_t at = 0; at < bytes.size(); at += Piece)
    file.Write(bytes.data() + at, static_cast<int32_t>(std::min<size_t>(bytes.size() - at, Piece)));
}

// The plain body of a compressed container, kept in a file beside the
// output until it is complete: the dictionary is fitted to its size.
class PlainBody {
 public:
  explicit PlainBody(const std::string& outputPath) : path(PlainBodyPath(outputPath)) {
    CreateOutputFile(file, path);
  }
  ~PlainBody() {
    file.Close();
    platform::RemoveFile(path);
  }
  PlainBody(const PlainBody&) = delete;
  PlainBody& operator=(const PlainBody&) = delete;

  void Write(std::span<const uint8_t> bytes) {
    if (size + static_cast<int64_t>(bytes.size()) > format::MaxPlainBodySize)
      RaiseBadInput("the patch would be 2 GiB or more before compression, more than the applier reads");
    WriteInPieces(file, bytes);
    size += static_cast<int64_t>(bytes.size());
    if (file.TakeError() != 0) RaiseBadInput("cannot write \"" + path + "\"");
  }

  int64_t Size() const { return size; }

  // The body as written, read whole (a small one).
  ByteVector Plain() {
    ByteVector bytes(static_cast<size_t>(size));
    file.Seek(0);
    for (int64_t at = 0; at < size; at += Piece) ReadNext(bytes.data() + at, at);
    return bytes;
  }

  // The body compressed, piece by piece, to `sink`.
  void Compress(int threads, const std::function<void(std::span<const uint8_t>)>& sink) {
    BodyCompressor compressor(static_cast<uint64_t>(size), threads);
    ByteVector plain(Piece), packed;
    file.Seek(0);
    for (int64_t at = 0; at < size; at += Piece) {
      const int32_t count = ReadNext(plain.data(), at);
      packed.clear();
      compressor.Feed(std::span<const uint8_t>(plain.data(), static_cast<size_t>(count)), packed);
      sink(packed);
    }
    packed.clear();
    compressor.Finish(packed);
    sink(packed);
  }

 private:
  // Reads the piece of the body at `at` (the file stands there) into `into`.
  int32_t ReadNext(uint8_t* into, int64_t at) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(size - at, Piece));
    file.Read(into, count);
    if (file.TakeError() != 0) RaiseBadInput("cannot read \"" + path + "\"");
    return count;
  }

  const std::string path;
  platform::File file;
  int64_t size = 0;
};

// The patch file: the stub, the header, the body (plain, or gathered and
// compressed at the end), the trailer.
class PatchOutput {
 public:
  PatchOutput(const std::string& outputPath, const PatchSettings& settings)
      : outputPath(outputPath),
        partialPath(PartialOutputPath(outputPath)),
        stubPath(settings.StubPath),
        threads(settings.Threads) {
    CreateOutputFile(file, partialPath);
    if (stubPath) CopyStub(*stubPath, settings.StubImage);
    const bool compress = settings.Compress;
    if (compress) body.emplace(outputPath);
  }
  ~PatchOutput() {
    if (committed) return;
    file.Close();
    platform::RemoveFile(partialPath);
  }
  PatchOutput(const PatchOutput&) = delete;
  PatchOutput& operator=(const PatchOutput&) = delete;

  // Bytes of the header, or of the trailer after EndBody.
  void WriteOuter(std::span<const uint8_t> bytes) {
    if (Size() + static_cast<int64_t>(bytes.size()) > MaxPatchSize)
      RaiseBadInput("the patch would be 2 GiB or more, more than the applier reads");
    WriteInPieces(file, bytes);
    written += static_cast<int64_t>(bytes.size());
    if (file.TakeError() != 0) RaiseBadInput("cannot write \"" + partialPath + "\"");
  }

  // Bytes of the body (creator text, header strings, entries).
  void Write(std::span<const uint8_t> bytes) {
    if (body) {
      body->Write(bytes);
    } else {
      WriteOuter(bytes);
    }
  }

  // The header, held back while the body is gathered for compression: a
  // small body that does not shrink is stored plain, the flag cleared.
  void WriteHeader(std::span<const uint8_t> bytes) {
    if (body) {
      header.assign(bytes.begin(), bytes.end());
    } else {
      WriteOuter(bytes);
    }
  }

  // Writes the header and a gathered body out; the trailer comes next.
  void EndBody() {
    if (!body) return;
    if (body->Size() <= SmallBody) {
      ByteVector packed;
      body->Compress(threads, [&](std::span<const uint8_t> piece) {
        packed.insert(packed.end(), piece.begin(), piece.end());
      });
      if (static_cast<int64_t>(packed.size()) >= body->Size()) {
        header[format::HeaderFlagsOffset] &= static_cast<uint8_t>(~format::InternalCompressionFlag);
        packed = body->Plain();
      }
      WriteOuter(header);
      WriteOuter(packed);
    } else {
      WriteOuter(header);
      body->Compress(threads, [this](std::span<const uint8_t> packed) { WriteOuter(packed); });
    }
    body.reset();
  }

  int64_t Size() const { return stubSize + written; }
  int64_t ContainerSize() const { return written; }

  // Closes the file and gives it the output's name (and the stub's
  // permissions).
  void Commit() {
    file.Close();
    if (file.TakeError() != 0) RaiseBadInput("cannot write \"" + partialPath + "\"");
    if (stubPath)
      if (const std::optional<uint32_t> bits = platform::FilePermissions(*stubPath))
        platform::SetFilePermissions(partialPath, *bits);
    if (platform::FileExists(outputPath) && !platform::RemoveFile(outputPath))
      RaiseBadInput("cannot replace \"" + outputPath + "\"");
    if (!platform::RenameFile(partialPath, outputPath))
      RaiseBadInput("cannot rename \"" + partialPath + "\" to \"" + outputPath + "\"");
    committed = true;
  }

 private:
  void CopyStub(const std::string& path, const std::optional<ByteVector>& image) {
    const ByteVector stub = image ? *image : ReadWholeFile(path);
    if (stub.size() >= 4 && format::LoadLE32(stub.data() + stub.size() - 4) == format::ContainerMagic)
      RaiseBadInput("the stub \"" + path + "\" already carries a patch");
    WriteOuter(stub);
    stubSize = written;
    written = 0;
  }

  const std::string outputPath, partialPath;
  const std::optional<std::string> stubPath;
  const int threads;  // for the body's compression
  platform::File file;
  int64_t stubSize = 0, written = 0;
  bool committed = false;
  std::optional<PlainBody> body;
  ByteVector header;
};

// The header, then the start of the body (creator text, header strings).
ByteVector ContainerHead(const PatchPlan& plan, const PatchSettings& settings) {
  ContainerSpec head;
  head.PatchMode = plan.DirectoryMode ? format::DirectoryPatchMode : format::SingleFilePatchMode;
  head.CreatorText = settings.CreatorText;
  head.BackupFolderName = settings.BackupFolder;
  head.HasRegistryLocation = settings.HasRegistry;
  head.RegistryKeyPath = settings.RegistryKey;
  head.RegistryValueName = settings.RegistryValue;
  head.Utf8Names = plan.Utf8Names;
  head.Override.OmitEndMarker = true;
  // The flag only: the body is compressed as a whole once it is complete
  // (a small body that compression does not shrink is stored plain, the flag cleared).
  const int flags = (settings.Compress ? format::InternalCompressionFlag : 0) |
                    (settings.HasRegistry ? format::HasRegistryLocationFlag : 0) |
                    (plan.Utf8Names ? format::Utf8NamesFlag : 0);
  head.Override.HeaderFlags = static_cast<uint8_t>(flags);
  ByteVector bytes = WriteContainer(head);
  bytes.resize(bytes.size() - format::TrailerSize);  // written after the entries
  return bytes;
}

ByteVector ContainerTrailer(int64_t containerSizeSoFar) {
  ByteVector trailer(format::TrailerSize);
  const auto length = static_cast<uint32_t>(containerSizeSoFar + format::TrailerSize);
  format::StoreLE32(trailer.data() + format::TrailerLengthOffset, length);
  format::StoreLE32(trailer.data() + format::TrailerMagicOffset, format::ContainerMagic);
  return trailer;
}

}  // namespace

std::string PartialOutputPath(const std::string& outputPath) { return outputPath + ".vemtra-part"; }
std::string PlainBodyPath(const std::string& outputPath) { return outputPath + ".vemtra-body"; }

BuildSummary BuildPatch(const PatchPlan& plan, const PatchSettings& settings, const std::string& outputPath) {
  // The deltas' checks keep their folders until the patch is made.
  const KeptCheckFolders checkFolders;
  const size_t count = plan.Entries.size();
  const size_t window = 2 * static_cast<size_t>(std::max(settings.Threads, 1));
  BuildProgress progress;
  progress.FilesTotal = count;
  auto report = [&] {
    if (settings.Progress) settings.Progress(progress);
  };

  // Checksums first: they decide every chain before anything is encoded.
  progress.Stage = "reading";
  for (const EntryPlan& entry : plan.Entries) {
    progress.BytesTotal += entry.NewSize;
    for (const OlderFile& older : entry.Older) progress.BytesTotal += older.Size;
  }
  std::vector<EntryIdentity> identities(count);
  const std::vector<bool> kept = KeptEntries(plan);
  RunOrdered<EntryIdentity>(
      count, settings.Threads, window, [&](size_t i) { return Identify(plan.Entries[i], kept[i]); },
      [&](size_t i, EntryIdentity&& identity) {
        identities[i] = std::move(identity);
        ++progress.FilesDone;
        progress.BytesDone += plan.Entries[i].NewSize;
        for (const OlderFile& older : plan.Entries[i].Older) progress.BytesDone += older.Size;
      },
      report, settings.ProgressPeriod);
  CheckIdentities(plan, identities);
  CheckLinkSizes(plan, identities);

  const std::vector<Task> tasks = TasksOf(plan, identities);
  progress = BuildProgress{"encoding", 0, count, 0, 0};
  for (const Task& task : tasks)
    progress.BytesTotal += BytesOf(plan.Entries[task.Entry], identities[task.Entry], task.Link);

  BuildSummary summary;
  PatchOutput output(outputPath, settings);
  const ByteVector head = ContainerHead(plan, settings);
  output.WriteHeader(std::span(head).first(format::HeaderSize));
  output.Write(std::span(head).subspan(format::HeaderSize));
  // The entry being put together from its tasks, which come in order.
  PatchedEntrySpec patched;
  RunOrdered<TaskResult>(
      tasks.size(), settings.Threads, window,
      [&](size_t t) { return RunTask(plan, identities, tasks[t], settings); },
      [&](size_t t, TaskResult&& result) {
        const Task& task = tasks[t];
        const EntryPlan& entry = plan.Entries[task.Entry];
        const EntryIdentity& identity = identities[task.Entry];
        progress.BytesDone += BytesOf(entry, identity, task.Link);
        // Its tasks are done with the bytes it kept.
        const auto entryDone = [&] {
          identities[task.Entry].Kept = {};
          ++progress.FilesDone;
        };
        if (task.Link <= 0) {
          const uint32_t fileTime = FileTimeOf(entry, summary.Warnings);
          if (result.Embedded) {
            result.Embedded->FileTime = fileTime;
            output.Write(WriteEntry(*result.Embedded, plan.DirectoryMode, plan.Utf8Names));
            ++summary.Embedded;
            entryDone();
            return;
          }
          patched = PatchedEntryOf(entry, identity, fileTime);
        }
        if (result.OtherName) ++summary.OtherNames;
        if (result.Variant && result.Variant->TransformKind != format::NoTransform) ++summary.AsCode;
        if (result.Variant) patched.Variants.push_back(std::move(*result.Variant));
        if (patched.Variants.size() < identity.Chain.size()) return;
        output.Write(WriteEntry(patched, plan.DirectoryMode, plan.Utf8Names));
        ++(patched.Variants.empty() ? summary.Unchanged : summary.Patched);
        summary.Variants += patched.Variants.size();
        patched = PatchedEntrySpec();
        entryDone();
      },
      report, settings.ProgressPeriod);
  if (plan.DirectoryMode) output.Write(ByteVector{format::EndOfEntries});
  output.EndBody();
  output.WriteOuter(ContainerTrailer(output.ContainerSize()));
  summary.ContainerSize = output.ContainerSize();
  summary.OutputSize = output.Size();
  output.Commit();
  report();
  return summary;
}

}  // namespace vemtra::builder
