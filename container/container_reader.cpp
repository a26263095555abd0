#include "container/container_reader.h"

#include <algorithm>
#include <utility>

#include "container/container_end.h"
#include "container/entry_stream.h"
#include "container/format.h"
#include "container/spool_file.h"
#include "messages/format.h"
#include "ui/controls.h"

namespace vemtra {
namespace {

constexpr const char* DecodingNotice = "Please wait while decoding&integrity checking the patch...";

struct BytePair {
  uint8_t from, to;
};

// The code page 437 characters at 0x80 to 0xFF that ISO 8859-1 also has, and
// their ISO 8859-1 bytes.
constexpr BytePair Latin1Characters[] = {
    {0x80, 0xC7}, {0x81, 0xFC}, {0x82, 0xE9}, {0x83, 0xE2}, {0x84, 0xE4}, {0x85, 0xE0}, {0x86, 0xE5},
    {0x87, 0xE7}, {0x88, 0xEA}, {0x89, 0xEB}, {0x8A, 0xE8}, {0x8B, 0xEF}, {0x8C, 0xEE}, {0x8D, 0xEC},
    {0x8E, 0xC4}, {0x8F, 0xC5}, {0x90, 0xC9}, {0x91, 0xE6}, {0x92, 0xC6}, {0x93, 0xF4}, {0x94, 0xF6},
    {0x95, 0xF2}, {0x96, 0xFB}, {0x97, 0xF9}, {0x98, 0xFF}, {0x99, 0xD6}, {0x9A, 0xDC}, {0x9B, 0xA2},
    {0x9C, 0xA3}, {0x9D, 0xA5}, {0xA0, 0xE1}, {0xA1, 0xED}, {0xA2, 0xF3}, {0xA3, 0xFA}, {0xA4, 0xF1},
    {0xA5, 0xD1}, {0xA6, 0xAA}, {0xA7, 0xBA}, {0xA8, 0xBF}, {0xAA, 0xAC}, {0xAB, 0xBD}, {0xAC, 0xBC},
    {0xAD, 0xA1}, {0xAE, 0xAB}, {0xAF, 0xBB}, {0xE1, 0xDF}, {0xE6, 0xB5}, {0xF1, 0xB1}, {0xF6, 0xF7},
    {0xF8, 0xB0}, {0xFA, 0xB7}, {0xFD, 0xB2}, {0xFF, 0xA0},
};

// Characters that ISO 8859-1 lacks take the byte values the Latin-1 ones
// left free; these move, the rest of them keep their own value.
constexpr BytePair MovedCharacters[] = {
    {0xB0, 0xF8}, {0xB1, 0xA4}, {0xB2, 0xFD}, {0xB5, 0x91}, {0xB6, 0x14}, {0xB7, 0x9C}, {0xBA, 0x15},
    {0xBB, 0xAF}, {0xBC, 0xA6}, {0xBD, 0xAE}, {0xBF, 0xA8}, {0xC4, 0x8E}, {0xC5, 0x8F}, {0xC6, 0x92},
    {0xC7, 0x80}, {0xC9, 0x90}, {0xD1, 0x9D}, {0xD6, 0x99}, {0xDC, 0x9A}, {0xDF, 0x98}, {0xE0, 0x85},
    {0xE2, 0x83}, {0xE4, 0x84}, {0xE5, 0x86}, {0xE7, 0x87}, {0xE8, 0x8A}, {0xE9, 0x82}, {0xEA, 0x88},
    {0xEB, 0x89}, {0xEC, 0x8D}, {0xED, 0xAD}, {0xEE, 0x8C}, {0xEF, 0x8B}, {0xF2, 0x95}, {0xF3, 0x9B},
    {0xF4, 0x93}, {0xF7, 0x94}, {0xF9, 0x97}, {0xFB, 0x96}, {0xFC, 0x81},
};

// The bytes 0x80 to 0xFF; of the others, two move and the rest stay.
constexpr std::array<uint8_t, 128> BuildUpperHalf() {
  std::array<uint8_t, 128> half{};
  for (int i = 0; i < 128; ++i) half[i] = static_cast<uint8_t>(0x80 + i);
  for (const BytePair& p : Latin1Characters) half[p.from - 0x80] = p.to;
  for (const BytePair& p : MovedCharacters) half[p.from - 0x80] = p.to;
  return half;
}
constexpr std::array<uint8_t, 128> UpperHalf = BuildUpperHalf();

constexpr uint8_t OemToAnsiByte(uint8_t b) {
  if (b >= 0x80) return UpperHalf[b - 0x80];
  if (b == 0x14) return 0xB6;  // pilcrow
  if (b == 0x15) return 0xA7;  // section sign
  return b;
}

constexpr std::array<uint8_t, 256> BuildOemToAnsiTable() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = OemToAnsiByte(static_cast<uint8_t>(i));
  return table;
}
constexpr std::array<uint8_t, 256> OemToAnsi = BuildOemToAnsiTable();

// Header fields that OpenContainer uses after the body is spooled.
struct HeaderFields {
  uint32_t Version = 0;
  uint8_t PatchMode = 0;
  uint16_t CreatorInfoLength = 0;
};

// Steps 1 to 4: the file, its trailer and its header. Leaves ContainerFile
// just after the header and returns where the container ends in the file
// (its size, unless a signature follows the container).
Expected<int64_t> CheckContainerFile(PatchRun& run, HeaderFields& fields) {
  if (!run.ContainerFile.Open(run.ContainerPath, platform::OpenMode::Read))
    return MessageError(run, MessageId::CannotOpen, {run.ContainerFile.TakeError(), run.ContainerPath});
  platform::File& file = run.ContainerFile;
  const int64_t size = ContainerEndOf(file, file.Size());
  run.ContainerEnd = size;

  uint8_t trailer[format::TrailerSize];
  // A file shorter than the trailer fails here: the seek before its start
  // leaves an error that the first block read reports.
  file.Seek(size - format::TrailerSize);
  const bool lengthRead = ReadBlock(file, trailer + format::TrailerLengthOffset, 4);
  const bool magicRead = lengthRead && ReadBlock(file, trailer + format::TrailerMagicOffset, 4);
  if (!magicRead) return MessageError(run, MessageId::Unreadable);
  // The length is bounded before anything is read by it: a container holds
  // its header and trailer, lies inside its file, and keeps its positions
  // signed 32-bit. A length past that would have the body spooled from
  // before the file's start, or gigabytes of whatever stands there.
  const uint32_t containerLength = format::LoadLE32(trailer + format::TrailerLengthOffset);
  if (containerLength < format::HeaderSize + format::TrailerSize || containerLength > format::MaxFormatSize ||
      containerLength > size)
    return MessageError(run, MessageId::Unreadable);

  uint8_t header[format::HeaderSize];
  file.Seek(size - static_cast<int64_t>(containerLength));
  if (!ReadBlock(file, header, format::HeaderSize)) return MessageError(run, MessageId::Unreadable);

  if (format::LoadLE32(trailer + format::TrailerMagicOffset) != format::ContainerMagic ||
      format::LoadLE32(header + format::HeaderMagicOffset) != format::ContainerMagic) {
    return MessageError(run, MessageId::NoPatchFile);
  }
  run.HeaderFlags = header[format::HeaderFlagsOffset];
  fields.Version = format::LoadLE32(header + format::HeaderVersionOffset);
  fields.PatchMode = header[format::HeaderModeOffset];
  fields.CreatorInfoLength = format::LoadLE16(header + format::HeaderCreatorLengthOffset);
  return size;
}

// Steps 6 to 8: creator text and header strings, read from the spool. Text
// beyond the 1000 bytes the creator buffer holds is read past and dropped, so
// the header strings are still read where they stand.
Error ReadHeaderStrings(PatchRun& run, uint16_t creatorInfoLength) {
  std::string text(creatorInfoLength, '\0');
  VEMTRA_TRY(ReadSpool(run, text.data(), creatorInfoLength));
  text.resize(std::min<size_t>(text.size(), format::MaxCreatorTextLength));
  run.CreatorText = std::move(text);

  VEMTRA_TRY_ASSIGN(run.BackupFolderName, ReadName(run));
  run.RegistryKeyPath.clear();
  run.RegistryValueName.clear();
  if (run.HeaderFlags & format::HasRegistryLocationFlag) {
    VEMTRA_TRY_ASSIGN(run.RegistryKeyPath, ReadName(run));
    VEMTRA_TRY_ASSIGN(run.RegistryValueName, ReadName(run));
  }
  return Error::Success();
}

// A compressed body ends with its entries: the builder writes nothing
// between the end marker (in single-file mode, the one entry) and the
// trailer, so whatever stands there was put there by hand. The entries are
// walked once, their streams and contents passed over by their lengths.
Error CheckEntriesEndTheBody(PatchRun& run) {
  platform::File& spool = run.SpoolFile.File;
  const int64_t entriesEnd = spool.Size() - format::TrailerSize;
  for (;;) {
    VEMTRA_TRY_ASSIGN(const uint8_t kind, ReadNextEntry(run));
    if (kind == format::EndOfEntries) break;
    if (kind == format::EmbeddedFile) {
      uint8_t header[format::EmbeddedFileHeaderSize];
      VEMTRA_TRY(ReadSpool(run, header, format::EmbeddedFileHeaderSize));
      const auto length = static_cast<int32_t>(format::LoadLE32(header));
      if (length < 0 || spool.Tell() + length > entriesEnd)
        return MessageError(run, MessageId::PatchCorrupted);
      spool.Seek(spool.Tell() + length);
    }
    if (!run.DirectoryMode) break;
  }
  if (spool.Tell() != entriesEnd) return MessageError(run, MessageId::PatchCorrupted);
  run.Entry = {};
  return Error::Success();
}

}  // namespace

const std::array<uint8_t, 256>& OemToAnsiTable() { return OemToAnsi; }

std::string ConvertCreatorText(std::string text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#' && i + 1 < text.size() && text[i + 1] == '%') {
      text[i] = '\0';
      break;
    }
    const uint8_t shown = OemToAnsiByte(static_cast<uint8_t>(text[i]));
    text[i] = static_cast<char>(shown == 0 ? 1 : shown);
  }
  return text;
}

Error OpenContainer(PatchRun& run) {
  // The files of an earlier opening are no longer read; the old spool is
  // deleted as it is released.
  run.ContainerFile.Close();
  run.SpoolFile.Release();
  // New versions made from the old spool are no longer taken.
  run.MadeFiles.clear();
  run.MadeFilesBytes = 0;
  run.MatchedFiles.clear();
  run.MatchedPaths.clear();

  HeaderFields fields;
  VEMTRA_TRY_ASSIGN(const int64_t size, CheckContainerFile(run, fields));
  VEMTRA_TRY(SpoolContainerBody(run));
  VEMTRA_TRY(ReadHeaderStrings(run, fields.CreatorInfoLength));

  if (fields.Version != format::FormatVersion) {
    return MessageErrorAbout(run, MessageId::WrongVersion,
                             IntToDecimal(static_cast<int32_t>(fields.Version)));
  }
  run.DirectoryMode = fields.PatchMode == format::DirectoryPatchMode;
  run.EntryStreamStart = static_cast<int32_t>(run.SpoolFile.File.Tell());
  if (run.HeaderFlags & format::InternalCompressionFlag) {
    VEMTRA_TRY(CheckEntriesEndTheBody(run));
    run.SpoolFile.File.Seek(run.EntryStreamStart);
  }

  const bool newContainer = static_cast<int32_t>(size) != run.LastContainerSize;
  if (newContainer) ui::SetControlText(run, ui::Control::CreatorInfoBox, DecodingNotice);
  run.CreatorText = ConvertCreatorText(std::move(run.CreatorText));
  // ShowCreatorInfo ends the text at its first zero byte: the marker's, or
  // the end of the string.
  if (newContainer) ui::ShowCreatorInfo(run, run.CreatorText);

  run.LastContainerSize = static_cast<int32_t>(size);
  return Error::Success();
}

}  // namespace vemtra
