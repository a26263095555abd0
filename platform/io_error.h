// The file layer's error codes and the thread's last refusal.
//
// Each File keeps the error pending that its caller tests (File::TakeError);
// the last refusal recorded here is what a message shows as the reason.
#pragma once

#include <string>

namespace vemtra::platform {

// Recorded when a read or write moves fewer bytes than asked.
inline constexpr int ShortTransferError = -1;
// Recorded when a seek asks for a position before the start of a file.
inline constexpr int NegativeSeekError = -2;
// Recorded when an operation is made on a file that is not open.
inline constexpr int NotOpenError = -3;
// Recorded when a file is larger than its reader takes (ReadWholeFile).
inline constexpr int FileTooLargeError = -5;

// True when `code` says that a file was not created because its name is
// taken (by a file, a folder or a link): another name may succeed.
bool IsNameTakenError(int code);
// True when `code` says that an existing file was refused: another program
// holds it without sharing, or access to it is denied.
bool IsAccessRefusedError(int code);

// Records `code` as the last refusal; with `path`, the file it concerns.
void RecordIoError(int code);
void RecordIoError(int code, const std::string& path);
// Why the system refused an operation on a path: what a user needs to put it
// right (a full disk, a folder that cannot be written, too many open files).
struct IoRefusal {
  int Code = 0;  // a system error code; 0 or one of the codes above: none known
  std::string Path;
};
// The code recorded last and the path recorded with it (empty where none was).
IoRefusal LastIoRefusal();
// The system's own text for a system error code, without a final full stop
// or line break, in the paths' code page (UsePathEncoding); empty for 0 and
// the codes above.
std::string SystemErrorText(int code);

}  // namespace vemtra::platform
