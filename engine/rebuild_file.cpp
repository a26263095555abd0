#include "engine/rebuild_file.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "container/spool_file.h"
#include "engine/crc32.h"
#include "engine/file_placement.h"
#include "engine/reference_transform.h"
#include "engine/stream_readers.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra {
namespace {

constexpr int32_t SpoolPieceSize = 501;
// The largest literal piece (2 x 255 - 1), and so the largest tail too.
constexpr int32_t WorkBufferSize = 2 * format::MaxTailLength - 1;
// Up to this many bytes of streams are read from the spool in one piece.
constexpr int64_t StreamsInOneRead = 1024 * 1024;

// The big buffers (a whole old file, a whole output) are had where the system
// has the room and done without where it has not; every other allocation that
// fails ends the run (through the new handler, which these do not call). The
// output's room is asked of the system first; the program has one thread, so
// what it had a moment before is there for the vector.
bool TryReserve(std::vector<uint8_t>& bytes, size_t count) {
  void* const probe = std::malloc(count);
  if (!probe) return false;
  std::free(probe);
  bytes.reserve(count);
  return true;
}

// The old file of a reconstruction: in memory when it fits, else read
// through the file (whose reads past the end fail the same way). A file
// that could not be read into memory counts as unreadable from then on.
class OldBytes {
 public:
  OldBytes(platform::File& file, int64_t size, int64_t limit) : file_(file), size_(size), limit_(limit) {}

  // Reads the whole file into the run's room for it; stays with the file
  // when the room cannot be had.
  void Load(PatchRun& run) {
    if (size_ > limit_ || size_ <= 0) return;
    const auto count = static_cast<size_t>(size_);
    if (run.OldFileRoomSize < count) {
      run.OldFileRoom.reset();
      run.OldFileRoomSize = 0;
      // Every byte is read over at once: no zeroing first.
      run.OldFileRoom.reset(static_cast<uint8_t*>(std::malloc(count)));
      if (!run.OldFileRoom) return;
      run.OldFileRoomSize = count;
    }
    bytes_ = run.OldFileRoom.get();
    file_.Seek(0);
    loaded_ = true;
    unreadable_ = file_.Read(bytes_, static_cast<int32_t>(count)) != static_cast<int32_t>(count) ||
                  file_.TakeError() != 0;
  }

  std::optional<uint32_t> Crc(const format::ExcludeRange& range) {
    if (unreadable_) return std::nullopt;
    if (loaded_) return BufferCrc(bytes_, size_, range);
    return FileCrc(file_, range);
  }

  // The whole file, when it is in memory.
  uint8_t* Whole() const { return loaded_ && !unreadable_ ? bytes_ : nullptr; }

  // The `count` bytes at `pos` where they are all in memory, else nothing.
  const uint8_t* InMemory(int64_t pos, int64_t count) const {
    if (!loaded_ || unreadable_ || pos < 0 || pos + count > size_) return nullptr;
    return bytes_ + pos;
  }

  bool Read(int64_t pos, uint8_t* into, int32_t count) {
    if (!loaded_) {
      file_.Seek(pos);
      return ReadBlock(file_, into, count);
    }
    if (unreadable_ || pos < 0 || pos + count > size_) return false;
    std::memcpy(into, bytes_ + pos, static_cast<size_t>(count));
    return true;
  }

 private:
  platform::File& file_;
  const int64_t size_;
  const int64_t limit_;
  bool loaded_ = false;
  bool unreadable_ = false;
  uint8_t* bytes_ = nullptr;  // in the run's OldFileRoom
};

// The five streams of a variant, read from the spool: all in one read when
// they are small, else each through a window of its own.
struct DeltaStreams {
  std::vector<uint8_t> bytes;
  std::array<StreamBytes, format::StreamCount> streams;
  int64_t end = 0;  // in the spool, past the last stream

  Error Load(PatchRun& run, const format::SourceVariant& variant, int32_t streamStart) {
    platform::File& spool = run.SpoolFile.File;
    int64_t total = 0;
    for (const uint32_t length : variant.StreamLength) total += length;
    // A stream start before the spool's start fails the buffering.
    if (streamStart < 0) return MessageError(run, MessageId::BufferingFailed);
    const int64_t spoolSize = spool.Size();
    if (spoolSize < 0) return MessageError(run, MessageId::BufferingFailed);
    if (streamStart + total > spoolSize) return InternalError(InternalCode::SpoolRead);
    if (total <= StreamsInOneRead) {
      bytes.resize(static_cast<size_t>(total));
      spool.Seek(streamStart);
      if (!ReadBlock(spool, bytes.data(), static_cast<int32_t>(total)))
        return InternalError(InternalCode::SpoolRead);
    }
    int64_t at = 0;
    for (int j = 0; j < format::StreamCount; ++j) {
      const int64_t length = variant.StreamLength[j];
      streams[j] = bytes.empty() && total > 0 ? StreamBytes(spool, streamStart + at, length)
                                              : StreamBytes(bytes.data() + at, length);
      at += length;
    }
    end = streamStart + total;
    return Error::Success();
  }
};

// A variant's transform block (container/format.h), when it has one.
struct TransformBlock {
  uint8_t Kind = format::NoTransform;
  std::vector<uint8_t> SideBytes;
  references::SideData Side;
  int32_t StreamStart = 0;  // past the block
};

Expected<TransformBlock> ReadTransformBlock(PatchRun& run, const format::SourceVariant& variant,
                                            int32_t dataStart, int64_t oldSize, int32_t targetSize) {
  TransformBlock block;
  block.StreamStart = dataStart;
  if ((variant.VariantFlags & format::ReferenceTransformFlag) == 0) return block;
  uint8_t header[format::TransformBlockHeaderSize];
  run.SpoolFile.File.Seek(dataStart);
  VEMTRA_TRY(ReadSpool(run, header, format::TransformBlockHeaderSize));
  block.Kind = header[0];
  const uint32_t length = format::LoadLE32(header + 1);
  // The entry stream has checked that the block lies within the spool;
  // the side data of a real patch is far smaller than the file it serves.
  if (length > 2 * static_cast<uint32_t>(targetSize) + 64)
    return MessageError(run, MessageId::PatchCorrupted);
  block.SideBytes.resize(length);
  VEMTRA_TRY(ReadSpool(run, block.SideBytes.data(), static_cast<int32_t>(length)));
  if (references::ReadSideData(block.SideBytes, block.Kind, static_cast<uint64_t>(oldSize),
                               static_cast<uint64_t>(std::max(targetSize, 0)),
                               block.Side) != references::TransformError::None)
    return MessageError(run, MessageId::PatchCorrupted);
  block.StreamStart = dataStart + format::TransformBlockHeaderSize + static_cast<int32_t>(length);
  return block;
}

// The operation loop over one variant's streams. Addresses are kept in 64
// bits, so a corrupt displacement gives an address outside both files (and a
// failed read) instead of wrapping around.
class Reconstruction {
 public:
  Reconstruction(const PatchRun& run, const format::SourceVariant& variant, OldBytes& old, int64_t oldSize,
                 platform::File* output, DeltaStreams& streams, int32_t valueLimit, int32_t targetSize,
                 std::vector<uint8_t>* keep)
      : run(run),
        old(old),
        output(output),
        literalBytes(streams.streams[format::LiteralBytes]),
        tailBytes(streams.streams[format::TailBytes]),
        oldSize(oldSize),
        targetSize(targetSize),
        addTails((variant.VariantFlags & format::RawTailsFlag) == 0),
        tailPeriod(variant.TailPeriod),
        pieceSize(variant.LiteralPieceSize),
        keepOutput(keep != nullptr) {
    if (keep) outBytes = std::move(*keep);
    readers.ValueBytes = &streams.streams[format::ValueBytes];
    readers.ModeBits.bytes = &streams.streams[format::ModeBits];
    readers.SignBits.bytes = &streams.streams[format::SignBits];
    readers.ValueBytesLeft = static_cast<int32_t>(variant.StreamLength[format::ValueBytes]);
    readers.ValueLimit = valueLimit;
  }

  Error Run() {
    while (readers.ValueBytesLeft > 0) {
      VEMTRA_TRY_ASSIGN(const int32_t v, ReadPackedInt(readers));
      if (v == 0)
        CountDownTail();
      else if (v > 0)
        VEMTRA_TRY(CopyOperation(v));
      else
        VEMTRA_TRY(LiteralRun(-int64_t{v}));
    }
    return Error::Success();
  }

  // The whole output, when it was held in memory.
  std::optional<std::vector<uint8_t>> TakeOutput() {
    if (!keepOutput) return std::nullopt;
    return std::move(outBytes);
  }

 private:
  // The countdown is not clamped at 0; it only stops short of overflowing.
  void CountDownTail() {
    if (tailCountdown > INT32_MIN) --tailCountdown;
  }

  Error CopyOperation(int32_t length) {
    VEMTRA_TRY_ASSIGN(const int32_t displacement, ReadPackedInt(readers));
    const int64_t pos = lastPos + lastLen + displacement;
    if (tailCountdown == 0) {
      uint8_t byte = 0;
      if (!readers.ValueBytes->ReadByte(byte))
        return StreamReadError(*readers.ValueBytes, InternalCode::TailLengthRead);
      --readers.ValueBytesLeft;
      tailLen = byte;
      tailCountdown = tailPeriod;
    }
    CountDownTail();
    lastPos = pos;
    lastLen = length;
    VEMTRA_TRY(Reserve(length));
    if (!CopyRange(pos, length)) return WriteFailed(run);
    if (tailLen == 0) return Error::Success();
    // The reference is read in both tail modes, so a missing one fails either way.
    VEMTRA_TRY(ReadReference(pos, pos + length, tailLen, referenceBytes.data()));
    VEMTRA_TRY(ReadStreamBytes(tailBytes, dataBytes.data(), tailLen));
    if (addTails) AddBytes(tailLen);
    return Append(dataBytes.data(), tailLen);
  }

  // Pieces of P bytes while 2P or more remain, then the rest (P to 2P - 1).
  // References continue from the end of the latest copy and its tail.
  Error LiteralRun(int64_t length) {
    if (pieceSize == 0) return MessageError(run, MessageId::PatchCorrupted);
    const int64_t reference = lastPos + lastLen + tailLen;
    for (int64_t offset = 0; offset < length;) {
      const int64_t rest = length - offset;
      const auto piece = static_cast<int32_t>(rest >= 2 * pieceSize ? pieceSize : rest);
      VEMTRA_TRY(ReadStreamBytes(literalBytes, dataBytes.data(), piece));
      VEMTRA_TRY_ASSIGN(const bool literal, ReadModeBit(readers));
      if (!literal) {
        VEMTRA_TRY(ReadReference(lastPos, reference + offset, piece, referenceBytes.data()));
        AddBytes(piece);
      }
      VEMTRA_TRY(Append(dataBytes.data(), piece));
      offset += piece;
    }
    return Error::Success();
  }

  // The side is chosen by `pos` alone. From the output, every piece must lie
  // wholly in what was written before it.
  bool CopyRange(int64_t pos, int64_t count) {
    const bool fromOld = pos < oldSize;
    // An output in memory only takes old bytes in memory in one piece.
    const uint8_t* const inMemory = fromOld && keepOutput && !output ? old.InMemory(pos, count) : nullptr;
    if (inMemory) {
      outBytes.insert(outBytes.end(), inMemory, inMemory + count);
      outSize += count;
      return true;
    }
    for (int64_t done = 0; done < count;) {
      const auto piece = static_cast<int32_t>(std::min<int64_t>(count - done, format::CopyPieceSize));
      if (!(fromOld ? old.Read(pos + done, copyBuffer.data(), piece)
                    : ReadOutput(pos - oldSize + done, copyBuffer.data(), piece)) ||
          !Write(copyBuffer.data(), piece))
        return false;
      done += piece;
    }
    return true;
  }

  // `count` bytes at source `address`, from the side that `anchor` names.
  Error ReadReference(int64_t anchor, int64_t address, int32_t count, uint8_t* into) {
    if (anchor < oldSize) {
      if (!old.Read(address, into, count)) return SourceReadFailed(run);
    } else if (!ReadOutput(address - oldSize, into, count)) {
      return WrittenReadFailed(run);
    }
    return Error::Success();
  }

  bool ReadOutput(int64_t at, uint8_t* into, int32_t count) {
    if (keepOutput) {
      if (at < 0 || at + count > outSize) return false;
      std::memcpy(into, outBytes.data() + at, static_cast<size_t>(count));
      return true;
    }
    output->Seek(at);
    const bool ok = ReadBlock(*output, into, count);
    output->Seek(outSize);
    return ok;
  }

  Error ReadStreamBytes(StreamBytes& stream, uint8_t* into, int32_t count) {
    if (stream.Read(into, count)) return Error::Success();
    return stream.Failed() ? InternalError(InternalCode::SpoolRead) : PatchReadFailed(run);
  }

  void AddBytes(int32_t count) {
    for (int32_t i = 0; i < count; ++i) dataBytes[i] = static_cast<uint8_t>(dataBytes[i] + referenceBytes[i]);
  }

  // A valid delta makes exactly the file of targetSize bytes. One that asks
  // for more is damaged; without this bound a few crafted bytes could copy
  // gigabytes out of the output into itself.
  Error Reserve(int64_t count) {
    if (outSize + count > targetSize) return MessageError(run, MessageId::PatchCorrupted);
    return Error::Success();
  }

  bool Write(const uint8_t* bytes, int32_t count) {
    if (output && !WriteBlock(*output, bytes, count)) return false;
    if (keepOutput) outBytes.insert(outBytes.end(), bytes, bytes + count);
    outSize += count;
    return true;
  }

  Error Append(const uint8_t* bytes, int32_t count) {
    VEMTRA_TRY(Reserve(count));
    if (!Write(bytes, count)) return WriteFailed(run);
    return Error::Success();
  }

  const PatchRun& run;
  OldBytes& old;
  platform::File* output;  // none for an output in memory only; it stands at its end when written
  StreamBytes& literalBytes;
  StreamBytes& tailBytes;
  StreamReaders readers;

  const int64_t oldSize;
  const int64_t targetSize;
  const bool addTails;
  const uint16_t tailPeriod;
  const uint8_t pieceSize;
  const bool keepOutput;  // every byte written is also in outBytes
  std::vector<uint8_t> outBytes;
  int64_t outSize = 0;
  int64_t lastPos = 0;
  int32_t lastLen = 0;
  int32_t tailLen = 0;
  int32_t tailCountdown = 0;

  std::array<uint8_t, format::CopyPieceSize> copyBuffer{};
  std::array<uint8_t, WorkBufferSize> referenceBytes{};
  std::array<uint8_t, WorkBufferSize> dataBytes{};
};

// Writes the output an earlier pass made and moves the spool past the
// variant's streams (from `streamStart`), as their reconstruction would.
Error TakeMadeOutput(PatchRun& run, const format::SourceVariant& variant, int32_t streamStart,
                     std::vector<uint8_t>& made, platform::File* output,
                     std::optional<std::vector<uint8_t>>* kept) {
  int64_t total = 0;
  for (const uint32_t length : variant.StreamLength) total += length;
  if (output && !WriteBlock(*output, made.data(), static_cast<int32_t>(made.size()))) return WriteFailed(run);
  run.SpoolFile.File.Seek(streamStart + total);
  if (kept) *kept = std::move(made);
  return Error::Success();
}

// A transformed variant's delta runs from the old file's transformed form,
// made in memory in place of the old file, to the new file's transformed
// form, also rebuilt in memory and then turned back into the new file.
Error TransformOld(PatchRun& run, TransformBlock& block, OldBytes& old, int64_t oldSize) {
  uint8_t* const oldBytes = old.Whole();
  if (oldSize > 0 && !oldBytes) return SourceReadFailed(run);
  const std::vector<uint32_t> oldTargets =
      references::TransformOldFile(std::span<uint8_t>(oldBytes, static_cast<size_t>(oldSize)),
                                   block.Side.Bound, block.Side.CodedRelocations);
  if (references::ResolvePairs(block.SideBytes, oldTargets, block.Side) != references::TransformError::None)
    return MessageError(run, MessageId::PatchCorrupted);
  return Error::Success();
}

Error UndoTransform(PatchRun& run, const TransformBlock& block, std::vector<uint8_t>& made,
                    platform::File* output) {
  if (references::RestoreNewFile(made, block.Side) != references::TransformError::None)
    return MessageError(run, MessageId::PatchCorrupted);
  if (output && !WriteBlock(*output, made.data(), static_cast<int32_t>(made.size()))) return WriteFailed(run);
  return Error::Success();
}

}  // namespace

namespace {
// A finding's text: the path, then what the file was found to have. A noted
// finding has the file's stamp after that; every number in its bytes as held.
template <typename... Numbers>
void AppendNumbers(std::string& key, Numbers... numbers) {
  (key.append(reinterpret_cast<const char*>(&numbers), sizeof numbers), ...);
}
std::string MatchKey(const std::string& path, uint32_t size, uint32_t crc,
                     const format::ExcludeRange& range) {
  std::string key = path;
  AppendNumbers(key, size, crc, range.ExcludeStart, range.ExcludeLength);
  return key;
}
void AppendStamp(std::string& key, const platform::FileStamp& stamp) {
  AppendNumbers(key, stamp.Size, stamp.Written, stamp.Changed);
}
}  // namespace

void NoteMatch(PatchRun& run, const std::string& path, uint32_t size, uint32_t crc,
               const format::ExcludeRange& range, const std::optional<platform::FileStamp>& before) {
  if (!before || before->Written >= run.StampsSettledBefore || before->Changed >= run.StampsSettledBefore)
    return;
  std::string key = MatchKey(path, size, crc, range);
  run.MatchedPaths.Insert(key, true);
  AppendStamp(key, *before);
  run.MatchedFiles.Insert(std::move(key), true);
}

bool KnownMatch(const PatchRun& run, const std::string& path, uint32_t size, uint32_t crc,
                const format::ExcludeRange& range, platform::File* opened) {
  std::string key = MatchKey(path, size, crc, range);
  // The file is looked at only where a finding of its path and expectation is noted.
  if (!run.MatchedPaths.Contains(key)) return false;
  const std::optional<platform::FileStamp> stamp = opened ? opened->Stamp() : platform::StampOfPath(path);
  if (!stamp) return false;
  AppendStamp(key, *stamp);
  return run.MatchedFiles.Contains(key);
}

Expected<bool> OpenOldFile(const PatchRun& run, platform::File& file, const std::string& path) {
  if (file.Open(path, platform::OpenMode::Read)) return true;
  if (platform::IsAccessRefusedError(file.TakeError()) && platform::FileExists(path))
    return MessageError(run, MessageId::BackupAccessDenied);
  return false;
}

Error WriteFailed(const PatchRun& run) {
  return MessageError(run, MessageId::WriteFailed, platform::LastIoRefusal());
}
Error SourceReadFailed(const PatchRun& run) { return MessageError(run, MessageId::SourceReadFailed); }
Error PatchReadFailed(const PatchRun& run) { return MessageError(run, MessageId::PatchReadFailed); }
Error WrittenReadFailed(const PatchRun& run) { return MessageError(run, MessageId::WrittenReadFailed); }

Expected<bool> CopySpoolBytes(PatchRun& run, int32_t count, platform::File& file) {
  std::array<uint8_t, SpoolPieceSize> buffer;
  while (count > 0) {
    const int32_t piece = std::min(count, SpoolPieceSize);
    VEMTRA_TRY(ReadSpool(run, buffer.data(), piece));
    count -= piece;
    if (!WriteBlock(file, buffer.data(), piece)) return false;
  }
  return true;
}

Expected<bool> RebuildFile(PatchRun& run, const RebuildRequest& request, std::string& newPath,
                           const RebuildOptions& options) {
  const format::SourceVariant& variant = request.Variant;
  const int32_t targetSize = request.TargetSize;
  const bool verifyOld = request.VerifyOld;
  const bool transformed = (variant.VariantFlags & format::ReferenceTransformFlag) != 0;
  platform::File ownOld;
  platform::File& oldFile = options.OpenedOld ? *options.OpenedOld : ownOld;
  // An old file still known to be the variant's source is not read for its
  // checksum again; for a new version made before from it, not even opened.
  const bool known = verifyOld && KnownMatch(run, request.OldPath, variant.SourceSize, variant.SourceCrc,
                                             request.Exclude, options.OpenedOld);
  const bool knownOld = known && options.Made && !options.OpenedOld;
  if (!options.OpenedOld && !knownOld) {
    VEMTRA_TRY_ASSIGN(const bool opened, OpenOldFile(run, oldFile, request.OldPath));
    if (!opened && request.TolerateMissingOld) return false;
    if (!opened) return MessageError(run, MessageId::OpenForPatchingFailed);
  }
  const int64_t oldSize = knownOld ? int64_t{variant.SourceSize} : oldFile.Size();
  // Checked before the format's 32-bit sizes take it: a file past their limit
  // is no version a variant names and no source a delta can address.
  if (oldSize < 0 || oldSize > format::MaxFormatSize) {
    if (verifyOld) return false;
    return SourceReadFailed(run);
  }
  if (verifyOld && oldSize != int64_t{variant.SourceSize}) return false;
  const bool checkOld = verifyOld && !known;
  const std::optional<platform::FileStamp> before =
      checkOld && options.NoteOld ? oldFile.Stamp() : std::nullopt;
  // A transformed variant's files are held in memory whatever the limit.
  if (transformed &&
      (oldSize > format::MaxTransformedFileSize || targetSize > format::MaxTransformedFileSize))
    return MessageError(run, MessageId::PatchCorrupted);
  OldBytes old(oldFile, oldSize, transformed ? format::MaxTransformedFileSize : options.MemoryLimit);
  // A new version made before needs the old file only for its checksum,
  // which is read through the file.
  if (!options.Made) old.Load(run);
  if (checkOld) {
    const std::optional<uint32_t> crc = old.Crc(request.Exclude);
    if (!crc || *crc != variant.SourceCrc) return false;
    NoteMatch(run, request.OldPath, variant.SourceSize, variant.SourceCrc, request.Exclude, before);
  }
  const int32_t valueLimit = format::DeltaValueLimit(static_cast<int32_t>(oldSize), targetSize,
                                                     (variant.VariantFlags & format::WideValuesFlag) != 0);

  // The output is held in memory when its room can be had at once; it then
  // never grows beyond it.
  std::vector<uint8_t> room;
  bool keep = targetSize >= 0 && (transformed || targetSize <= options.MemoryLimit);
  if (keep && !TryReserve(room, static_cast<size_t>(targetSize))) {
    if (transformed) return MessageError(run, MessageId::BufferingFailed);
    keep = false;
  }
  // The output file stays on disk whatever happens from here on; only the
  // handle is released on an error.
  platform::File output;
  const bool toFile = !options.MemoryOnly || !keep;
  if (toFile) {
    std::string outputPath;
    const std::string& besideOf = options.BesideOf;
    if (besideOf.empty() ? !CreateTempFile(run, output, outputPath)
                         : !CreateBesideFile(run, besideOf, output, outputPath))
      return MessageError(run, besideOf.empty() ? MessageId::BufferingFailed : MessageId::ReplaceAccessDenied,
                          platform::LastIoRefusal());
    newPath = outputPath;
  }

  VEMTRA_TRY_ASSIGN(TransformBlock block,
                    ReadTransformBlock(run, variant, request.StreamStart, oldSize, targetSize));
  const int32_t streamStart = block.StreamStart;
  if (options.Made) {
    VEMTRA_TRY(
        TakeMadeOutput(run, variant, streamStart, *options.Made, toFile ? &output : nullptr, options.Kept));
  } else {
    if (transformed) VEMTRA_TRY(TransformOld(run, block, old, oldSize));
    DeltaStreams streams;
    VEMTRA_TRY(streams.Load(run, variant, streamStart));
    // A transformed form is written once it is turned back.
    Reconstruction reconstruction(run, variant, old, oldSize, toFile && !transformed ? &output : nullptr,
                                  streams, valueLimit, targetSize, keep ? &room : nullptr);
    VEMTRA_TRY(reconstruction.Run());
    // The windows of long streams moved the spool while they were read.
    run.SpoolFile.File.Seek(streams.end);
    std::optional<std::vector<uint8_t>> made = reconstruction.TakeOutput();
    if (transformed) VEMTRA_TRY(UndoTransform(run, block, *made, toFile ? &output : nullptr));
    if (options.Kept) *options.Kept = std::move(made);
  }

  // Written bytes may still sit in the file's buffer: a failure to hand them
  // to the system is a failed write of the output.
  if (toFile && !output.Flush()) return WriteFailed(run);
  if (toFile && options.OutputFile) *options.OutputFile = std::move(output);
  output.Close();
  return true;
}

}  // namespace vemtra
