// Checked block transfers, and the spool file through which every container
// read after the header goes.
#pragma once

#include <cstdint>
#include <string>

#include "container/temp_files.h"
#include "core/patch_run.h"
#include "messages/errors.h"
#include "platform/file.h"

namespace vemtra {

inline constexpr int32_t BlockPieceSize = 60000;
inline constexpr int32_t SpoolCopyPieceSize = 2048;

// Transfer `count` bytes in pieces of at most 60000; true when all moved and
// `file` has no error pending afterwards (its pending error is taken).
bool ReadBlock(platform::File& file, void* buffer, int32_t count);
bool WriteBlock(platform::File& file, const void* buffer, int32_t count);

// Copies ContainerFile from its position to its end into a new SpoolFile and
// reopens that for reading at 0. A compressed body (HeaderFlags) is decoded
// on the way (container/compressed_body.h, bounded by the temp folder's free
// space), so the spool holds the plain body and the trailer either way; a
// body that is no stream this decoder reads gets the compression text, a
// damaged stream message 0 (container/format.h says which is which).
Error SpoolContainerBody(PatchRun& run);
// `count` bytes from the spool, or internal error 98.
Error ReadSpool(PatchRun& run, void* buffer, int32_t count);
// One length byte, then that many bytes.
Expected<std::string> ReadShortString(PatchRun& run);
// A name of the container (format.h) in the paths' encoding: a classic
// string, or with Utf8NamesFlag in
// HeaderFlags a u32 length, then that many bytes of UTF-8; message 0 for a
// length past format::MaxNameLength (before anything is read by it) and for
// text that is no UTF-8 name (IsUtf8NameText). Either is then turned into
// the paths' encoding (platform::PathTextOfName).
Expected<std::string> ReadName(PatchRun& run);

}  // namespace vemtra
