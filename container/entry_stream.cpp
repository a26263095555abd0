#include "container/entry_stream.h"

#include "container/format.h"
#include "container/spool_file.h"
#include "core/path_rules.h"

namespace vemtra {
namespace {

Error ReadExcludeRange(PatchRun& run, format::ExcludeRange& range) {
  uint8_t bytes[4];
  VEMTRA_TRY(ReadSpool(run, bytes, 4));
  range.ExcludeStart = static_cast<int32_t>(format::LoadLE32(bytes));
  VEMTRA_TRY(ReadSpool(run, bytes, 4));
  range.ExcludeLength = static_cast<int32_t>(format::LoadLE32(bytes));
  return Error::Success();
}

Error ReadVariant(PatchRun& run, VariantSlot& slot, bool hasExcludeRanges, int64_t entryStreamEnd) {
  CurrentEntry& entry = run.Entry;
  if (run.DirectoryMode) {
    VEMTRA_TRY_ASSIGN(slot.VariantName, ReadName(run));
    if (slot.VariantName.empty()) slot.VariantName = entry.EntryName;
  } else {
    slot.VariantName.clear();
  }
  uint8_t record[format::SourceVariantSize];
  VEMTRA_TRY(ReadSpool(run, record, format::SourceVariantSize));
  slot.Record = format::LoadSourceVariant(record);
  if (slot.Record.SourceSize > format::MaxFormatSize) return MessageError(run, MessageId::PatchCorrupted);
  slot.Range = {};
  if (hasExcludeRanges) VEMTRA_TRY(ReadExcludeRange(run, slot.Range));

  platform::File& spool = run.SpoolFile.File;
  slot.VariantStreamStart = static_cast<int32_t>(spool.Tell());
  // The streams (and a transform block before them) must end before the trailer: a length past it is refused
  // here, before any stream is copied by it, and since the spool is shorter
  // than 2 GiB every length left is a signed 32-bit count. Unsigned, the
  // lengths only ever lead forward.
  int64_t streamsEnd = slot.VariantStreamStart;
  if (slot.Record.VariantFlags & format::ReferenceTransformFlag) {
    uint8_t block[format::TransformBlockHeaderSize];
    VEMTRA_TRY(ReadSpool(run, block, format::TransformBlockHeaderSize));
    if (!format::KnownTransform(block[0])) return MessageError(run, MessageId::PatchCorrupted);
    streamsEnd += format::TransformBlockHeaderSize + int64_t{format::LoadLE32(block + 1)};
  }
  for (const uint32_t length : slot.Record.StreamLength) streamsEnd += length;
  if (streamsEnd > entryStreamEnd) return MessageError(run, MessageId::PatchCorrupted);
  spool.Seek(streamsEnd);
  return Error::Success();
}

Error ReadPatchedFile(PatchRun& run) {
  CurrentEntry& entry = run.Entry;
  entry.EntryOutputPath = run.DestinationPath;

  uint8_t header[format::FileEntryHeaderSize];
  VEMTRA_TRY(ReadSpool(run, header, format::FileEntryHeaderSize));
  entry.NewCrc = format::LoadLE32(header + format::EntryNewCrcOffset);
  entry.NewSize = format::LoadLE32(header + format::EntryNewSizeOffset);
  entry.NewFileTime = format::LoadLE32(header + format::EntryNewFileTimeOffset);
  if (entry.NewSize > format::MaxFormatSize) return MessageError(run, MessageId::PatchCorrupted);
  const uint16_t variantCount = format::LoadLE16(header + format::EntryVariantCountOffset);
  // The variant table has MaxSourceVariants slots; a larger count is refused
  // before it is stored or any slot is written.
  if (variantCount > format::MaxSourceVariants) return MessageError(run, MessageId::PatchCorrupted);
  entry.VariantCount = variantCount;
  const uint8_t flags = header[format::EntryFlagsOffset];

  const bool hasExcludeRanges = flags & format::HasExcludeRangesFlag;
  entry.Range = {};
  if (hasExcludeRanges) VEMTRA_TRY(ReadExcludeRange(run, entry.Range));
  entry.OptionalFile = flags & format::OptionalFileFlag;

  if (run.DirectoryMode) {
    VEMTRA_TRY_ASSIGN(entry.EntryName, ReadName(run));
    entry.EntryOutputPath = JoinPath(run.DestinationPath, entry.EntryName, run.Style);
  } else {
    entry.EntryName = run.TargetPath;
  }
  const int64_t entryStreamEnd = run.SpoolFile.File.Size() - format::TrailerSize;
  for (int k = 0; k < entry.VariantCount; ++k)
    VEMTRA_TRY(ReadVariant(run, entry.Variants[k], hasExcludeRanges, entryStreamEnd));
  return Error::Success();
}

}  // namespace

Expected<uint8_t> ReadNextEntry(PatchRun& run) {
  uint8_t kind = format::PatchedFile;
  if (run.DirectoryMode) VEMTRA_TRY(ReadSpool(run, &kind, 1));

  switch (kind) {
    case format::PatchedFile: VEMTRA_TRY(ReadPatchedFile(run)); break;
    case format::EmbeddedFile: {
      VEMTRA_TRY_ASSIGN(run.Entry.EntryName, ReadName(run));
      run.Entry.EmbeddedOutputPath = JoinPath(run.DestinationPath, run.Entry.EntryName, run.Style);
      break;
    }
    case format::EndOfEntries: break;
    default: return MessageError(run, MessageId::PatchCorrupted);
  }
  return kind;
}

}  // namespace vemtra
