// The container format: the one home of its magic, version, layouts, flag
// bits and limits. The reader (container/, engine/) and the builder include
// it; integers are little-endian and are read and written with LoadLE/StoreLE
// only, never by casting buffers to structs.
//
// A container is the last ContainerLength bytes of a file:
//   PatchHeader (76) | creator text (CreatorInfoLength) | backup folder name
//   | [registry key path | registry value name] | entry stream | trailer (8)
// Strings are one length byte and up to 255 bytes (names in UTF-8, below:
// a u32 length and its bytes).
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vemtra::format {

inline constexpr uint32_t ContainerMagic = 0x3E7F8443;  // bytes 43 84 7F 3E
inline constexpr uint32_t FormatVersion = 190;

// Sizes, lengths and positions in the format are signed 32-bit values: the
// largest container, file, stream or spool position there can be. Fields
// stored as u32 are refused above it.
inline constexpr int64_t MaxFormatSize = INT32_MAX;

// PatchHeader, 76 bytes at the container's start.
inline constexpr int HeaderSize = 76;
inline constexpr int HeaderMagicOffset = 0;      // u32
inline constexpr int HeaderVersionOffset = 4;    // u32
inline constexpr int HeaderModeOffset = 8;       // u8: 2 = directory mode
inline constexpr int HeaderFlagsOffset = 9;      // u8
inline constexpr int HeaderReservedOffset = 10;  // 64 bytes, not interpreted
inline constexpr int HeaderReservedSize = 64;
inline constexpr int HeaderCreatorLengthOffset = 74;  // u16

inline constexpr uint8_t DirectoryPatchMode = 2;
inline constexpr uint8_t SingleFilePatchMode = 1;  // any value but 2 means single-file mode
inline constexpr uint8_t InternalCompressionFlag = 0x01;
inline constexpr uint8_t HasRegistryLocationFlag = 0x02;

// A compressed body. With InternalCompressionFlag set, everything between the
// header and the trailer (creator text, header strings, entry stream, end
// marker) is stored as exactly one .xz stream: LZMA2 as the only filter of
// every block, the CRC32 check, no stream padding, no length field of our
// own: what the container claims as its plain length is what the stream's
// index says, and every block must decode to the size the index gives it.
// The trailer follows it uncompressed, so the container is found and its
// length checked as for a plain one. The applier reads the stream's index
// first, then decodes the blocks into the spool and copies the trailer
// after them: the spool holds the plain body and the trailer, as for a
// plain one.
//   - A body that is no .xz stream, or one with another check, another
//     filter than LZMA2 alone (x86 or delta before it, say), other filter
//     options or a dictionary over MaxCompressionDictionary, is refused as
//     compression this version does not support.
//   - A stream that does not decode (bad checksum, cut short, bytes after its
//     end, an index that does not fit its blocks, a block that decodes to
//     another size than its index record), an index claiming a plain body
//     past MaxPlainBodySize, or a plain body with bytes between its entries'
//     end and the trailer is a damaged container.
//   - A plain body that the temp folder has no room for is refused before
//     anything is decoded, as a spool that cannot be written.
// The builder's dictionary is no larger than the plain body (but at least
// liblzma's smallest, 4 KiB) and at most MaxCompressionDictionary.
inline constexpr std::array<uint8_t, 6> XzStreamMagic = {0xFD, '7', 'z', 'X', 'Z', 0x00};
inline constexpr uint32_t MaxCompressionDictionary = 64u << 20;
inline constexpr uint32_t MinCompressionDictionary = 4096;
// The decoder's memory limit: the dictionary and the decoder's own state.
inline constexpr uint64_t DecoderMemoryLimit = MaxCompressionDictionary + (1u << 20);

// Names in UTF-8. With Utf8NamesFlag set, every name of the container (the
// backup folder's, the registry key path and value name, the entries' and
// their variants' names) is UTF-8 text, stored as a u32 length and that many
// bytes in place of the one-byte length of the classic strings, so that a
// name takes any length a path of the wide calls can have; without it a name
// is a classic string in the system's ANSI code page. A name that is no
// well-formed UTF-8, holds a control character (U+0000 to U+001F, U+007F to
// U+009F) or is longer than MaxNameLength is a damaged container. The
// builder sets the flag only where some name needs it (one beyond printable
// ASCII, or longer than a classic string), and only in compressed
// containers (the plain format stays the one other readers know), so that
// every other container keeps its classic bytes.
inline constexpr uint8_t Utf8NamesFlag = 0x04;
// The longest a name can be and still fit a path of the wide calls (32,767
// UTF-16 units, each of at most three bytes of UTF-8).
inline constexpr uint32_t MaxNameLength = 3 * 32767;
// The longest classic string.
inline constexpr size_t MaxShortStringLength = 255;

// The creator text holds at most this many bytes.
inline constexpr int MaxCreatorTextLength = 1000;

// ContainerTrailer, the last 8 bytes of the file.
inline constexpr int TrailerSize = 8;
inline constexpr int TrailerLengthOffset = 0;  // u32: the whole container, header to trailer
inline constexpr int TrailerMagicOffset = 4;   // u32

// The plain body, header and trailer excluded: spool positions stay signed 32-bit.
inline constexpr int64_t MaxPlainBodySize = MaxFormatSize - HeaderSize - TrailerSize;

// Entry stream.
enum EntryKind : uint8_t { EndOfEntries = 0, PatchedFile = 1, EmbeddedFile = 2 };

// FileEntryHeader, 16 bytes.
inline constexpr int FileEntryHeaderSize = 16;
inline constexpr int EntryNewCrcOffset = 0;         // u32
inline constexpr int EntryNewSizeOffset = 4;        // u32
inline constexpr int EntryNewFileTimeOffset = 8;    // u32, MS-DOS date << 16 | time, local
inline constexpr int EntryVariantCountOffset = 12;  // u16
inline constexpr int EntryFlagsOffset = 14;         // u8
inline constexpr uint8_t HasExcludeRangesFlag = 0x01;
inline constexpr uint8_t OptionalFileFlag = 0x02;

// ExcludeRange, 8 bytes: i32 start, i32 length (0: nothing left out).
inline constexpr int ExcludeRangeSize = 8;

// SourceVariant record, 32 bytes.
inline constexpr int SourceVariantSize = 32;
inline constexpr int VariantSourceCrcOffset = 0;      // u32
inline constexpr int VariantSourceSizeOffset = 4;     // u32
inline constexpr int VariantStreamLengthOffset = 8;   // 5 x u32
inline constexpr int VariantTailPeriodOffset = 28;    // u16
inline constexpr int VariantFlagsOffset = 30;         // u8
inline constexpr int VariantLiteralPieceOffset = 31;  // u8
inline constexpr uint8_t WideValuesFlag = 0x01;
inline constexpr uint8_t RawTailsFlag = 0x02;

// The executables' reference transform. A variant with ReferenceTransformFlag
// set has a transform block in front of its five streams:
//   u8 TransformKind | u32 side-data length | side data
// Its streams then run between transformed forms: they rebuild the new
// file's transformed form from the old file's transformed form, and the
// side data undoes the new file's transform. In a transformed form every
// reference of a PE file (engine/pe_references.h; a relative field counts
// where its target lies below the side data's Bound) holds a target in the
// place of its field: a relative field the target (an rva), an absolute one
// its value minus the image base (8 bytes for a DIR64 field), an rva field
// of the exception table its value. The old file's
// form holds its own targets; the new file's form holds each target t below
// the side data's Bound mapped to P(t), a one-to-one mapping of the targets
// below Bound onto themselves that takes each pair's new target to its old
// target and keeps the order of the targets that no pair names. So code
// that only moved has, transformed, the same bytes in both files. The
// applier finds the new file's references in its transformed form (relative
// fields whose stored target lies below Bound), toggles the exceptions
// (fields the scan of the transformed form takes and the new file has not,
// or the other way round: these are relative fields), and writes every
// field's target back in the program's form. The new file's checksum is
// checked as always. The builder writes transform blocks only in compressed
// containers (the plain format stays the one other readers know) and only
// for files of at most MaxTransformedFileSize, which the applier holds in
// memory.
//
// Side data, unsigned LEB128 values of at most 10 bytes each:
//   Bound
//   ExceptionCount, then the exceptions' file offsets, increasing: the first
//     as it is, each further one as its distance from the one before, less 1
//   The kinds that pair targets (PairsTargets) only: RunCount, then for each
//     run of pairs: Skip, Length - 1 and, zigzag coded, the change of its
//     Shift from the run before (from 0). The runs name the old targets, the
//     distinct targets below Bound of the old file's references in
//     increasing order: a run skips Skip of them after the run before (from
//     the first) and pairs the next Length, each old target t with the new
//     target t + Shift (modulo 2^32).
// A file holds at most ReferenceSlots(its size) references (each field takes
// 4 bytes or 8): ExceptionCount is at most ReferenceSlots(the new file's
// size), the last exception's 4 bytes lie within the new file, and RunCount
// is at most ReferenceSlots(the old file's size) (each run pairs at least one
// old target); the builder writes no transform whose exceptions would be
// more. Every target of a pair lies below Bound, the runs end within the old
// targets, no new target is named twice, and the side data ends with the
// last value; anything else is a damaged container.
//
// The relocation code. The kinds ...CodedRelocations are the kinds without
// it (the same side data) with one more step: in both transformed forms the
// base relocation table (the bytes its directory entry names, within one
// section) holds, instead of its blocks, the rvas of the fields that its
// HIGHLOW and DIR64 entries name, in the table's order, as unsigned LEB128
// values: the first rva plus 1, each further one its distance from the one
// before (modulo 2^32), then a 0; cut at the table's end, zeros after it.
// Where code and data only moved, most distances stay the same, while most
// of the table's blocks and entries change. The old file's table is coded
// after its references took their targets; the new file's is rebuilt before
// its references are found: a block for each 4 KiB page that holds a field,
// by increasing page, its entries the page's fields by increasing rva (type
// HIGHLOW in a PE32 file, DIR64 in a PE32+ file), one entry 0 after an odd
// count. The code must end (its 0) within the table, every rva lie below
// 2^32, and the blocks fill the table exactly; anything else is a damaged
// container. The builder codes a table only where this rebuilds it.
inline constexpr uint8_t ReferenceTransformFlag = 0x04;
enum TransformKind : uint8_t {
  NoTransform = 0,
  AbsoluteReferences = 1,
  OldRelativeReferences = 2,
  AbsoluteReferencesCodedRelocations = 3,     // AbsoluteReferences with the relocation code
  OldRelativeReferencesCodedRelocations = 4,  // OldRelativeReferences with the relocation code
};
inline constexpr bool KnownTransform(uint8_t kind) {
  return kind >= AbsoluteReferences && kind <= OldRelativeReferencesCodedRelocations;
}
// The kinds whose side data has runs of pairs.
inline constexpr bool PairsTargets(uint8_t kind) {
  return kind == OldRelativeReferences || kind == OldRelativeReferencesCodedRelocations;
}
inline constexpr bool CodesRelocations(uint8_t kind) {
  return kind == AbsoluteReferencesCodedRelocations || kind == OldRelativeReferencesCodedRelocations;
}
// AbsoluteReferences or OldRelativeReferences with the relocation code.
inline constexpr uint8_t WithCodedRelocations(uint8_t kind) { return static_cast<uint8_t>(kind + 2); }
inline constexpr int TransformBlockHeaderSize = 5;
inline constexpr int64_t MaxTransformedFileSize = 64 << 20;
inline constexpr uint64_t ReferenceSlots(uint64_t fileSize) { return fileSize / 4; }

// The variant table has this many slots; an entry with more is refused.
inline constexpr int MaxSourceVariants = 20;

// EmbeddedFileHeader, 8 bytes: i32 length, u32 MS-DOS date and time.
inline constexpr int EmbeddedFileHeaderSize = 8;

// The five delta streams of a variant, stored back to back in this order.
enum StreamIndex { ValueBytes = 0, ModeBits = 1, SignBits = 2, LiteralBytes = 3, TailBytes = 4 };
inline constexpr int StreamCount = 5;

// The delta's rules, which the rebuild follows and the encoder keeps to.
//
// A copy from the output (a source past the old file) is made in pieces of
// this size, each read after the one before was written: a copy whose
// distance is shorter repeats its bytes.
inline constexpr int32_t CopyPieceSize = 1000;
// A copy's tail, and a tail length, are at most this many bytes.
inline constexpr int32_t MaxTailLength = 255;
// The ValueLimit bounds every packed value: old size + target size with
// WideValues (32-bit, wrapping as the format's sizes do), else the larger.
inline constexpr int32_t DeltaValueLimit(int32_t oldSize, int32_t targetSize, bool wideValues) {
  if (wideValues)
    return static_cast<int32_t>(static_cast<uint32_t>(oldSize) + static_cast<uint32_t>(targetSize));
  return oldSize > targetSize ? oldSize : targetSize;
}
// The bytes (1 to 4) that a packed value may take under a ValueLimit: the
// readers compare it, signed, with 255, 65,535 and 16,777,215 before each
// extension bit.
inline constexpr int MaxValueWidth(int32_t valueLimit) {
  return valueLimit <= 0xFF ? 1 : valueLimit <= 0xFFFF ? 2 : valueLimit <= 0xFFFFFF ? 3 : 4;
}

struct ExcludeRange {
  int32_t ExcludeStart = 0;
  int32_t ExcludeLength = 0;
  bool operator==(const ExcludeRange&) const = default;
};

struct SourceVariant {
  uint32_t SourceCrc = 0;
  uint32_t SourceSize = 0;
  std::array<uint32_t, StreamCount> StreamLength{};
  uint16_t TailPeriod = 0;
  uint8_t VariantFlags = 0;
  uint8_t LiteralPieceSize = 0;
  bool operator==(const SourceVariant&) const = default;
};

inline uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void StoreLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline SourceVariant LoadSourceVariant(const uint8_t* p) {
  SourceVariant v;
  v.SourceCrc = LoadLE32(p + VariantSourceCrcOffset);
  v.SourceSize = LoadLE32(p + VariantSourceSizeOffset);
  for (int j = 0; j < StreamCount; ++j) v.StreamLength[j] = LoadLE32(p + VariantStreamLengthOffset + 4 * j);
  v.TailPeriod = LoadLE16(p + VariantTailPeriodOffset);
  v.VariantFlags = p[VariantFlagsOffset];
  v.LiteralPieceSize = p[VariantLiteralPieceOffset];
  return v;
}

inline void StoreSourceVariant(uint8_t* p, const SourceVariant& v) {
  StoreLE32(p + VariantSourceCrcOffset, v.SourceCrc);
  StoreLE32(p + VariantSourceSizeOffset, v.SourceSize);
  for (int j = 0; j < StreamCount; ++j) StoreLE32(p + VariantStreamLengthOffset + 4 * j, v.StreamLength[j]);
  StoreLE16(p + VariantTailPeriodOffset, v.TailPeriod);
  p[VariantFlagsOffset] = v.VariantFlags;
  p[VariantLiteralPieceOffset] = v.LiteralPieceSize;
}

}  // namespace vemtra::format
