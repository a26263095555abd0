// The container writer: the exact inverse of the applier's container reader
// and entry stream. A ContainerSpec says what the container holds; the
// writer lays it out, fills every length, count and flag from the contents,
// and lets any of those fields be overridden so that tests can write damaged
// containers field by field.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "container/format.h"

namespace vemtra::builder {

using Bytes = std::vector<uint8_t>;
// The five delta streams of a variant in format::StreamIndex order.
using DeltaStreams = std::array<Bytes, format::StreamCount>;

struct VariantSpec {
  // Directory mode only; empty stands for the entry's own name.
  std::string Name;
  // SourceCrc, SourceSize and the decoding parameters; StreamLength is filled
  // from Streams unless overridden below.
  format::SourceVariant Record;
  format::ExcludeRange Range;  // written when the entry has exclude ranges
  DeltaStreams Streams;

  // Written in place of the length of Streams[j] (the streams themselves are
  // written as they are).
  std::array<std::optional<uint32_t>, format::StreamCount> StreamLengthOverride;

  // A delta between transformed forms (container/format.h): the transform
  // block is written before the streams and the record's flag set.
  uint8_t TransformKind = format::NoTransform;
  Bytes SideData;
  std::optional<uint32_t> SideDataLengthOverride;  // in place of SideData.size()
};

struct PatchedEntrySpec {
  std::string Name;  // directory mode only
  uint32_t NewCrc = 0;
  uint32_t NewSize = 0;
  uint32_t NewFileTime = 0;  // MS-DOS date << 16 | time
  bool OptionalFile = false;
  // Writes the entry's range and every variant's range.
  bool HasExcludeRanges = false;
  format::ExcludeRange Range;
  std::vector<VariantSpec> Variants;  // oldest first

  std::optional<uint16_t> VariantCountOverride;  // in place of Variants.size()
  std::optional<uint8_t> EntryFlagsOverride;     // in place of the flags above
};

struct EmbeddedEntrySpec {
  EmbeddedEntrySpec() = default;
  EmbeddedEntrySpec(std::string name, uint32_t fileTime, Bytes content)
      : Name(std::move(name)), FileTime(fileTime), Content(std::move(content)) {}

  std::string Name;
  uint32_t FileTime = 0;  // MS-DOS date << 16 | time
  Bytes Content;

  std::optional<uint32_t> LengthOverride;  // in place of Content.size()
};

// Bytes written as they are where an entry would stand (a bad kind byte, an
// entry cut short).
struct RawEntrySpec {
  Bytes Raw;
};

using EntrySpec = std::variant<PatchedEntrySpec, EmbeddedEntrySpec, RawEntrySpec>;

// Fields written in place of the ones the writer derives.
struct ContainerOverrides {
  std::optional<uint32_t> HeaderMagic;
  std::optional<uint32_t> TrailerMagic;
  std::optional<uint32_t> ContainerLength;
  std::optional<uint8_t> HeaderFlags;
  std::optional<uint16_t> CreatorInfoLength;
  // Keeps only this many bytes of what follows the header (creator text,
  // strings, entries; the compressed stream of a compressed body); the
  // trailer still follows, and ContainerLength counts what is written.
  std::optional<size_t> BodyLength;
  bool OmitEndMarker = false;
};

struct ContainerSpec {
  // format::DirectoryPatchMode, or any other value for single-file mode.
  uint8_t PatchMode = format::DirectoryPatchMode;
  uint32_t Version = format::FormatVersion;
  // The body stored as one .xz stream (format.h), the header's flag set.
  bool InternalCompression = false;
  // Every name as UTF-8 with a u32 length (format.h), the header's flag set;
  // the names are written as they are either way.
  bool Utf8Names = false;
  std::array<uint8_t, format::HeaderReservedSize> Reserved{};
  // Code page 437 bytes, written as they are.
  Bytes CreatorText;
  std::string BackupFolderName;
  bool HasRegistryLocation = false;
  std::string RegistryKeyPath;
  std::string RegistryValueName;
  // Directory mode: written in order, each with its kind byte, then the end
  // marker. Single-file mode: patched entries without kind byte or names
  // (the applier reads exactly one); embedded entries are refused.
  std::vector<EntrySpec> Entries;
  ContainerOverrides Override;
};

// The whole container, header to trailer. Raises a BuildError of kind Input for
// what the format cannot hold: a classic string over 255 bytes (a UTF-8 name
// over format::MaxNameLength), a creator text over
// 65535 bytes, more than 65535 variants, an embedded entry in single-file
// mode.
Bytes WriteContainer(const ContainerSpec& layout);

// One entry as it stands in the entry stream of a container of the given
// mode and names' form (for fixtures that cut or splice entries).
Bytes WriteEntry(const EntrySpec& entry, bool directoryMode, bool utf8Names = false);

// The container as the file `path` (created or truncated). Both raise a
// BuildError of kind Input, too, when the file cannot be written.
void WriteContainerFile(const ContainerSpec& layout, const std::string& path);
// The container appended to the existing file `path` (an applier stub, say);
// the bytes already there stay in front of it.
void AppendContainerFile(const ContainerSpec& layout, const std::string& path);

}  // namespace vemtra::builder
