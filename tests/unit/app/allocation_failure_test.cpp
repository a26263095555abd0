#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "app/console_applier.h"
#include "app/run_driver.h"
#include "container/temp_files.h"
#include "messages/errors.h"
#include "platform/file_system.h"
#include "tests/support/temp_dir.h"
#include "ui/console/console_screen.h"

namespace vemtra {
namespace {

// A console run whose spool is `spool`, at an allocation far past what any
// system gives; exit code 1 where it goes on.
[[noreturn]] void RunOutOfMemory(const std::string& folder, const std::string& spool) {
  ui::StandardSink out(platform::OutputStream::StandardOutput);
  ui::StandardSink err(platform::OutputStream::StandardError);
  ui::StandardInput in;
  ui::ConsoleScreen screen(out, err, in, false, ui::AnswerPolicy::AlwaysNo);
  PatchRun run;
  run.Screen = &screen;
  run.TempFolder = folder;
  if (CreateTempFile(run, run.SpoolFile.File, run.SpoolFile.Path) && run.SpoolFile.Path == spool) {
    const AllocationFailureEnd end(run, ShowError, ExitRunFailed);
    volatile size_t size = SIZE_MAX / 2;
    char* volatile bytes = new char[size];
    bytes[0] = 1;
  }
  std::exit(1);
}

// A failed allocation inside a run ends it: the runtime's text shown as the
// run shows an error (output line and box), the spool released, the process
// ended with the exit code given. Outside the scope the runtime's own
// handling is back.
TEST(AllocationFailureDeathTest, EndsTheRunWithItsText) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's allocator ends the process itself, without the new handler";
#endif
#ifndef _WIN32
  // A child forked from here works in this test's folder (a child started
  // afresh, as on Windows, runs the test in a folder of its own).
  GTEST_FLAG_SET(death_test_style, "fast");
#endif
  const test::TempDir dir;
  const std::string spool = dir / "QVX0.tmp";
  EXPECT_EXIT(RunOutOfMemory(dir / "", spool), ::testing::ExitedWithCode(ExitRunFailed),
              "Error: std::bad_alloc \n");
#ifndef _WIN32
  EXPECT_FALSE(platform::FileExists(spool)) << "the spool is released";
#endif

  PatchRun run;
  { const AllocationFailureEnd end(run, ShowError, ExitRunFailed); }
  EXPECT_EQ(std::get_new_handler(), nullptr);
}

}  // namespace
}  // namespace vemtra
