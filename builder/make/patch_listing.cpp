#include "builder/make/patch_listing.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>
#include <vector>

#include "builder/build_error.h"
#include "builder/make/creator_text.h"
#include "builder/make/json_writer.h"
#include "container/container_reader.h"
#include "container/entry_stream.h"
#include "container/spool_file.h"
#include "core/patch_run.h"
#include "engine/crc32.h"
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
  RaiseIfFailed(ReadSpool(run, text.data(), static_cast<int32_t>(text.size())));
  run.SpoolFile.File.Seek(entries);
  return text;
}

// What the creator text shows: its lines, and how many bytes follow the
// "#%" marker unseen.
struct ShownText {
  std::vector<std::string> Lines;
  size_t Hidden = 0;
};

ShownText ShownCreatorText(const std::vector<uint8_t>& stored) {
  size_t shown = stored.size();
  for (size_t i = 0; i + 1 < stored.size(); ++i)
    if (stored[i] == '#' && stored[i + 1] == '%') {
      shown = i;
      break;
    }
  ShownText result;
  result.Hidden = stored.size() - shown;
  std::string text = Utf8FromCp437(std::vector<uint8_t>(stored.begin(), stored.begin() + shown));
  if (!text.empty() && text.back() == '\n') text.pop_back();  // a last line end opens no line
  if (text.empty() && shown == 0) return result;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    result.Lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}

// A variant whose delta runs between transformed forms: its transform block.
struct CodeForm {
  const char* Form;     // "absolute" or "old-relative" references
  bool RelocationCode;  // the relocation tables coded
  uint32_t SideDataBytes;
};

struct VariantInfo {
  format::SourceVariant Record;
  std::optional<std::string> From;            // an old file of another name
  std::optional<format::ExcludeRange> Range;  // one of its own
  std::optional<CodeForm> Code;
};

struct EntryInfo {
  bool Embedded = false;
  std::optional<std::string> Name;  // none: the target file of a single-file patch
  int64_t Size = 0;
  uint32_t Crc = 0, Time = 0;
  bool Optional = false;
  std::optional<format::ExcludeRange> Range;
  std::vector<VariantInfo> Variants;
};

// Everything inspect shows.
struct Listing {
  std::string Path;
  int64_t FileSize = 0, ContainerSize = 0, StubSize = 0, SignatureSize = 0;
  bool DirectoryMode = false, Compressed = false, Utf8Names = false;
  int64_t PlainBodySize = 0;
  size_t CreatorTextSize = 0;
  ShownText CreatorText;
  std::string BackupFolder;
  bool HasRegistry = false;
  std::string RegistryKey, RegistryValue;
  std::vector<EntryInfo> Entries;
  size_t Patched = 0, EmbeddedCount = 0;
};

CodeForm CodeFormOf(PatchRun& run, const VariantSlot& slot) {
  platform::File& spool = run.SpoolFile.File;
  const int64_t at = spool.Tell();
  uint8_t block[format::TransformBlockHeaderSize];
  spool.Seek(slot.VariantStreamStart);
  RaiseIfFailed(ReadSpool(run, block, format::TransformBlockHeaderSize));
  spool.Seek(at);
  return {format::PairsTargets(block[0]) ? "old-relative" : "absolute", format::CodesRelocations(block[0]),
          format::LoadLE32(block + 1)};
}

EntryInfo PatchedInfo(PatchRun& run) {
  const CurrentEntry& entry = run.Entry;
  EntryInfo info;
  if (run.DirectoryMode) info.Name = entry.EntryName;
  info.Size = entry.NewSize;
  info.Crc = entry.NewCrc;
  info.Time = entry.NewFileTime;
  info.Optional = entry.OptionalFile;
  if (entry.Range.ExcludeLength != 0) info.Range = entry.Range;
  for (int k = 0; k < entry.VariantCount; ++k) {
    const VariantSlot& slot = entry.Variants[k];
    VariantInfo variant{slot.Record, {}, {}, {}};
    if (run.DirectoryMode && slot.VariantName != entry.EntryName) variant.From = slot.VariantName;
    if (slot.Range.ExcludeLength != 0 && !(slot.Range == entry.Range)) variant.Range = slot.Range;
    if (slot.Record.VariantFlags & format::ReferenceTransformFlag) variant.Code = CodeFormOf(run, slot);
    info.Variants.push_back(std::move(variant));
  }
  return info;
}

EntryInfo EmbeddedInfo(PatchRun& run) {
  uint8_t header[format::EmbeddedFileHeaderSize];
  RaiseIfFailed(ReadSpool(run, header, sizeof header));
  const auto length = static_cast<int32_t>(format::LoadLE32(header));
  uint32_t crc = CrcStartValue;
  std::vector<uint8_t> piece(BlockPieceSize);
  for (int32_t left = std::max(length, 0); left > 0;) {
    const int32_t count = std::min(left, BlockPieceSize);
    RaiseIfFailed(ReadSpool(run, piece.data(), count));
    crc = CrcUpdate(piece.data(), count, crc);
    left -= count;
  }
  EntryInfo info;
  info.Embedded = true;
  info.Name = run.Entry.EntryName;
  info.Size = length;
  info.Crc = crc;
  info.Time = format::LoadLE32(header + 4);
  return info;
}

Listing ReadListing(const std::string& path) {
  PatchRun run;
  run.ContainerPath = path;
  GetTempFolder(run);
  RaiseIfFailed(OpenContainer(run));
  Listing listing;
  listing.Path = path;
  int64_t containerStart = 0;
  const std::vector<uint8_t> creatorText = StoredCreatorText(run, containerStart);
  listing.FileSize = run.ContainerFile.Size();
  listing.ContainerSize = run.ContainerEnd - containerStart;
  listing.StubSize = containerStart;
  listing.SignatureSize = listing.FileSize - run.ContainerEnd;
  listing.DirectoryMode = run.DirectoryMode;
  listing.Compressed = (run.HeaderFlags & format::InternalCompressionFlag) != 0;
  listing.Utf8Names = (run.HeaderFlags & format::Utf8NamesFlag) != 0;
  if (listing.Compressed) listing.PlainBodySize = run.SpoolFile.File.Size() - format::TrailerSize;
  listing.CreatorTextSize = creatorText.size();
  listing.CreatorText = ShownCreatorText(creatorText);
  listing.BackupFolder = run.BackupFolderName;
  listing.HasRegistry = (run.HeaderFlags & format::HasRegistryLocationFlag) != 0;
  listing.RegistryKey = run.RegistryKeyPath;
  listing.RegistryValue = run.RegistryValueName;
  while (true) {
    const uint8_t kind = ValueOrRaise(ReadNextEntry(run));
    if (kind == format::EndOfEntries) break;
    if (kind == format::PatchedFile) {
      listing.Entries.push_back(PatchedInfo(run));
      ++listing.Patched;
    } else {
      listing.Entries.push_back(EmbeddedInfo(run));
      ++listing.EmbeddedCount;
    }
    if (!run.DirectoryMode) break;
  }
  return listing;
}

// The registry value's name as the registry editor shows it: the empty name is the key's default value.
std::string ValueText(const std::string& name) { return name.empty() ? "(default)" : "\"" + name + "\""; }

uint64_t StreamTotal(const format::SourceVariant& v) {
  return std::accumulate(v.StreamLength.begin(), v.StreamLength.end(), uint64_t{0});
}

// --- As text ---

void PrintEntry(const EntryInfo& entry, std::ostream& out) {
  const std::string name = entry.Name ? *entry.Name : std::string("(the target file)");
  if (entry.Embedded) {
    out << "embedded \"" << name << "\": size " << entry.Size << ", crc " << Hex(entry.Crc) << ", time "
        << DosTimeText(entry.Time) << "\n";
    return;
  }
  out << "patched \"" << name << "\": size " << entry.Size << ", crc " << Hex(entry.Crc) << ", time "
      << DosTimeText(entry.Time);
  if (entry.Optional) out << ", optional";
  if (entry.Range) out << ", exclude " << RangeText(*entry.Range);
  if (entry.Variants.empty()) {
    out << ", no variant (passes where the file already is this one)\n";
    return;
  }
  out << ", " << entry.Variants.size() << (entry.Variants.size() == 1 ? " variant\n" : " variants\n");
  for (size_t k = 0; k < entry.Variants.size(); ++k) {
    const format::SourceVariant& v = entry.Variants[k].Record;
    out << "  variant " << k + 1 << ": size " << v.SourceSize << ", crc " << Hex(v.SourceCrc) << ", streams";
    for (const uint32_t length : v.StreamLength) out << " " << length;
    out << " (" << StreamTotal(v) << " bytes), tail period " << v.TailPeriod << ", piece size "
        << int{v.LiteralPieceSize};
    if (v.VariantFlags & format::WideValuesFlag) out << ", wide values";
    if (v.VariantFlags & format::RawTailsFlag) out << ", raw tails";
    if (const auto& code = entry.Variants[k].Code)
      out << ", patched as code (" << code->Form << " references, "
          << (code->RelocationCode ? "relocation code, " : "") << code->SideDataBytes
          << " bytes of side data)";
    if (entry.Variants[k].From) out << ", from \"" << *entry.Variants[k].From << "\"";
    if (entry.Variants[k].Range) out << ", exclude " << RangeText(*entry.Variants[k].Range);
    out << "\n";
  }
}

void PrintText(const Listing& l, std::ostream& out) {
  out << "file: " << l.Path << " (" << l.FileSize << " bytes)\n";
  out << "container: " << l.ContainerSize << " bytes";
  if (l.StubSize > 0) out << ", appended to " << l.StubSize << " bytes (a self-applying patch)";
  out << "\n";
  if (l.SignatureSize > 0)
    out << "signed: " << l.SignatureSize << " bytes of signature follow the container\n";
  out << "mode: " << (l.DirectoryMode ? "directory" : "single file") << "\n";
  if (l.Compressed) {
    out << "body: compressed (.xz), " << l.PlainBodySize << " bytes plain\n";
  } else {
    out << "body: plain\n";
  }
  if (l.Utf8Names) out << "names: UTF-8\n";
  out << "creator text: " << l.CreatorTextSize << " bytes\n";
  for (const std::string& line : l.CreatorText.Lines) out << "  | " << line << "\n";
  if (l.CreatorText.Hidden > 0)
    out << "  (" << l.CreatorText.Hidden << " more bytes after the \"#%\" marker are not shown)\n";
  out << "backup folder: \"" << l.BackupFolder << "\"\n";
  if (l.HasRegistry) {
    out << "registry location: HKEY_LOCAL_MACHINE\\" << l.RegistryKey << ", value "
        << ValueText(l.RegistryValue) << "\n";
  } else {
    out << "registry location: none\n";
  }
  for (const EntryInfo& entry : l.Entries) PrintEntry(entry, out);
  out << "entries: " << l.Entries.size() << " (" << l.Patched << " patched, " << l.EmbeddedCount
      << " embedded)\n";
  out << "files of the target that no entry names are left as they are: a patch cannot delete\n";
}

// --- As JSON ---

void JsonRange(JsonWriter& json, const std::optional<format::ExcludeRange>& range) {
  json.Key("exclude");
  if (!range) {
    json.Null();
    return;
  }
  json.BeginObject();
  json.Key("start");
  json.Number(range->ExcludeStart);
  json.Key("length");
  json.Number(range->ExcludeLength);
  json.EndObject();
}

void JsonEntry(JsonWriter& json, const EntryInfo& entry) {
  json.BeginObject();
  json.Key("kind");
  json.String(entry.Embedded ? "embedded" : "patched");
  json.Key("name");
  if (entry.Name) {
    json.String(*entry.Name);
  } else {
    json.Null();
  }
  json.Key("size");
  json.Number(entry.Size);
  json.Key("crc");
  json.String(Hex(entry.Crc));
  json.Key("time");
  json.String(DosTimeText(entry.Time));
  if (!entry.Embedded) {
    json.Key("optional");
    json.Bool(entry.Optional);
    JsonRange(json, entry.Range);
    json.Key("variants");
    json.BeginArray();
    for (const VariantInfo& variant : entry.Variants) {
      const format::SourceVariant& v = variant.Record;
      json.BeginObject();
      json.Key("size");
      json.Number(v.SourceSize);
      json.Key("crc");
      json.String(Hex(v.SourceCrc));
      json.Key("streams");
      json.BeginArray();
      for (const uint32_t length : v.StreamLength) json.Number(length);
      json.EndArray();
      json.Key("streamBytes");
      json.Number(static_cast<int64_t>(StreamTotal(v)));
      json.Key("tailPeriod");
      json.Number(v.TailPeriod);
      json.Key("pieceSize");
      json.Number(v.LiteralPieceSize);
      json.Key("wideValues");
      json.Bool((v.VariantFlags & format::WideValuesFlag) != 0);
      json.Key("rawTails");
      json.Bool((v.VariantFlags & format::RawTailsFlag) != 0);
      json.Key("code");
      if (variant.Code) {
        json.BeginObject();
        json.Key("references");
        json.String(variant.Code->Form);
        json.Key("relocationCode");
        json.Bool(variant.Code->RelocationCode);
        json.Key("sideDataBytes");
        json.Number(variant.Code->SideDataBytes);
        json.EndObject();
      } else {
        json.Null();
      }
      json.Key("from");
      if (variant.From) {
        json.String(*variant.From);
      } else {
        json.Null();
      }
      JsonRange(json, variant.Range);
      json.EndObject();
    }
    json.EndArray();
  }
  json.EndObject();
}

void PrintJson(const Listing& l, std::ostream& out) {
  JsonWriter json(out);
  json.BeginObject();
  json.Key("file");
  json.String(l.Path);
  json.Key("fileSize");
  json.Number(l.FileSize);
  json.Key("containerSize");
  json.Number(l.ContainerSize);
  json.Key("stubSize");  // 0: a plain patch file
  json.Number(l.StubSize);
  json.Key("signatureSize");
  json.Number(l.SignatureSize);
  json.Key("mode");
  json.String(l.DirectoryMode ? "directory" : "single file");
  json.Key("body");
  json.BeginObject();
  json.Key("compressed");
  json.Bool(l.Compressed);
  json.Key("plainSize");
  if (l.Compressed) {
    json.Number(l.PlainBodySize);
  } else {
    json.Null();
  }
  json.EndObject();
  json.Key("utf8Names");
  json.Bool(l.Utf8Names);
  json.Key("creatorText");
  json.BeginObject();
  json.Key("size");
  json.Number(static_cast<int64_t>(l.CreatorTextSize));
  json.Key("lines");
  json.BeginArray();
  for (const std::string& line : l.CreatorText.Lines) json.String(line);
  json.EndArray();
  json.Key("hiddenBytes");
  json.Number(static_cast<int64_t>(l.CreatorText.Hidden));
  json.EndObject();
  json.Key("backupFolder");
  json.String(l.BackupFolder);
  json.Key("registry");
  if (l.HasRegistry) {
    json.BeginObject();
    json.Key("key");
    json.String("HKEY_LOCAL_MACHINE\\" + l.RegistryKey);
    json.Key("value");
    json.String(l.RegistryValue);
    json.Key("defaultValue");
    json.Bool(l.RegistryValue.empty());
    json.EndObject();
  } else {
    json.Null();
  }
  json.Key("entries");
  json.BeginArray();
  for (const EntryInfo& entry : l.Entries) JsonEntry(json, entry);
  json.EndArray();
  json.Key("patched");
  json.Number(static_cast<int64_t>(l.Patched));
  json.Key("embedded");
  json.Number(static_cast<int64_t>(l.EmbeddedCount));
  json.EndObject();
  out << "\n";
}

}  // namespace

void InspectContainer(const std::string& path, std::ostream& out, bool asJson) {
  const Listing listing = ReadListing(path);
  if (asJson) {
    PrintJson(listing, out);
  } else {
    PrintText(listing, out);
  }
}

}  // namespace vemtra::builder
