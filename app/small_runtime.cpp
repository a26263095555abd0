// Linked into the Windows appliers only, where the C++ runtime is linked
// statically and every self-applying patch pays for what it brings along.
//
// The runtime's default terminate handler names an uncaught exception's type,
// which brings the demangler and a formatted printf with it; the appliers
// catch everything at their catch points, so ending at once is enough.
//
// The runtime's throw helpers for the standard containers build their
// exceptions from the old reference-counted string, which brings a second
// string implementation and the runtime's own copy of the new one. The same
// faults are thrown here as a plain exception with the runtime's text; the
// catch points show every exception's text alike.
#include <bits/functexcept.h>

#include <cstdlib>
#include <exception>
#include <new>

namespace {

class RuntimeFault : public std::exception {
 public:
  explicit RuntimeFault(const char* text) : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;
};

}  // namespace

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace std {
void __throw_bad_alloc() { throw std::bad_alloc(); }
void __throw_bad_array_new_length() { throw std::bad_array_new_length(); }
void __throw_bad_cast() { throw RuntimeFault("bad cast"); }
void __throw_length_error(const char* text) { throw RuntimeFault(text); }
void __throw_logic_error(const char* text) { throw RuntimeFault(text); }
// The text keeps its placeholders: the values matter to no user.
void __throw_out_of_range_fmt(const char* format, ...) { throw RuntimeFault(format); }
}  // namespace std
