#include "builder/delta_writer.h"

#include <algorithm>
#include <climits>
#include <string>

#include "engine/crc32.h"

namespace vemtra::builder {
namespace {

using format::CopyPieceSize;
using format::MaxTailLength;
using format::MaxValueWidth;

int32_t ValueLimitOf(int64_t oldSize, int32_t targetSize, bool wideValues) {
  return format::DeltaValueLimit(static_cast<int32_t>(oldSize), targetSize, wideValues);
}

std::string Text(int64_t value) { return std::to_string(value); }

void CheckValue(int64_t value, int32_t valueLimit, const char* what) {
  if (value < INT32_MIN || value > INT32_MAX ||
      DeltaStreamWriter::PackedIntWidth(static_cast<int32_t>(value), valueLimit) == 0)
    throw DeltaWriteError(std::string(what) + " " + Text(value) + " needs more bytes than ValueLimit " +
                          Text(valueLimit) + " allows (" + Text(MaxValueWidth(valueLimit)) + ")");
}

// The tail-length schedule, shared by the writer and the size estimate.
// Returns true when this copy fetches a new tail length.
bool CheckTailSchedule(int32_t tailCountdown, int32_t tailLen, size_t tailSize) {
  if (tailCountdown == 0) {
    if (tailSize > MaxTailLength)
      throw DeltaWriteError("copy tail of " + Text(tailSize) + " bytes; a tail length is at most 255");
    return true;
  }
  if (tailSize != static_cast<size_t>(tailLen))
    throw DeltaWriteError("copy tail of " + Text(tailSize) + " bytes, but the tail length in force is " +
                          Text(tailLen) + " and none is fetched before " +
                          (tailCountdown > 0
                               ? Text(tailCountdown) + " more copy or empty operations"
                               : std::string("the end (an empty operation ended the schedule)")));
  return false;
}

void CheckPieces(const LiteralOp& op, uint8_t pieceSize, size_t pieceCount) {
  if (pieceSize == 0) throw DeltaWriteError("a literal run needs a LiteralPieceSize of 1 or more");
  if (op.Bytes.empty()) throw DeltaWriteError("a literal run needs 1 or more bytes");
  if (!op.AddedPieces.empty() && op.AddedPieces.size() != pieceCount)
    throw DeltaWriteError("literal run of " + Text(op.Bytes.size()) + " bytes has " + Text(pieceCount) +
                          " pieces, but " + Text(op.AddedPieces.size()) + " piece modes are given");
}

void CountDown(int32_t& tailCountdown) {
  if (tailCountdown > INT32_MIN) --tailCountdown;
}

}  // namespace

std::vector<int32_t> LiteralPieceLengths(int64_t length, uint8_t pieceSize) {
  if (pieceSize == 0 || length <= 0) return {};
  const int64_t count = std::max<int64_t>(1, length / pieceSize);
  std::vector<int32_t> pieces(static_cast<size_t>(count - 1), pieceSize);
  pieces.push_back(static_cast<int32_t>(length - (count - 1) * pieceSize));
  return pieces;
}

// --- DeltaStreamWriter ---

int DeltaStreamWriter::PackedIntWidth(int32_t value, int32_t valueLimit) {
  const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  const int width = magnitude <= 0xFF ? 1 : magnitude <= 0xFFFF ? 2 : magnitude <= 0xFFFFFF ? 3 : 4;
  return width <= MaxValueWidth(valueLimit) ? width : 0;
}

void DeltaStreamWriter::PutBit(int stream, int64_t& bitCount, bool bit) {
  std::vector<uint8_t>& bytes = streams[stream];
  if (bitCount % 8 == 0) bytes.push_back(0);
  if (bit) bytes.back() |= static_cast<uint8_t>(1u << (bitCount % 8));
  ++bitCount;
}

void DeltaStreamWriter::PutModeBit(bool bit) { PutBit(format::ModeBits, modeBitCount, bit); }
void DeltaStreamWriter::PutSignBit(bool bit) { PutBit(format::SignBits, signBitCount, bit); }
void DeltaStreamWriter::PutValueByte(uint8_t byte) { streams[format::ValueBytes].push_back(byte); }

void DeltaStreamWriter::PutLiteralBytes(std::span<const uint8_t> bytes) {
  streams[format::LiteralBytes].insert(streams[format::LiteralBytes].end(), bytes.begin(), bytes.end());
}

void DeltaStreamWriter::PutTailBytes(std::span<const uint8_t> bytes) {
  streams[format::TailBytes].insert(streams[format::TailBytes].end(), bytes.begin(), bytes.end());
}

// Sign, then the magnitude's bytes from the most significant one; each
// extension bit is written only where the reader asks for it.
void DeltaStreamWriter::PutPackedInt(int32_t value) {
  CheckValue(value, valueLimit, "value");
  const int width = PackedIntWidth(value, valueLimit);
  const int maxWidth = MaxValueWidth(valueLimit);
  const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  const auto byteAt = [&](int i) { return static_cast<uint8_t>(magnitude >> (8 * (width - 1 - i))); };
  PutSignBit(value < 0);
  PutValueByte(byteAt(0));
  if (maxWidth >= 2) {
    PutSignBit(width >= 2);
    if (width >= 2) {
      PutValueByte(byteAt(1));
      if (maxWidth >= 3) {
        PutModeBit(width >= 3);
        if (width >= 3) {
          PutValueByte(byteAt(2));
          if (maxWidth >= 4) {
            PutModeBit(width >= 4);
            if (width >= 4) PutValueByte(byteAt(3));
          }
        }
      }
    }
  }
  ++widths[width];
}

// --- DeltaWriter ---

DeltaWriter::DeltaWriter(std::span<const uint8_t> oldData, int32_t targetSize,
                         const DeltaParameters& parameters)
    : old(oldData),
      parameters(parameters),
      valueLimit(ValueLimitOf(static_cast<int64_t>(oldData.size()), targetSize, parameters.WideValues)),
      streams(valueLimit) {
  if (targetSize > 0) output.reserve(static_cast<size_t>(targetSize));
}

void DeltaWriter::CheckFits(int64_t value, const char* what) const { CheckValue(value, valueLimit, what); }

void DeltaWriter::CheckReference(int64_t anchor, int64_t address, int64_t count, int64_t outputSize,
                                 const char* what) const {
  const bool fromOld = anchor < OldSize();
  const int64_t start = fromOld ? address : address - OldSize();
  const int64_t end = fromOld ? OldSize() : outputSize;
  if (start < 0 || start + count > end)
    throw DeltaWriteError(std::string(what) + " of " + Text(count) + " bytes at address " + Text(address) +
                          " lies outside the " + (fromOld ? "old file" : "output written so far") + " (" +
                          Text(end) + " bytes)");
}

uint8_t DeltaWriter::ReferenceByte(int64_t anchor, int64_t address) const {
  return anchor < OldSize() ? old[static_cast<size_t>(address)]
                            : output[static_cast<size_t>(address - OldSize())];
}

void DeltaWriter::CountDownTail() { CountDown(tailCountdown); }

void DeltaWriter::Add(const DeltaOp& op) {
  if (std::holds_alternative<EmptyOp>(op)) {
    streams.PutPackedInt(0);
    CountDownTail();
  } else if (const auto* copy = std::get_if<CopyOp>(&op)) {
    AddCopy(*copy);
  } else {
    AddLiteral(std::get<LiteralOp>(op));
  }
}

void DeltaWriter::AddCopy(const CopyOp& op) {
  // Every check comes before the first item is written.
  if (op.Length <= 0) throw DeltaWriteError("a copy needs a length of 1 or more");
  const int64_t displacement = op.Source - DisplacementBase();
  CheckFits(op.Length, "copy length");
  CheckFits(displacement, "copy displacement");
  const bool fetch = CheckTailSchedule(tailCountdown, tailLen, op.Tail.size());
  const auto tailSize = static_cast<int32_t>(op.Tail.size());
  const auto outSize = static_cast<int64_t>(output.size());
  if (op.Source < OldSize()) {
    if (op.Source < 0 || op.Source + op.Length > OldSize())
      throw DeltaWriteError("copy of " + Text(op.Length) + " bytes from old address " + Text(op.Source) +
                            " runs outside the old file (" + Text(OldSize()) + " bytes)");
  } else if (op.Source - OldSize() + std::min<int64_t>(op.Length, int64_t{CopyPieceSize}) > outSize) {
    throw DeltaWriteError("copy of " + Text(op.Length) + " bytes from output offset " +
                          Text(op.Source - OldSize()) + ": each piece of up to 1000 bytes must lie in the " +
                          Text(outSize) + " bytes written before it");
  }
  if (tailSize > 0)
    CheckReference(op.Source, op.Source + op.Length, tailSize, outSize + op.Length, "tail reference");

  streams.PutPackedInt(op.Length);
  streams.PutPackedInt(static_cast<int32_t>(displacement));
  if (fetch) {
    streams.PutValueByte(static_cast<uint8_t>(tailSize));
    tailLen = tailSize;
    tailCountdown = parameters.TailPeriod;
  }
  CountDownTail();
  lastPos = op.Source;
  lastLen = op.Length;

  if (op.Source < OldSize()) {
    output.insert(output.end(), old.begin() + op.Source, old.begin() + op.Source + op.Length);
  } else {
    // Byte by byte, so that a copy overlapping what it produces repeats it.
    output.reserve(output.size() + static_cast<size_t>(op.Length));
    const auto from = static_cast<size_t>(op.Source - OldSize());
    for (size_t k = 0; k < static_cast<size_t>(op.Length); ++k) {
      const uint8_t byte = output[from + k];
      output.push_back(byte);
    }
  }

  if (tailSize == 0) return;
  const bool add = !parameters.RawTails;
  std::vector<uint8_t> stored(op.Tail);
  std::vector<uint8_t> out(op.Tail);
  for (int32_t i = 0; i < tailSize; ++i) {
    const uint8_t reference = ReferenceByte(op.Source, op.Source + op.Length + i);
    if (add && op.TailForm == ByteForm::Output) stored[i] = static_cast<uint8_t>(op.Tail[i] - reference);
    if (add && op.TailForm == ByteForm::Stored) out[i] = static_cast<uint8_t>(op.Tail[i] + reference);
  }
  streams.PutTailBytes(stored);
  output.insert(output.end(), out.begin(), out.end());
}

void DeltaWriter::AddLiteral(const LiteralOp& op) {
  const std::vector<int32_t> pieces =
      LiteralPieceLengths(static_cast<int64_t>(op.Bytes.size()), parameters.LiteralPieceSize);
  CheckPieces(op, parameters.LiteralPieceSize, pieces.size());
  const auto length = static_cast<int64_t>(op.Bytes.size());
  CheckFits(-length, "literal run length");
  const int64_t reference = LiteralReferenceAddress();
  const auto outSize = static_cast<int64_t>(output.size());
  const auto added = [&](size_t k) { return !op.AddedPieces.empty() && op.AddedPieces[k]; };
  int64_t offset = 0;
  for (size_t k = 0; k < pieces.size(); offset += pieces[k], ++k)
    if (added(k))
      CheckReference(lastPos, reference + offset, pieces[k], outSize + offset, "literal reference");

  streams.PutPackedInt(static_cast<int32_t>(-length));
  offset = 0;
  for (size_t k = 0; k < pieces.size(); offset += pieces[k], ++k) {
    const auto first = op.Bytes.begin() + offset;
    std::vector<uint8_t> stored(first, first + pieces[k]);
    std::vector<uint8_t> out(stored);
    if (added(k)) {
      for (int32_t i = 0; i < pieces[k]; ++i) {
        const uint8_t ref = ReferenceByte(lastPos, reference + offset + i);
        if (op.Form == ByteForm::Output)
          stored[i] = static_cast<uint8_t>(out[i] - ref);
        else
          out[i] = static_cast<uint8_t>(stored[i] + ref);
      }
    }
    streams.PutLiteralBytes(stored);
    streams.PutModeBit(!added(k));
    output.insert(output.end(), out.begin(), out.end());
  }
}

std::array<int64_t, format::StreamCount> DeltaWriter::StreamLengths() const {
  std::array<int64_t, format::StreamCount> lengths{};
  for (int j = 0; j < format::StreamCount; ++j) lengths[j] = static_cast<int64_t>(streams.Stream(j).size());
  return lengths;
}

EncodedDelta DeltaWriter::Finish() && {
  EncodedDelta result;
  result.ValueWidths = streams.ValueWidths();
  result.Streams = streams.TakeStreams();
  if (result.Streams[format::ValueBytes].size() > INT32_MAX)
    throw DeltaWriteError("ValueBytes exceeds the 2^31 - 1 bytes RebuildFile counts");
  format::SourceVariant& variant = result.Variant;
  for (int j = 0; j < format::StreamCount; ++j) {
    if (result.Streams[j].size() > UINT32_MAX) throw DeltaWriteError("a delta stream exceeds 4 GiB");
    variant.StreamLength[j] = static_cast<uint32_t>(result.Streams[j].size());
  }
  variant.SourceSize = static_cast<uint32_t>(old.size());
  uint32_t crc = CrcStartValue;
  for (size_t at = 0; at < old.size(); at += INT32_MAX)
    crc = CrcUpdate(old.data() + at, static_cast<int32_t>(std::min<size_t>(old.size() - at, INT32_MAX)), crc);
  variant.SourceCrc = crc;
  variant.TailPeriod = parameters.TailPeriod;
  variant.LiteralPieceSize = parameters.LiteralPieceSize;
  variant.VariantFlags = static_cast<uint8_t>((parameters.WideValues ? format::WideValuesFlag : 0) |
                                              (parameters.RawTails ? format::RawTailsFlag : 0));
  result.Output = std::move(output);
  return result;
}

EncodedDelta EncodeDelta(std::span<const DeltaOp> ops, std::span<const uint8_t> oldData, int32_t targetSize,
                         const DeltaParameters& parameters) {
  DeltaWriter writer(oldData, targetSize, parameters);
  for (size_t i = 0; i < ops.size(); ++i) {
    try {
      writer.Add(ops[i]);
    } catch (const DeltaWriteError& error) {
      throw DeltaWriteError("operation " + Text(static_cast<int64_t>(i)) + ": " + error.what());
    }
  }
  return std::move(writer).Finish();
}

EncodedDelta LiteralDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData) {
  std::vector<DeltaOp> ops;
  if (!newData.empty()) ops.push_back(LiteralOp{std::vector<uint8_t>(newData.begin(), newData.end()), {}});
  return EncodeDelta(ops, oldData, static_cast<int32_t>(newData.size()),
                     DeltaParameters{0, 255, false, false});
}

}  // namespace vemtra::builder
