// The entry stream: reads one entry at the spool's position into the run's
// current entry.
#pragma once

#include <cstdint>

#include "core/patch_run.h"
#include "messages/errors.h"

namespace vemtra {

// Reads the entry at the spool's current position and returns its kind
// (format::EntryKind). Directory mode reads a kind byte first; single-file
// mode reads one PatchedFile entry without one, named TargetPath.
//
// PatchedFile: sets the whole current entry and its variant slots, each
// with the spool position of its stream 0, skips the streams and leaves the
// spool at the next entry. EmbeddedFile: sets the name and output path and
// leaves the spool at the EmbeddedFileHeader, which the caller consumes with
// the content. EndOfEntries changes nothing.
//
// Fails with message 0 for an unknown kind, more than MaxSourceVariants
// variants, a size past format::MaxFormatSize or streams that run into the
// spool's copy of the trailer; internal error 98 for an entry cut short.
Expected<uint8_t> ReadNextEntry(PatchRun& run);

}  // namespace vemtra
