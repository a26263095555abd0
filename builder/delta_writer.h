// The writer of a variant's five delta streams, the exact inverse of the
// applier's stream readers and RebuildFile: a list of operations in, the
// streams (and the file that RebuildFile makes of them) out.
//
// Operations and their bytes. A copy names an absolute Source address in the
// combined space (below the old file's size: the old file; from there on:
// the output written so far, Source - oldSize) and a Length. Bytes that come
// out by reference (a copy's tail, a literal piece in added mode) are given
// either as the bytes that must come out (ByteForm::Output, what an encoder
// has at hand: the writer subtracts the reference) or as the bytes stored in
// the stream (ByteForm::Stored). Everything the format makes implicit, the
// displacement from the latest copy, the tail-length schedule, the literal
// pieces and their mode bits, the widths of values, is worked out here.
//
// The tail length: a copy made while the tail countdown is 0 fetches a new
// tail length, the size of its Tail (0 to 255), and restarts the countdown at
// TailPeriod; every copy and empty operation counts the countdown down, and an
// empty operation made at 0 ends the schedule for good. Every other copy's
// Tail must have the size of the tail length in force; an operation list
// that breaks this is refused (NextCopyFetchesTailLength tells an encoder
// where it may choose).
//
// Every operation is checked against what RebuildFile accepts (references
// inside the file they are read from, self-overlap of copies from the output,
// values that fit the widths ValueLimit allows); a refused operation throws
// DeltaWriteError and leaves the writer as it was.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <variant>
#include <vector>

#include "container/format.h"

namespace vemtra::builder {

// The decoding parameters stored in the variant record.
struct DeltaParameters {
  uint16_t TailPeriod = 0;
  uint8_t LiteralPieceSize = 0;  // P: literal runs are cut into pieces of P to 2P - 1 bytes
  bool WideValues = false;       // ValueLimit is oldSize + targetSize instead of the larger one
  bool RawTails = false;         // tail bytes are stored as they come out, not as differences
};

class DeltaWriteError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

enum class ByteForm { Output, Stored };

// A packed integer 0: counts the tail countdown down, produces nothing.
struct EmptyOp {};

struct CopyOp {
  int64_t Source = 0;
  int32_t Length = 0;         // 1 or more
  std::vector<uint8_t> Tail;  // the bytes after the copy; its size is the tail length
  ByteForm TailForm = ByteForm::Output;
};

struct LiteralOp {
  std::vector<uint8_t> Bytes;  // 1 or more
  // One entry per piece (LiteralPieceLengths): true for a piece whose bytes
  // are added to the reference that continues from the latest copy and its
  // tail. Empty: every piece raw.
  std::vector<bool> AddedPieces;
  ByteForm Form = ByteForm::Output;  // only matters for added pieces
};

using DeltaOp = std::variant<EmptyOp, CopyOp, LiteralOp>;

// How RebuildFile cuts a literal run of `length` bytes with piece size P
// (P 0 cuts nothing: such a run is refused).
std::vector<int32_t> LiteralPieceLengths(int64_t length, uint8_t pieceSize);

// The stream items in decoding order, with no check but that a value fits
// the widths its ValueLimit allows. For hand-made (also broken) deltas.
class DeltaStreamWriter {
 public:
  explicit DeltaStreamWriter(int32_t valueLimit) : valueLimit(valueLimit) {}

  // The bytes value would take (1 to 4), or 0 when it needs more than
  // `valueLimit` allows.
  static int PackedIntWidth(int32_t value, int32_t valueLimit);

  void PutPackedInt(int32_t value);  // DeltaWriteError when it does not fit
  void PutValueByte(uint8_t byte);   // a tail-length byte
  void PutModeBit(bool bit);
  void PutSignBit(bool bit);
  void PutLiteralBytes(std::span<const uint8_t> bytes);
  void PutTailBytes(std::span<const uint8_t> bytes);

  const std::vector<uint8_t>& Stream(int index) const { return streams[index]; }
  std::array<std::vector<uint8_t>, format::StreamCount> TakeStreams() { return std::move(streams); }
  // Packed integers written, by width (index 1 to 4).
  const std::array<int64_t, 5>& ValueWidths() const { return widths; }

 private:
  void PutBit(int stream, int64_t& bitCount, bool bit);

  int32_t valueLimit;
  std::array<std::vector<uint8_t>, format::StreamCount> streams;
  int64_t modeBitCount = 0;
  int64_t signBitCount = 0;
  std::array<int64_t, 5> widths{};
};

struct EncodedDelta {
  std::array<std::vector<uint8_t>, format::StreamCount> Streams;
  // StreamLength, TailPeriod, VariantFlags, LiteralPieceSize, SourceSize and
  // the SourceCrc of the whole old file (a caller with an ExcludeRange
  // replaces it).
  format::SourceVariant Variant;
  std::vector<uint8_t> Output;  // what RebuildFile makes of the old file
  // A delta between transformed forms (container/format.h), with the side
  // data that undoes the new file's transform; NoTransform for none.
  uint8_t TransformKind = format::NoTransform;
  std::vector<uint8_t> SideData;
  std::array<int64_t, 5> ValueWidths{};
  // The encoder weighed the whole new file as literal bytes against this
  // delta (by its estimate, or a large step's sample) and kept the delta:
  // the form choice need not weigh the file stored whole again.
  bool LiteralLost = false;
};

// The bytes of a delta's five streams together: what a plain container stores.
inline int64_t StoredBytes(const std::array<std::vector<uint8_t>, format::StreamCount>& streams) {
  int64_t total = 0;
  for (const auto& stream : streams) total += static_cast<int64_t>(stream.size());
  return total;
}

class DeltaWriter {
 public:
  // `oldData` must outlive the writer. `targetSize` only serves for the
  // ValueLimit (RebuildFile gets the same number from the container).
  DeltaWriter(std::span<const uint8_t> oldData, int32_t targetSize, const DeltaParameters& parameters);

  void Add(const DeltaOp& op);
  EncodedDelta Finish() &&;

  int32_t ValueLimit() const { return valueLimit; }
  std::span<const uint8_t> Output() const { return output; }
  // The bytes each stream holds so far (a bit stream's last byte counts
  // once it holds a bit).
  std::array<int64_t, format::StreamCount> StreamLengths() const;
  // True when the next copy fetches a new tail length (and so chooses it).
  bool NextCopyFetchesTailLength() const { return tailCountdown == 0; }
  int32_t TailLengthInForce() const { return tailLen; }
  // The address displacements count from (end of the latest copy's source).
  int64_t DisplacementBase() const { return lastPos + lastLen; }
  // Where added literal pieces take their reference: after the latest copy
  // and its tail; which file is decided by LiteralReferenceFromOld.
  int64_t LiteralReferenceAddress() const { return lastPos + lastLen + tailLen; }
  bool LiteralReferenceFromOld() const { return lastPos < OldSize(); }

 private:
  int64_t OldSize() const { return static_cast<int64_t>(old.size()); }
  void CheckFits(int64_t value, const char* what) const;
  void CheckReference(int64_t anchor, int64_t address, int64_t count, int64_t outputSize,
                      const char* what) const;
  uint8_t ReferenceByte(int64_t anchor, int64_t address) const;
  void AddCopy(const CopyOp& op);
  void AddLiteral(const LiteralOp& op);
  void CountDownTail();

  std::span<const uint8_t> old;
  DeltaParameters parameters;
  int32_t valueLimit;
  DeltaStreamWriter streams;
  std::vector<uint8_t> output;
  int64_t lastPos = 0;
  int32_t lastLen = 0;
  int32_t tailLen = 0;
  int32_t tailCountdown = 0;
};

// All operations through one writer; a refused one throws DeltaWriteError
// naming its index.
EncodedDelta EncodeDelta(std::span<const DeltaOp> ops, std::span<const uint8_t> oldData, int32_t targetSize,
                         const DeltaParameters& parameters);

// The new file as one literal run of raw pieces of the largest size: its
// bytes stored as they are, back to back, beside one value, one sign bit and
// a mode bit per piece. Nothing is read from `oldData`.
EncodedDelta LiteralDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData);

}  // namespace vemtra::builder
