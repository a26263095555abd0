#include "builder/container_writer.h"

#include <algorithm>
#include <limits>

#include "builder/body_compressor.h"
#include "builder/build_error.h"
#include "platform/file.h"

namespace vemtra::builder {
namespace {

class ByteWriter {
 public:
  explicit ByteWriter(Bytes& out, bool utf8Names = false) : out_(out), utf8Names_(utf8Names) {}

  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) {
    uint8_t b[2];
    format::StoreLE16(b, v);
    Raw(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    format::StoreLE32(b, v);
    Raw(b, 4);
  }
  void Raw(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  void Raw(const Bytes& bytes) { Raw(bytes.data(), bytes.size()); }
  // A name as the container's names are stored (format.h).
  void Name(const std::string& s) {
    if (utf8Names_) {
      if (s.size() > format::MaxNameLength) RaiseBadInput("Container writer: name longer than MaxNameLength");
      U32(static_cast<uint32_t>(s.size()));
    } else {
      if (s.size() > format::MaxShortStringLength)
        RaiseBadInput("Container writer: string longer than 255 bytes: " + s);
      U8(static_cast<uint8_t>(s.size()));
    }
    Raw(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  void Range(const format::ExcludeRange& r) {
    U32(static_cast<uint32_t>(r.ExcludeStart));
    U32(static_cast<uint32_t>(r.ExcludeLength));
  }
  void Variant(const format::SourceVariant& v) {
    uint8_t b[format::SourceVariantSize];
    format::StoreSourceVariant(b, v);
    Raw(b, sizeof b);
  }

 private:
  Bytes& out_;
  const bool utf8Names_;
};

void WriteVariant(ByteWriter& w, const VariantSpec& variant, bool directoryMode, bool hasExcludeRanges) {
  if (directoryMode) w.Name(variant.Name);
  format::SourceVariant record = variant.Record;
  for (int j = 0; j < format::StreamCount; ++j) {
    record.StreamLength[j] =
        variant.StreamLengthOverride[j].value_or(static_cast<uint32_t>(variant.Streams[j].size()));
  }
  if (variant.TransformKind != format::NoTransform) record.VariantFlags |= format::ReferenceTransformFlag;
  w.Variant(record);
  if (hasExcludeRanges) w.Range(variant.Range);
  if (variant.TransformKind != format::NoTransform) {
    w.U8(variant.TransformKind);
    w.U32(variant.SideDataLengthOverride.value_or(static_cast<uint32_t>(variant.SideData.size())));
    w.Raw(variant.SideData);
  }
  for (const Bytes& stream : variant.Streams) w.Raw(stream);
}

void WritePatchedEntry(ByteWriter& w, const PatchedEntrySpec& entry, bool directoryMode) {
  if (entry.Variants.size() > std::numeric_limits<uint16_t>::max()) {
    RaiseBadInput("Container writer: more than 65535 variants in \"" + entry.Name + "\"");
  }
  if (directoryMode) w.U8(format::PatchedFile);
  w.U32(entry.NewCrc);
  w.U32(entry.NewSize);
  w.U32(entry.NewFileTime);
  w.U16(entry.VariantCountOverride.value_or(static_cast<uint16_t>(entry.Variants.size())));
  const uint8_t flags = static_cast<uint8_t>((entry.HasExcludeRanges ? format::HasExcludeRangesFlag : 0) |
                                             (entry.OptionalFile ? format::OptionalFileFlag : 0));
  w.U8(entry.EntryFlagsOverride.value_or(flags));
  w.U8(0);  // not read
  if (entry.HasExcludeRanges) w.Range(entry.Range);
  if (directoryMode) w.Name(entry.Name);
  for (const VariantSpec& variant : entry.Variants)
    WriteVariant(w, variant, directoryMode, entry.HasExcludeRanges);
}

void WriteEmbeddedEntry(ByteWriter& w, const EmbeddedEntrySpec& entry, bool directoryMode) {
  if (!directoryMode) RaiseBadInput("Container writer: a single-file container holds no embedded file");
  w.U8(format::EmbeddedFile);
  w.Name(entry.Name);
  w.U32(entry.LengthOverride.value_or(static_cast<uint32_t>(entry.Content.size())));
  w.U32(entry.FileTime);
  w.Raw(entry.Content);
}

void WriteEntryTo(ByteWriter& w, const EntrySpec& entry, bool directoryMode) {
  if (const auto* patched = std::get_if<PatchedEntrySpec>(&entry)) {
    WritePatchedEntry(w, *patched, directoryMode);
  } else if (const auto* embedded = std::get_if<EmbeddedEntrySpec>(&entry)) {
    WriteEmbeddedEntry(w, *embedded, directoryMode);
  } else {
    w.Raw(std::get<RawEntrySpec>(entry).Raw);
  }
}

// Everything between the header and the trailer, before compression.
Bytes WritePlainBody(const ContainerSpec& layout) {
  const bool directoryMode = layout.PatchMode == format::DirectoryPatchMode;
  Bytes body;
  ByteWriter w(body, layout.Utf8Names);
  w.Raw(layout.CreatorText);
  w.Name(layout.BackupFolderName);
  if (layout.HasRegistryLocation) {
    w.Name(layout.RegistryKeyPath);
    w.Name(layout.RegistryValueName);
  }
  for (const EntrySpec& entry : layout.Entries) WriteEntryTo(w, entry, directoryMode);
  if (directoryMode && !layout.Override.OmitEndMarker) w.U8(format::EndOfEntries);
  return body;
}

// What the container stores between the header and the trailer.
Bytes WriteBody(const ContainerSpec& layout) {
  Bytes body = WritePlainBody(layout);
  if (layout.InternalCompression) body = CompressBody(body);
  const std::optional<size_t> cut = layout.Override.BodyLength;
  if (cut && *cut < body.size()) body.resize(*cut);
  return body;
}

void WriteHeader(ByteWriter& w, const ContainerSpec& layout) {
  if (layout.CreatorText.size() > std::numeric_limits<uint16_t>::max()) {
    RaiseBadInput("Container writer: creator text longer than 65535 bytes");
  }
  const uint8_t flags =
      static_cast<uint8_t>((layout.InternalCompression ? format::InternalCompressionFlag : 0) |
                           (layout.HasRegistryLocation ? format::HasRegistryLocationFlag : 0) |
                           (layout.Utf8Names ? format::Utf8NamesFlag : 0));
  w.U32(layout.Override.HeaderMagic.value_or(format::ContainerMagic));
  w.U32(layout.Version);
  w.U8(layout.PatchMode);
  w.U8(layout.Override.HeaderFlags.value_or(flags));
  w.Raw(layout.Reserved.data(), layout.Reserved.size());
  w.U16(layout.Override.CreatorInfoLength.value_or(static_cast<uint16_t>(layout.CreatorText.size())));
}

void WriteToFile(const ContainerSpec& layout, const std::string& path, platform::OpenMode mode) {
  if (!platform::WriteWholeFile(path, WriteContainer(layout), mode))
    RaiseBadInput("Container writer: cannot write \"" + path + "\"");
}

}  // namespace

Bytes WriteEntry(const EntrySpec& entry, bool directoryMode, bool utf8Names) {
  Bytes bytes;
  ByteWriter w(bytes, utf8Names);
  WriteEntryTo(w, entry, directoryMode);
  return bytes;
}

Bytes WriteContainer(const ContainerSpec& layout) {
  const Bytes body = WriteBody(layout);
  Bytes container;
  container.reserve(format::HeaderSize + body.size() + format::TrailerSize);
  ByteWriter w(container);
  WriteHeader(w, layout);
  w.Raw(body);
  const size_t length = container.size() + format::TrailerSize;
  w.U32(layout.Override.ContainerLength.value_or(static_cast<uint32_t>(length)));
  w.U32(layout.Override.TrailerMagic.value_or(format::ContainerMagic));
  return container;
}

void WriteContainerFile(const ContainerSpec& layout, const std::string& path) {
  WriteToFile(layout, path, platform::OpenMode::CreateTruncate);
}

void AppendContainerFile(const ContainerSpec& layout, const std::string& path) {
  WriteToFile(layout, path, platform::OpenMode::ReadWrite);
}

}  // namespace vemtra::builder
