// A handle of the system (a file descriptor, a Windows HANDLE) owned by one
// object, closed when it goes on every path.
#pragma once

#include <cstdint>
#include <utility>

namespace vemtra::platform {

class UniqueHandle {
 public:
  using Value = intptr_t;
  static constexpr Value Invalid = -1;  // -1 and INVALID_HANDLE_VALUE alike

  UniqueHandle() = default;
  explicit UniqueHandle(Value handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.Release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  bool IsValid() const { return handle_ != Invalid; }
  Value Get() const { return handle_; }
  Value Release() { return std::exchange(handle_, Invalid); }
  // Closes the handle held, if any (a close that fails lets go of it too).
  void Reset();

 private:
  Value handle_ = Invalid;
};

}  // namespace vemtra::platform
