#include "engine/rebuild_file.h"

#include <algorithm>
#include <array>
#include <climits>

#include "container/spool_file.h"
#include "engine/crc32.h"
#include "engine/file_placement.h"
#include "engine/stream_readers.h"
#include "messages/errors.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra {
namespace {

constexpr MessageId PatchCorruptedMessage = 0;
constexpr MessageId WriteFailedMessage = 1;
constexpr MessageId SourceReadFailedMessage = 2;
constexpr MessageId PatchReadFailedMessage = 3;
constexpr MessageId WrittenReadFailedMessage = 4;
constexpr MessageId OpenForPatchingFailedMessage = 6;
constexpr MessageId BufferingFailedMessage = 8;
constexpr MessageId ReplaceFailedMessage = 11;
constexpr MessageId FileInUseMessage = 32;
constexpr int TailLengthReadFailed = 50;

constexpr int32_t CopyPieceSize = 1000;
constexpr int32_t SpoolPieceSize = 501;
// The largest literal piece (2 x 255 - 1); a tail has at most 255 bytes.
constexpr int32_t WorkBufferSize = 2 * 255 - 1;

using StreamFiles = std::array<OwnedTempFile, format::StreamCount>;

// The operation loop over one variant's streams. Addresses are kept in 64
// bits, so a corrupt displacement gives an address outside both files (and a
// failed read) instead of wrapping around.
class Reconstruction {
 public:
  Reconstruction(const PatchRun& run, const format::SourceVariant& variant, platform::File& oldFile,
                 int64_t oldSize, platform::File& output, StreamFiles& streams, int32_t valueLimit,
                 int32_t targetSize)
      : run(run),
        oldFile(oldFile),
        output(output),
        literalBytes(streams[format::LiteralBytes].File),
        tailBytes(streams[format::TailBytes].File),
        oldSize(oldSize),
        targetSize(targetSize),
        addTails((variant.VariantFlags & format::RawTailsFlag) == 0),
        tailPeriod(variant.TailPeriod),
        pieceSize(variant.LiteralPieceSize) {
    readers.ValueBytesFile = &streams[format::ValueBytes].File;
    readers.ModeBits.file = &streams[format::ModeBits].File;
    readers.SignBits.file = &streams[format::SignBits].File;
    readers.ValueBytesLeft = static_cast<int32_t>(variant.StreamLength[format::ValueBytes]);
    readers.ValueLimit = valueLimit;
  }

  void Run() {
    while (readers.ValueBytesLeft > 0) {
      const int32_t v = ReadPackedInt(readers);
      if (v == 0)
        CountDownTail();
      else if (v > 0)
        CopyOperation(v);
      else
        LiteralRun(-int64_t{v});
    }
  }

 private:
  // The countdown is not clamped at 0; it only stops short of overflowing.
  void CountDownTail() {
    if (tailCountdown > INT32_MIN) --tailCountdown;
  }

  void CopyOperation(int32_t length) {
    const int32_t displacement = ReadPackedInt(readers);
    const int64_t pos = lastPos + lastLen + displacement;
    if (tailCountdown == 0) {
      uint8_t byte = 0;
      if (!ReadBlock(*readers.ValueBytesFile, &byte, 1)) RaiseInternal(TailLengthReadFailed);
      --readers.ValueBytesLeft;
      tailLen = byte;
      tailCountdown = tailPeriod;
    }
    CountDownTail();
    lastPos = pos;
    lastLen = length;
    Reserve(length);
    if (!CopyRange(pos, length)) RaiseWriteFailed(run);
    if (tailLen == 0) return;
    // The reference is read in both tail modes, so a missing one fails either way.
    ReadReference(pos, pos + length, tailLen, referenceBytes.data());
    ReadStreamBytes(tailBytes, dataBytes.data(), tailLen);
    if (addTails) AddBytes(tailLen);
    Append(dataBytes.data(), tailLen);
  }

  // Pieces of P bytes while 2P or more remain, then the rest (P to 2P - 1).
  // References continue from the end of the latest copy and its tail.
  void LiteralRun(int64_t length) {
    if (pieceSize == 0) RaiseMessage(run, PatchCorruptedMessage);
    const int64_t reference = lastPos + lastLen + tailLen;
    for (int64_t offset = 0; offset < length;) {
      const int64_t rest = length - offset;
      const auto piece = static_cast<int32_t>(rest >= 2 * pieceSize ? pieceSize : rest);
      ReadStreamBytes(literalBytes, dataBytes.data(), piece);
      if (!ReadModeBit(readers)) {
        ReadReference(lastPos, reference + offset, piece, referenceBytes.data());
        AddBytes(piece);
      }
      Append(dataBytes.data(), piece);
      offset += piece;
    }
  }

  // The side is chosen by `pos` alone. From the output, every piece must lie
  // wholly in what was written before it.
  bool CopyRange(int64_t pos, int64_t count) {
    if (count <= 0) return true;
    const bool fromOld = pos < oldSize;
    if (fromOld) oldFile.Seek(pos);
    for (int64_t done = 0; done < count;) {
      const auto piece = static_cast<int32_t>(std::min<int64_t>(count - done, CopyPieceSize));
      if (fromOld) {
        if (!ReadBlock(oldFile, copyBuffer.data(), piece)) return false;
      } else {
        output.Seek(pos - oldSize + done);
        if (!ReadBlock(output, copyBuffer.data(), piece)) return false;
        output.Seek(outSize);
      }
      if (!WriteBlock(output, copyBuffer.data(), piece)) return false;
      outSize += piece;
      done += piece;
    }
    return true;
  }

  // `count` bytes at source `address`, from the side that `anchor` names.
  void ReadReference(int64_t anchor, int64_t address, int32_t count, uint8_t* into) {
    if (anchor < oldSize) {
      oldFile.Seek(address);
      if (!ReadBlock(oldFile, into, count)) RaiseSourceReadFailed(run);
    } else {
      output.Seek(address - oldSize);
      if (!ReadBlock(output, into, count)) RaiseWrittenReadFailed(run);
      output.Seek(outSize);
    }
  }

  void ReadStreamBytes(platform::File& stream, uint8_t* into, int32_t count) {
    if (!ReadBlock(stream, into, count)) RaisePatchReadFailed(run);
  }

  void AddBytes(int32_t count) {
    for (int32_t i = 0; i < count; ++i) dataBytes[i] = static_cast<uint8_t>(dataBytes[i] + referenceBytes[i]);
  }

  // A valid delta makes exactly the file of targetSize bytes. One that asks
  // for more is damaged; without this bound a few crafted bytes could copy
  // gigabytes out of the output into itself.
  void Reserve(int64_t count) {
    if (outSize + count > targetSize) RaiseMessage(run, PatchCorruptedMessage);
  }

  void Append(const uint8_t* bytes, int32_t count) {
    Reserve(count);
    if (!WriteBlock(output, bytes, count)) RaiseWriteFailed(run);
    outSize += count;
  }

  const PatchRun& run;
  platform::File& oldFile;
  platform::File& output;  // its position stands at its end whenever it is written
  platform::File& literalBytes;
  platform::File& tailBytes;
  StreamReaders readers;

  const int64_t oldSize;
  const int64_t targetSize;
  const bool addTails;
  const uint16_t tailPeriod;
  const uint8_t pieceSize;
  int64_t outSize = 0;
  int64_t lastPos = 0;
  int32_t lastLen = 0;
  int32_t tailLen = 0;
  int32_t tailCountdown = 0;

  std::array<uint8_t, CopyPieceSize> copyBuffer{};
  std::array<uint8_t, WorkBufferSize> referenceBytes{};
  std::array<uint8_t, WorkBufferSize> dataBytes{};
};

bool OldFileMatches(platform::File& oldFile, int64_t oldSize, const format::SourceVariant& variant,
                    int32_t excludeStart, int32_t excludeLength) {
  if (oldSize != int64_t{variant.SourceSize}) return false;
  const std::optional<uint32_t> crc = FileCrc(oldFile, {excludeStart, excludeLength});
  return crc && *crc == variant.SourceCrc;
}

}  // namespace

bool OpenOldFile(const PatchRun& run, platform::File& file, const std::string& path) {
  if (file.Open(path, platform::OpenMode::Read)) return true;
  if (platform::IsAccessRefusedError(platform::TakeIoError()) && platform::FileExists(path))
    RaiseMessage(run, FileInUseMessage);
  return false;
}

[[noreturn]] void RaiseWriteFailed(const PatchRun& run) { RaiseMessage(run, WriteFailedMessage); }
[[noreturn]] void RaiseSourceReadFailed(const PatchRun& run) { RaiseMessage(run, SourceReadFailedMessage); }
[[noreturn]] void RaisePatchReadFailed(const PatchRun& run) { RaiseMessage(run, PatchReadFailedMessage); }
[[noreturn]] void RaiseWrittenReadFailed(const PatchRun& run) { RaiseMessage(run, WrittenReadFailedMessage); }

bool CopySpoolBytes(PatchRun& run, int32_t count, platform::File& file) {
  std::array<uint8_t, SpoolPieceSize> buffer;
  while (count > 0) {
    const int32_t piece = std::min(count, SpoolPieceSize);
    ReadSpool(run, buffer.data(), piece);
    count -= piece;
    if (!WriteBlock(file, buffer.data(), piece)) return false;
  }
  return true;
}

bool RebuildFile(PatchRun& run, const format::SourceVariant& variant, int32_t streamStart,
                 const std::string& oldPath, std::string& newPath, bool verifyOld, bool tolerateMissingOld,
                 int32_t targetSize, int32_t excludeStart, int32_t excludeLength,
                 const std::string& besideOf) {
  platform::ClearIoError();
  platform::File oldFile;
  if (!OpenOldFile(run, oldFile, oldPath)) {
    if (tolerateMissingOld) return false;
    RaiseMessage(run, OpenForPatchingFailedMessage);
  }
  const int64_t oldSize = oldFile.Size();
  if (verifyOld && !OldFileMatches(oldFile, oldSize, variant, excludeStart, excludeLength)) return false;
  const int32_t valueLimit = DeltaValueLimit(static_cast<int32_t>(oldSize), targetSize,
                                             (variant.VariantFlags & format::WideValuesFlag) != 0);

  // The output file stays on disk whatever happens from here on; only the
  // handles are released on an error.
  platform::File output;
  std::string outputPath;
  if (besideOf.empty() ? !CreateTempFile(run, output, outputPath)
                       : !CreateBesideFile(run, besideOf, output, outputPath))
    RaiseMessage(run, besideOf.empty() ? BufferingFailedMessage : ReplaceFailedMessage);
  newPath = outputPath;

  StreamFiles streams;
  run.SpoolFile.File.Seek(streamStart);
  // A stream start before the spool's start fails the buffering; the temp
  // file creations below would clear its error.
  if (platform::TakeIoError() != 0) RaiseMessage(run, BufferingFailedMessage);
  for (int j = 0; j < format::StreamCount; ++j) {
    OwnedTempFile& stream = streams[j];
    if (!CreateTempFile(run, stream.File, stream.Path) ||
        !CopySpoolBytes(run, static_cast<int32_t>(variant.StreamLength[j]), stream.File) ||
        !stream.File.Flush() || !stream.File.Open(stream.Path, platform::OpenMode::Read))
      RaiseMessage(run, BufferingFailedMessage);
  }

  Reconstruction(run, variant, oldFile, oldSize, output, streams, valueLimit, targetSize).Run();

  // Written bytes may still sit in the file's buffer: a failure to hand them
  // to the system is a failed write of the output.
  if (!output.Flush()) RaiseWriteFailed(run);
  for (OwnedTempFile& stream : streams) stream.Release();
  oldFile.Close();
  output.Close();
  platform::ClearIoError();
  return true;
}

}  // namespace vemtra
