// The message catalogue: every text the applier shows about a run.
#pragma once

#include <cstdint>
#include <string_view>

namespace vemtra {

// The catalogue's messages by their numbers.
enum class MessageId : uint8_t {
  PatchCorrupted = 0,
  WriteFailed = 1,
  SourceReadFailed = 2,
  PatchReadFailed = 3,
  WrittenReadFailed = 4,
  TooManyParameters = 5,
  OpenForPatchingFailed = 6,
  TestMode = 7,
  BufferingFailed = 8,
  WriteFileFailed = 9,
  OpenTempFailed = 10,
  ReplaceAccessDenied = 11,
  ChecksumMismatch = 12,
  Unreadable = 13,
  CannotOpen = 14,
  NoPatchFile = 15,
  WrongVersion = 16,
  NotApplicable = 17,
  NotApplicableTo = 18,
  CheckingEntry = 19,
  SkippingEmbedded = 20,
  WritingEmbedded = 21,
  PatchingFile = 22,
  Decoding = 23,
  Scanning = 24,
  TestsOk = 25,
  ApplicableTo = 26,
  Applied = 27,
  PressAnyKey = 28,
  ApplyQuestion = 29,
  Usage = 30,
  IllegalOption = 31,
  BackupAccessDenied = 32,
  YesNo = 33,
  CheckingTarget = 34,
  NoSourceOptional = 35,
  NoSourceRequired = 36,
  AlreadyUpdated = 37,
  PatchedOk = 38,
};
inline constexpr int MessageCount = 39;
// Opens messages 35 to 38: the text completes the last output line.
inline constexpr char ContinuationMark = '\x01';

// The template of message `id`, placeholders unexpanded; empty for a value
// outside the catalogue.
std::string_view CatalogueText(MessageId id);

}  // namespace vemtra
