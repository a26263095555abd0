// The global operators new and delete of the Windows appliers (and of the
// Windows test of a failed allocation), the standard's replacements of the C++
// runtime's own: its operator new throws std::bad_alloc when the new handler
// gives up, and its nothrow forms catch it, which brings the whole exception
// runtime along (the unwinder, the personality routine, the exception
// allocator and the type information they compare). The appliers' code is
// built without exceptions: an allocation that cannot be had ends the run
// through the new handler (AllocationFailureEnd, app/run_driver.h), and where
// none is in force it ends the process at once, as an exception that nothing
// catches would. Nothing of the appliers asks for the nothrow or aligned forms
// (the rebuild's big buffers are had from the system itself).
#include <cstdlib>
#include <new>

void* operator new(std::size_t size) {
  if (size == 0) size = 1;
  // A handler may free room and return: the allocation is tried again.
  for (;;) {
    if (void* const bytes = std::malloc(size)) return bytes;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) std::abort();
    handler();
  }
}
void operator delete(void* bytes) noexcept { std::free(bytes); }
void operator delete(void* bytes, std::size_t) noexcept { std::free(bytes); }

// The array forms are the same functions under a second name (no code of
// their own); std::size_t is "y" in their names on x86_64, "j" on i686.
#ifdef _WIN64
#define VEMTRA_SIZE_T_CODE "y"
#else
#define VEMTRA_SIZE_T_CODE "j"
#endif
void* operator new[](std::size_t size) __attribute__((alias("_Znw" VEMTRA_SIZE_T_CODE)));
void operator delete[](void* bytes) noexcept __attribute__((alias("_ZdlPv")));
void operator delete[](void* bytes, std::size_t) noexcept __attribute__((alias("_ZdlPv" VEMTRA_SIZE_T_CODE)));
