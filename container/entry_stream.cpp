#include "container/entry_stream.h"

#include "container/format.h"
#include "container/spool_file.h"
#include "core/path_rules.h"
#include "messages/errors.h"

namespace vemtra {
namespace {

format::ExcludeRange ReadExcludeRange(PatchRun& run) {
  uint8_t bytes[4];
  format::ExcludeRange range;
  ReadSpool(run, bytes, 4);
  range.ExcludeStart = static_cast<int32_t>(format::LoadLE32(bytes));
  ReadSpool(run, bytes, 4);
  range.ExcludeLength = static_cast<int32_t>(format::LoadLE32(bytes));
  return range;
}

void ReadVariant(PatchRun& run, VariantSlot& slot, bool hasExcludeRanges, int64_t entryStreamEnd) {
  CurrentEntry& entry = run.Entry;
  if (run.DirectoryMode) {
    slot.VariantName = ReadName(run);
    if (slot.VariantName.empty()) slot.VariantName = entry.EntryName;
  } else {
    slot.VariantName.clear();
  }
  uint8_t record[format::SourceVariantSize];
  ReadSpool(run, record, format::SourceVariantSize);
  slot.Record = format::LoadSourceVariant(record);
  if (slot.Record.SourceSize > format::MaxFormatSize) RaiseMessage(run, MessageId::PatchCorrupted);
  slot.Range = hasExcludeRanges ? ReadExcludeRange(run) : format::ExcludeRange{};

  platform::File& spool = run.SpoolFile.File;
  slot.VariantStreamStart = static_cast<int32_t>(spool.Tell());
  // The streams (and a transform block before them) must end before the trailer: a length past it is refused
  // here, before any stream is copied by it, and since the spool is shorter
  // than 2 GiB every length left is a signed 32-bit count. Unsigned, the
  // lengths only ever lead forward.
  int64_t streamsEnd = slot.VariantStreamStart;
  if (slot.Record.VariantFlags & format::ReferenceTransformFlag) {
    uint8_t block[format::TransformBlockHeaderSize];
    ReadSpool(run, block, format::TransformBlockHeaderSize);
    if (block[0] != format::AbsoluteReferences && block[0] != format::OldRelativeReferences)
      RaiseMessage(run, MessageId::PatchCorrupted);
    streamsEnd += format::TransformBlockHeaderSize + int64_t{format::LoadLE32(block + 1)};
  }
  for (const uint32_t length : slot.Record.StreamLength) streamsEnd += length;
  if (streamsEnd > entryStreamEnd) RaiseMessage(run, MessageId::PatchCorrupted);
  spool.Seek(streamsEnd);
}

void ReadPatchedFile(PatchRun& run) {
  CurrentEntry& entry = run.Entry;
  entry.EntryOutputPath = run.DestinationPath;

  uint8_t header[format::FileEntryHeaderSize];
  ReadSpool(run, header, format::FileEntryHeaderSize);
  entry.NewCrc = format::LoadLE32(header + format::EntryNewCrcOffset);
  entry.NewSize = format::LoadLE32(header + format::EntryNewSizeOffset);
  entry.NewFileTime = format::LoadLE32(header + format::EntryNewFileTimeOffset);
  if (entry.NewSize > format::MaxFormatSize) RaiseMessage(run, MessageId::PatchCorrupted);
  const uint16_t variantCount = format::LoadLE16(header + format::EntryVariantCountOffset);
  // The variant table has MaxSourceVariants slots; a larger count is refused
  // before it is stored or any slot is written.
  if (variantCount > format::MaxSourceVariants) RaiseMessage(run, MessageId::PatchCorrupted);
  entry.VariantCount = variantCount;
  const uint8_t flags = header[format::EntryFlagsOffset];

  const bool hasExcludeRanges = flags & format::HasExcludeRangesFlag;
  entry.Range = hasExcludeRanges ? ReadExcludeRange(run) : format::ExcludeRange{};
  entry.OptionalFile = flags & format::OptionalFileFlag;

  if (run.DirectoryMode) {
    entry.EntryName = ReadName(run);
    entry.EntryOutputPath = JoinPath(run.DestinationPath, entry.EntryName, run.Style);
  } else {
    entry.EntryName = run.TargetPath;
  }
  const int64_t entryStreamEnd = run.SpoolFile.File.Size() - format::TrailerSize;
  for (int k = 0; k < entry.VariantCount; ++k)
    ReadVariant(run, entry.Variants[k], hasExcludeRanges, entryStreamEnd);
}

}  // namespace

uint8_t ReadNextEntry(PatchRun& run) {
  uint8_t kind = format::PatchedFile;
  if (run.DirectoryMode) ReadSpool(run, &kind, 1);

  switch (kind) {
    case format::PatchedFile: ReadPatchedFile(run); break;
    case format::EmbeddedFile:
      run.Entry.EntryName = ReadName(run);
      run.Entry.EmbeddedOutputPath = JoinPath(run.DestinationPath, run.Entry.EntryName, run.Style);
      break;
    case format::EndOfEntries: break;
    default: RaiseMessage(run, MessageId::PatchCorrupted);
  }
  return kind;
}

}  // namespace vemtra
