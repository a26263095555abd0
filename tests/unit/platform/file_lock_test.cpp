#include "platform/file_lock.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace vemtra::platform {
namespace {

using test::TempDir;
using test::WriteFile;

// A process that dies lets its lock go (tests/integration/concurrent_apply.sh).
TEST(FileLockTest, OneHolderAtATimeAndTheFileGoesWithTheLock) {
  TempDir dir;
  const std::string path = dir / "lock";
  FileLock first, second;
  ASSERT_EQ(first.Take(path), LockOutcome::Taken);
  EXPECT_TRUE(first.IsHeld());
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(second.Take(path), LockOutcome::Held) << "a second holder, in this process too";
  EXPECT_FALSE(second.IsHeld());
  first.Release();
  EXPECT_FALSE(first.IsHeld());
  EXPECT_FALSE(FileExists(path));
  {
    FileLock scoped;
    ASSERT_EQ(scoped.Take(path), LockOutcome::Taken) << "free once released";
  }
  EXPECT_FALSE(FileExists(path)) << "released when its owner goes away";
  EXPECT_EQ(second.Take(path), LockOutcome::Taken);
}

// The content is the holder's journal: what one that ended without deleting
// the lock file wrote there, the next holder reads.
TEST(FileLockTest, TheContentOutlivesAHolderThatKeptTheFile) {
  TempDir dir;
  const std::string path = dir / "lock";
  FileLock first, second;
  ASSERT_EQ(first.Take(path), LockOutcome::Taken);
  EXPECT_EQ(first.ReadContent(100), "");
  EXPECT_TRUE(first.Append(std::string("one\0", 4)));
  EXPECT_TRUE(first.Append("two"));
  EXPECT_EQ(first.ReadContent(100), std::string("one\0two", 7));
  first.Release(true);
  ASSERT_TRUE(FileExists(path));
  ASSERT_EQ(second.Take(path), LockOutcome::Taken);
  EXPECT_EQ(second.ReadContent(100), std::string("one\0two", 7));
  EXPECT_EQ(second.ReadContent(2), "on") << "at most the limit";
  EXPECT_TRUE(second.Clear());
  EXPECT_TRUE(second.Append("three"));
  EXPECT_EQ(second.ReadContent(100), "three") << "written after the clear, from the start";
  second.Release();
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(second.Append("x")) << "not held";
}

TEST(FileLockTest, WhatHoldsTheNameDecides) {
  const struct {
    const char* name;
    void (*prepare)(const TempDir& dir);
    LockOutcome outcome;
  } cases[] = {
      {"nothing", [](const TempDir&) {}, LockOutcome::Taken},
      {"a lock file left behind", [](const TempDir& dir) { WriteFile(dir / "lock", "left"); },
       LockOutcome::Taken},
      {"a folder", [](const TempDir& dir) { CreateFolder(dir / "lock"); }, LockOutcome::Failed},
#ifndef _WIN32
      {"a link",
       [](const TempDir& dir) { ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "lock").c_str()), 0); },
       LockOutcome::Failed},
#endif
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.prepare(dir);
    FileLock lock;
    EXPECT_EQ(lock.Take(dir / "lock"), c.outcome) << c.name;
    EXPECT_EQ(lock.IsHeld(), c.outcome == LockOutcome::Taken) << c.name;
    lock.Release();
    if (c.outcome == LockOutcome::Taken) {
      EXPECT_FALSE(FileExists(dir / "lock")) << c.name;
    }
    EXPECT_FALSE(FileExists(dir / "outside")) << c.name << ": a link is never followed";
  }
  TempDir dir;
  FileLock lock;
  EXPECT_EQ(lock.Take(dir / "missing" + NativeSeparator() + "lock"), LockOutcome::Failed)
      << "a missing folder is no folder that cannot be written";
}

#ifndef _WIN32
// Between the open of the lock file and its lock, the holder before may let
// go (deleting the file) and another taker may create it anew: a lock on the
// file opened would then lock a file no one else opens. The lock is taken on
// the file that has the name, or not at all. (On Windows the open is the lock.)
TEST(FileLockTest, ALockFileReplacedBeforeItIsLockedIsOpenedAgain) {
  const struct {
    const char* name;
    void (*replace)(const std::string& path);
  } cases[] = {
      {"deleted", [](const std::string& path) { RemoveFile(path); }},
      {"replaced",
       [](const std::string& path) {
         RemoveFile(path);
         WriteFile(path, "another taker's");
       }},
      {"moved away and replaced",
       [](const std::string& path) {
         RenameFile(path, path + ".old");
         WriteFile(path, "another taker's");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "lock";
    FileLock lock;
    struct Replacement {
      void (*replace)(const std::string& path);
      std::string path;
    } replacement{c.replace, path};
    const auto replace = [](void* context) {
      const auto* r = static_cast<Replacement*>(context);
      r->replace(r->path);
    };
    PlanFaults({1, NativeCall::Lock, 0, false, replace, &replacement});
    EXPECT_EQ(lock.Take(path), LockOutcome::Taken);
    EXPECT_EQ(NativeCallsCounted(), 2) << "locked twice: the file opened, then the one of that name";
    ClearFaults();
    FileLock other;
    EXPECT_EQ(other.Take(path), LockOutcome::Held) << "the lock is on the file of that name";
    lock.Release();
    EXPECT_FALSE(FileExists(path));
  }
}
#endif

}  // namespace
}  // namespace vemtra::platform
