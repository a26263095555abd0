#include "platform/win32/scoped_handle.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vemtra::platform::win32 {
namespace {

// Opened without sharing: a second open fails while this handle is open.
HANDLE OpenAlone(const std::string& path) {
  return ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(ScopedHandleTest, ReceiveAndResetCloseTheHandleHeld) {
  const test::TempDir dir;
  const std::string first = dir / "first", second = dir / "second";
  ScopedFileHandle handle(OpenAlone(first));
  ASSERT_TRUE(handle.IsValid());
  ASSERT_FALSE(ScopedFileHandle(OpenAlone(first)).IsValid()) << "held without sharing";

  // As a function that hands out a handle through a pointer does.
  *handle.Receive() = OpenAlone(second);
  ASSERT_TRUE(handle.IsValid());
  EXPECT_TRUE(ScopedFileHandle(OpenAlone(first)).IsValid()) << "the handle held before was closed";
  EXPECT_FALSE(ScopedFileHandle(OpenAlone(second)).IsValid()) << "the new one is held";

  handle.Reset();
  EXPECT_FALSE(handle.IsValid());
  EXPECT_TRUE(ScopedFileHandle(OpenAlone(second)).IsValid()) << "closed by Reset";
}

}  // namespace
}  // namespace vemtra::platform::win32
