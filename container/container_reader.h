// The container reader: finds the container at the end of its file, checks
// trailer and header, spools the body, reads the creator text and the header
// strings, shows the creator text and leaves the spool at the entry stream.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/patch_run.h"
#include "messages/errors.h"

namespace vemtra {

// Maps each code page 437 byte to its Windows ANSI byte; one-to-one.
const std::array<uint8_t, 256>& OemToAnsiTable();

// The creator text as shown: up to a "#%" marker (which becomes a zero byte;
// the bytes after it stay as they were), every byte through OemToAnsiTable,
// a resulting zero byte (a line end) stored as byte 1. Same length as `raw`.
std::string ConvertCreatorText(std::string raw);

// Opens ContainerPath as ContainerFile, checks it, copies its body into a
// new SpoolFile and reads the header strings; on success the spool stands at
// EntryStreamStart. The notice and the creator text are shown only when the
// file's size differs from LastContainerSize, which is updated only on
// success. Fails with messages 0 (a damaged compressed body), 13, 14, 15, 16,
// internal errors 35, 98 and 99, or the compression text. A ContainerLength shorter than header and trailer,
// longer than the file or past format::MaxFormatSize gives message 13 before
// anything is read by it.
Error OpenContainer(PatchRun& run);

}  // namespace vemtra
