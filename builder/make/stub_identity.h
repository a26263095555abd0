// What a --stub file is: one of Vemtra's appliers, or what else. A Windows
// applier is a PE program whose version information names the product
// "Vemtra" and an applier ("vemtra" or "vemtra-apply") as its internal name;
// the POSIX console applier is an ELF program with a section
// ".vemtra_applier" (app/console_main.cpp). Everything is read within the
// file's bytes: a damaged or crafted file gets an answer, never a read past
// its end or a loop (builder/make/pe_image.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vemtra::builder {

// The ELF section that marks the POSIX console applier.
inline constexpr const char* ApplierSectionName = ".vemtra_applier";

struct StubIdentity {
  bool IsApplier = false;
  // What the file is, as a message names it: "a text file", "a Windows
  // program whose version information names the product \"7-Zip\"", ...
  std::string What;
};

StubIdentity IdentifyStub(std::span<const uint8_t> bytes);

// Raises a BuildError (bad input) unless the file at `path` is one of our
// appliers: "the stub \"notes.txt\" is no applier of Vemtra's: a text file".
void CheckStubIsApplier(const std::string& path);

}  // namespace vemtra::builder
