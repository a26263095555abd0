#include "builder/make/patch_listing.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "builder/build_error.h"
#include "builder/make/creator_text.h"
#include "container/container_reader.h"
#include "container/entry_stream.h"
#include "container/spool_file.h"
#include "core/patch_run.h"
#include "engine/crc32.h"
#include "messages/errors.h"
#include "platform/dos_time.h"

namespace vemtra::builder {
namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string DosTimeText(uint32_t value) {
  const auto fields = platform::DecodeDosDateTime(value);
  if (!fields) return "invalid (" + Hex(value) + ")";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", fields->year, fields->month, fields->day,
                fields->hour, fields->minute, fields->second);
  return text;
}

std::string RangeText(const format::ExcludeRange& range) {
  return std::to_string(range.ExcludeStart) + "+" + std::to_string(range.ExcludeLength);
}

// The creator text as stored (OpenContainer keeps only the form converted
// for display), from the start of the spool, which holds the plain body; the
// reader has checked the layout by then, and found where the container ends.
// Leaves the spool where it was.
std::vector<uint8_t> StoredCreatorText(PatchRun& run, int64_t& containerStart) {
  platform::File& file = run.ContainerFile;
  std::vector<uint8_t> text;
  uint8_t trailer[format::TrailerSize], header[format::HeaderSize];
  file.Seek(run.ContainerEnd - format::TrailerSize);
  file.Read(trailer, sizeof trailer);
  containerStart = run.ContainerEnd - format::LoadLE32(trailer + format::TrailerLengthOffset);
  file.Seek(containerStart);
  file.Read(header, sizeof header);
  if (file.TakeError() != 0) RaiseBadInput("cannot read \"" + run.ContainerPath + "\"");
  text.resize(format::LoadLE16(header + format::HeaderCreatorLengthOffset));
  const int64_t entries = run.SpoolFile.File.Tell();
  run.SpoolFile.File.Seek(0);
  ReadSpool(run, text.data(), static_cast<int32_t>(text.size()));
  run.SpoolFile.File.Seek(entries);
  return text;
}

void ListCreatorText(const std::vector<uint8_t>& stored, std::ostream& out) {
  // "#%" ends the part the applier shows.
  size_t shown = stored.size();
  for (size_t i = 0; i + 1 < stored.size(); ++i)
    if (stored[i] == '#' && stored[i + 1] == '%') {
      shown = i;
      break;
    }
  out << "creator text: " << stored.size() << " bytes\n";
  std::string text = Utf8FromCp437(std::vector<uint8_t>(stored.begin(), stored.begin() + shown));
  if (!text.empty() && text.back() == '\n') text.pop_back();  // a last line end opens no line
  if (!text.empty() || shown > 0) {
    size_t start = 0;
    while (true) {
      const size_t end = text.find('\n', start);
      out << "  | " << text.substr(start, end - start) << "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  if (shown < stored.size())
    out << "  (" << stored.size() - shown << " more bytes after the \"#%\" marker are not shown)\n";
}

// The form of a variant between transformed forms, from its transform block.
std::string TransformText(PatchRun& run, const VariantSlot& slot) {
  platform::File& spool = run.SpoolFile.File;
  const int64_t at = spool.Tell();
  uint8_t block[format::TransformBlockHeaderSize];
  spool.Seek(slot.VariantStreamStart);
  ReadSpool(run, block, format::TransformBlockHeaderSize);
  spool.Seek(at);
  const char* const form = block[0] == format::AbsoluteReferences ? "absolute" : "old-relative";
  return std::string(", patched as code (") + form + " references, " +
         std::to_string(format::LoadLE32(block + 1)) + " bytes of side data)";
}

void ListPatched(PatchRun& run, std::ostream& out) {
  const CurrentEntry& entry = run.Entry;
  out << "patched \"" << (run.DirectoryMode ? entry.EntryName : std::string("(the target file)"))
      << "\": size " << entry.NewSize << ", crc " << Hex(entry.NewCrc) << ", time "
      << DosTimeText(entry.NewFileTime);
  if (entry.OptionalFile) out << ", optional";
  if (entry.Range.ExcludeLength != 0) out << ", exclude " << RangeText(entry.Range);
  if (entry.VariantCount == 0) {
    out << ", no variant (passes where the file already is this one)\n";
    return;
  }
  out << ", " << entry.VariantCount << (entry.VariantCount == 1 ? " variant\n" : " variants\n");
  for (int k = 0; k < entry.VariantCount; ++k) {
    const VariantSlot& slot = entry.Variants[k];
    const format::SourceVariant& v = slot.Record;
    const uint64_t total = std::accumulate(v.StreamLength.begin(), v.StreamLength.end(), uint64_t{0});
    out << "  variant " << k + 1 << ": size " << v.SourceSize << ", crc " << Hex(v.SourceCrc) << ", streams";
    for (const uint32_t length : v.StreamLength) out << " " << length;
    out << " (" << total << " bytes), tail period " << v.TailPeriod << ", piece size "
        << int{v.LiteralPieceSize};
    if (v.VariantFlags & format::WideValuesFlag) out << ", wide values";
    if (v.VariantFlags & format::RawTailsFlag) out << ", raw tails";
    if (v.VariantFlags & format::ReferenceTransformFlag) out << TransformText(run, slot);
    if (run.DirectoryMode && slot.VariantName != entry.EntryName)
      out << ", from \"" << slot.VariantName << "\"";
    if (slot.Range.ExcludeLength != 0 && !(slot.Range == entry.Range))
      out << ", exclude " << RangeText(slot.Range);
    out << "\n";
  }
}

void ListEmbedded(PatchRun& run, std::ostream& out) {
  uint8_t header[format::EmbeddedFileHeaderSize];
  ReadSpool(run, header, sizeof header);
  const auto length = static_cast<int32_t>(format::LoadLE32(header));
  const uint32_t time = format::LoadLE32(header + 4);
  uint32_t crc = CrcStartValue;
  std::vector<uint8_t> piece(BlockPieceSize);
  for (int32_t left = std::max(length, 0); left > 0;) {
    const int32_t count = std::min(left, BlockPieceSize);
    ReadSpool(run, piece.data(), count);
    crc = CrcUpdate(piece.data(), count, crc);
    left -= count;
  }
  out << "embedded \"" << run.Entry.EntryName << "\": size " << length << ", crc " << Hex(crc) << ", time "
      << DosTimeText(time) << "\n";
}

}  // namespace

void InspectContainer(const std::string& path, std::ostream& out) {
  PatchRun run;
  run.ContainerPath = path;
  GetTempFolder(run);
  OpenContainer(run);
  int64_t containerStart = 0;
  const std::vector<uint8_t> creatorText = StoredCreatorText(run, containerStart);
  const int64_t fileSize = run.ContainerFile.Size();

  out << "file: " << path << " (" << fileSize << " bytes)\n";
  out << "container: " << run.ContainerEnd - containerStart << " bytes";
  if (containerStart > 0) out << ", appended to " << containerStart << " bytes (a self-applying patch)";
  out << "\n";
  if (run.ContainerEnd < fileSize)
    out << "signed: " << fileSize - run.ContainerEnd << " bytes of signature follow the container\n";
  out << "mode: " << (run.DirectoryMode ? "directory" : "single file") << "\n";
  if (run.HeaderFlags & format::InternalCompressionFlag) {
    out << "body: compressed (.xz), " << run.SpoolFile.File.Size() - format::TrailerSize << " bytes plain\n";
  } else {
    out << "body: plain\n";
  }
  ListCreatorText(creatorText, out);
  out << "backup folder: \"" << run.BackupFolderName << "\"\n";
  if (run.HeaderFlags & format::HasRegistryLocationFlag) {
    out << "registry location: HKEY_LOCAL_MACHINE\\" << run.RegistryKeyPath << ", value \""
        << run.RegistryValueName << "\"\n";
  } else {
    out << "registry location: none\n";
  }

  size_t patched = 0, embedded = 0;
  while (true) {
    const uint8_t kind = ReadNextEntry(run);
    if (kind == format::EndOfEntries) break;
    if (kind == format::PatchedFile) {
      ListPatched(run, out);
      ++patched;
    } else {
      ListEmbedded(run, out);
      ++embedded;
    }
    if (!run.DirectoryMode) break;
  }
  out << "entries: " << patched + embedded << " (" << patched << " patched, " << embedded << " embedded)\n";
  out << "files of the target that no entry names are left as they are: a patch cannot delete\n";
}

}  // namespace vemtra::builder
