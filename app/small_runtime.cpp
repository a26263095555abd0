// Linked into the Windows appliers only, where the C++ runtime is linked
// statically and every self-applying patch pays for what it brings along.
//
// The runtime's throw helpers for the standard containers build their
// exceptions from the old reference-counted string, which brings a second
// string implementation and the runtime's own copy of the new one. The
// appliers' code is built without exceptions: an allocation that cannot be
// had ends the run as a failed allocation does (the new handler), any other
// fault of a container ends the process at once.
#include <bits/functexcept.h>

#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void EndOutOfMemory() {
  if (const std::new_handler handler = std::get_new_handler()) handler();
  std::abort();
}

}  // namespace

namespace std {
void __throw_bad_alloc() { EndOutOfMemory(); }
void __throw_bad_array_new_length() { EndOutOfMemory(); }
void __throw_bad_cast() { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }
}  // namespace std

// The C runtime's hook for errors of its math functions, which the appliers
// do not call: mingw's own prints the error to stderr and brings fprintf along.
extern "C" int _matherr(struct _exception*) { return 0; }
