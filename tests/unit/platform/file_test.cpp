#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/io_error.h"
#include "tests/support/temp_dir.h"

namespace vemtra::platform {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearFaults(); }
  void TearDown() override { ClearFaults(); }
  TempDir dir;
};

TEST_F(FileTest, CreateWriteReadBack) {
  const std::string path = dir / "a.bin";
  File file;
  ASSERT_TRUE(file.Open(path, OpenMode::CreateTruncate));
  EXPECT_EQ(file.Write("hello", 5), 5);
  file.Close();
  EXPECT_EQ(file.TakeError(), 0);
  EXPECT_EQ(ReadFile(path), Bytes("hello"));

  ASSERT_TRUE(file.Open(path, OpenMode::CreateTruncate));  // truncates
  EXPECT_EQ(file.Size(), 0);
}

TEST_F(FileTest, CreateNewTakesOnlyAFreeName) {
  File file;
  ASSERT_TRUE(file.Open(dir / "new", OpenMode::CreateNew));
  EXPECT_EQ(file.Write("abc", 3), 3);
  file.Seek(0);
  char back[3] = {};
  EXPECT_EQ(file.Read(back, 3), 3) << "a new file is open for reading too";
  file.Close();
  EXPECT_EQ(file.TakeError(), 0);

  // A taken name is never truncated, followed or replaced, whatever holds it.
  CreateFolder(dir / "folder");
  for (const char* name : {"new", "folder"}) {
    EXPECT_FALSE(file.Open(dir / name, OpenMode::CreateNew)) << name;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(IsNameTakenError(file.TakeError())) << name;
  }
  EXPECT_EQ(ReadFile(dir / "new"), Bytes("abc"));
#ifndef _WIN32
  // A dangling link would otherwise create the file it leads to.
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
  EXPECT_FALSE(file.Open(dir / "link", OpenMode::CreateNew));
  EXPECT_TRUE(IsNameTakenError(file.TakeError()));
  EXPECT_FALSE(FileExists(dir / "elsewhere"));
#endif
  EXPECT_FALSE(file.Open(dir / "missing" + NativeSeparator() + "x", OpenMode::CreateNew));
  EXPECT_FALSE(IsNameTakenError(file.TakeError())) << "a missing folder is no taken name";
}

TEST_F(FileTest, OpenMissingFileRecordsError) {
  File file;
  EXPECT_FALSE(file.Open(dir / "missing", OpenMode::Read));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_NE(file.TakeError(), 0);
  EXPECT_EQ(file.TakeError(), 0) << "testing the pending error clears it";
  EXPECT_FALSE(file.Open(dir.Path(), OpenMode::Read)) << "a folder is no file";
  EXPECT_NE(file.TakeError(), 0);
}

TEST_F(FileTest, ShortReadAndSeekBeforeStartAreRecorded) {
  const std::string path = dir / "ten";
  WriteFile(path, "0123456789");
  File file;
  ASSERT_TRUE(file.Open(path, OpenMode::Read));
  char buffer[16];
  EXPECT_EQ(file.Read(buffer, 16), 10);
  EXPECT_EQ(file.TakeError(), ShortTransferError);

  file.Seek(-1);
  EXPECT_EQ(file.Tell(), 10) << "a seek before the start leaves the position";
  EXPECT_EQ(file.TakeError(), NegativeSeekError);

  file.Seek(20);  // past the end is allowed; reads there fail
  EXPECT_EQ(file.TakeError(), 0);
  EXPECT_EQ(file.Read(buffer, 1), 0);
  EXPECT_EQ(file.TakeError(), ShortTransferError);
}

TEST_F(FileTest, FirstErrorWinsUntilTaken) {
  File file;
  file.Seek(-5);  // not open
  file.Read(nullptr, 1);
  EXPECT_EQ(file.TakeError(), NotOpenError);

  const std::string path = dir / "one";
  WriteFile(path, "1");
  ASSERT_TRUE(file.Open(path, OpenMode::Read));
  file.Seek(-1);
  char c;
  EXPECT_EQ(file.Read(&c, 1), 1);
  EXPECT_EQ(file.Read(&c, 1), 0);
  EXPECT_EQ(file.TakeError(), NegativeSeekError) << "the seek came first, the short read after it";
  EXPECT_EQ(LastIoRefusal().Code, ShortTransferError) << "the last refusal is the last one";
  EXPECT_EQ(LastIoRefusal().Path, path);
}

// Each File's pending error is its own: a failure of one never fails
// another's test, and opening starts afresh; a move takes the error along.
TEST_F(FileTest, PendingErrorsBelongToTheirFile) {
  const std::string path = dir / "f";
  WriteFile(path, "abc");
  File failing, other;
  ASSERT_TRUE(other.Open(path, OpenMode::Read));
  EXPECT_FALSE(failing.Open(dir / "missing", OpenMode::Read));
  char c[4];
  EXPECT_EQ(other.Read(c, 3), 3);
  EXPECT_EQ(other.TakeError(), 0) << "another file's failure";

  failing.Seek(-1);  // not open: pending
  ASSERT_TRUE(failing.Open(path, OpenMode::Read));
  EXPECT_EQ(failing.TakeError(), 0) << "what the File held before is no failure of the new file";

  EXPECT_EQ(failing.Read(c, 4), 3);
  File moved = std::move(failing);
  EXPECT_EQ(failing.TakeError(), 0);
  EXPECT_EQ(moved.TakeError(), ShortTransferError);
  moved.Read(c, 1);
  failing = std::move(moved);
  EXPECT_EQ(failing.TakeError(), ShortTransferError) << "by assignment too";
}

TEST_F(FileTest, WholeFilesAreReadAndWrittenInPieces) {
  // Sizes around the 1 MiB piece and the 64 KiB buffer.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{1} << 20, (size_t{1} << 20) + 7}) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const std::string path = dir / "whole";
    ASSERT_TRUE(WriteWholeFile(path, bytes)) << size;
    EXPECT_EQ(ReadWholeFile(path), bytes) << size;
    EXPECT_EQ(ReadWholeFile(path, static_cast<int64_t>(size)), bytes) << "a limit of the size itself";
  }
  // Parts one after another; ReadWrite appends to what the file holds.
  const std::string path = dir / "parts";
  const std::vector<uint8_t> a = Bytes("ab"), b = Bytes("cde");
  const std::vector<std::span<const uint8_t>> parts = {a, b};
  ASSERT_TRUE(WriteWholeFile(path, parts));
  ASSERT_TRUE(WriteWholeFile(path, Bytes("f"), OpenMode::ReadWrite));
  EXPECT_EQ(ReadWholeFile(path), Bytes("abcdef"));
  ASSERT_TRUE(WriteWholeFile(path, b));
  EXPECT_EQ(ReadWholeFile(path), b) << "truncated first";
}

TEST_F(FileTest, WholeFileFailuresLeaveTheReason) {
  const std::string path = dir / "six";
  WriteFile(path, "123456");
  EXPECT_EQ(ReadWholeFile(path, 5), std::nullopt);
  EXPECT_EQ(LastIoRefusal().Code, FileTooLargeError);
  EXPECT_EQ(LastIoRefusal().Path, path);
  // A close that fails as the file is given up does not hide why.
  FailNativeCall(0);
  ReadWholeFile(path, 5);
  FailNativeCall(NativeCallsCounted());
  EXPECT_EQ(ReadWholeFile(path, 5), std::nullopt);
  EXPECT_EQ(FailedNativeCall(), NativeCall::Close);
  EXPECT_EQ(LastIoRefusal().Code, FileTooLargeError);
  ClearFaults();

  const std::string missing = dir / "missing" + NativeSeparator() + "x";
  EXPECT_EQ(ReadWholeFile(missing), std::nullopt);
  EXPECT_GT(LastIoRefusal().Code, 0) << "the system's code";
  EXPECT_EQ(LastIoRefusal().Path, missing);
  EXPECT_FALSE(WriteWholeFile(missing, Bytes("x")));
  EXPECT_GT(LastIoRefusal().Code, 0);
  EXPECT_EQ(LastIoRefusal().Path, missing);

  FailNthCallOf(NativeCall::Read, 1);
  EXPECT_EQ(ReadWholeFile(path), std::nullopt) << "a failed read";
  FailNthCallOf(NativeCall::Write, 1);
  EXPECT_FALSE(WriteWholeFile(path, Bytes("x"))) << "a failed write";
  EXPECT_EQ(ReadWholeFile(path), std::vector<uint8_t>{}) << "created, then nothing written";
}

// The buffered file must behave exactly like the plain file underneath: a
// random mix of seeks, reads and writes of many sizes is compared with a model.
TEST_F(FileTest, BufferedFileMatchesModelUnderRandomOperations) {
  const std::string path = dir / "model.bin";
  std::mt19937 random(1234);
  std::vector<uint8_t> model;
  File file;
  ASSERT_TRUE(file.Open(path, OpenMode::CreateTruncate));
  int64_t pos = 0;
  const int sizes[] = {1, 7, 255, 501, 1000, 4096, 60000, 70000, 150000};
  for (int step = 0; step < 3000; ++step) {
    const int count = sizes[random() % std::size(sizes)] - static_cast<int>(random() % 2);
    switch (random() % 4) {
      case 0: {  // seek somewhere, sometimes past the end
        pos = model.empty() ? 0 : random() % (model.size() + 100);
        file.Seek(pos);
        break;
      }
      case 1: {  // write
        std::vector<uint8_t> data(count);
        for (auto& b : data) b = static_cast<uint8_t>(random());
        ASSERT_EQ(file.Write(data.data(), count), count);
        if (static_cast<int64_t>(model.size()) < pos + count) model.resize(pos + count);
        std::copy(data.begin(), data.end(), model.begin() + pos);
        pos += count;
        break;
      }
      default: {  // read
        std::vector<uint8_t> data(count);
        const int64_t expected =
            pos >= static_cast<int64_t>(model.size()) ? 0 : std::min<int64_t>(count, model.size() - pos);
        ASSERT_EQ(file.Read(data.data(), count), expected) << "step " << step;
        ASSERT_TRUE(std::equal(data.begin(), data.begin() + expected, model.begin() + pos));
        EXPECT_EQ(file.TakeError() != 0, expected < count);
        pos += expected;
        break;
      }
    }
    ASSERT_EQ(file.Tell(), pos);
    if (step % 100 == 0) {
      ASSERT_EQ(file.Size(), static_cast<int64_t>(model.size()));
    }
  }
  file.Close();
  EXPECT_EQ(file.TakeError(), 0);
  EXPECT_EQ(ReadFile(path), model);
}

TEST_F(FileTest, ReaderSeesWriterThroughSharing) {
  const std::string path = dir / "shared";
  WriteFile(path, "old");
  File reader, writer;
  ASSERT_TRUE(reader.Open(path, OpenMode::Read));
  ASSERT_TRUE(writer.Open(path, OpenMode::ReadWrite)) << "a read-only open shares writing";
  writer.Write("new", 3);
  ASSERT_TRUE(writer.Flush());
  char buffer[3];
  ASSERT_EQ(reader.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "new");
}

// A code the backend meets by making the call again: one that reads meet
// and flushes do not.
bool Interrupts(int code) {
  return FaultApplies(code, NativeCall::Read) && !FaultApplies(code, NativeCall::Sync);
}

// The seam fails a call with a system code of the test's choosing, which the
// file then reports as the system's own: every code on each kind of call.
TEST_F(FileTest, InjectedFaultsFailTheChosenCallWithTheChosenCode) {
  const std::string path = dir / "f";
  WriteFile(path, "abcdef");
  for (const FaultCode& code : FaultCodes()) {
    SCOPED_TRACE(code.Name);
    if (Interrupts(code.Code)) continue;  // the backend makes the call again
    PlanFaults({1, NativeCall::Open, code.Code, false});
    File file;
    EXPECT_FALSE(file.Open(path, OpenMode::Read));
    EXPECT_EQ(file.TakeError(), code.Code);
    EXPECT_EQ(LastIoRefusal().Code, code.Code);
    EXPECT_EQ(LastIoRefusal().Path, path);
    EXPECT_EQ(FailedNativeCall(), NativeCall::Open);
    EXPECT_EQ(FailedNativeCode(), code.Code);
    ASSERT_TRUE(file.Open(path, OpenMode::ReadWrite)) << "not sticky: the next open succeeds";

    PlanFaults({1, NativeCall::Read, code.Code, false});
    char c[6];
    EXPECT_EQ(file.Read(c, 6), 0);
    EXPECT_EQ(file.TakeError(), code.Code);
    file.Seek(0);
    EXPECT_EQ(file.Read(c, 6), 6);

    PlanFaults({1, NativeCall::Write, code.Code, false});
    EXPECT_EQ(file.Write("x", 1), 1) << "buffered";
    EXPECT_FALSE(file.Flush());
    EXPECT_EQ(file.TakeError(), code.Code);

    PlanFaults({1, NativeCall::Rename, code.Code, false});
    EXPECT_FALSE(RenameFile(path, dir / "g"));
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(FileExists(dir / "g"));
  }
  // A code that says a name is taken is told as one, as the system's own is.
  int taken = 0;
  for (const FaultCode& code : FaultCodes()) {
    if (Interrupts(code.Code)) continue;
    PlanFaults({1, NativeCall::Open, code.Code, false});
    File file;
    EXPECT_FALSE(file.Open(dir / "new", OpenMode::CreateNew));
    taken += IsNameTakenError(file.TakeError());
  }
  EXPECT_EQ(taken, 1);
}

TEST_F(FileTest, FaultPlansCountCallsOfAKindStickOrRunAnAction) {
  const std::string path = dir / "f";
  WriteFile(path, "abcdef");
  FailNthCallOf(NativeCall::Open, 2, true);
  File first, second, third;
  EXPECT_TRUE(first.Open(path, OpenMode::Read));
  EXPECT_FALSE(second.Open(path, OpenMode::Read)) << "the second open";
  EXPECT_FALSE(third.Open(path, OpenMode::Read)) << "sticky: every later one";
  EXPECT_EQ(NativeCallsCounted(), 3);

  int ran = 0;
  PlanFaults({2, NativeCall::Count, 0, false, [](void* context) { ++*static_cast<int*>(context); }, &ran});
  File file;
  ASSERT_TRUE(file.Open(path, OpenMode::Read));
  char c[6];
  EXPECT_EQ(file.Read(c, 6), 6) << "the call that ran the action is made as usual";
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(FailedNativeCall(), NativeCall::Count);
  ASSERT_GE(NativeCallsMade().size(), 2u);
  EXPECT_EQ(NativeCallsMade()[1], NativeCall::Read) << "the second call, its action run";
  ClearFaults();
}

// An interrupted call that the backend makes again succeeds the second time:
// the run never sees the interruption.
TEST_F(FileTest, InterruptedCallsAreMadeAgain) {
  const std::string path = dir / "f";
  WriteFile(path, "abcdef");
  const auto interruption = std::find_if(FaultCodes().begin(), FaultCodes().end(),
                                         [](const FaultCode& c) { return Interrupts(c.Code); });
  if (interruption == FaultCodes().end()) GTEST_SKIP() << "no call of this system is interrupted";
  for (const FaultCode& code : {*interruption}) {
    SCOPED_TRACE(code.Name);
    for (const NativeCall call : {NativeCall::Open, NativeCall::Read, NativeCall::Write}) {
      SCOPED_TRACE(NativeCallName(call));
      ASSERT_TRUE(FaultApplies(code.Code, call));
      const auto useFile = [&] {
        File file;
        ASSERT_TRUE(file.Open(path, OpenMode::ReadWrite));
        char c[6];
        EXPECT_EQ(file.Read(c, 6), 6);
        EXPECT_EQ(file.Write("x", 1), 1);
        EXPECT_TRUE(file.Flush());
        EXPECT_EQ(file.TakeError(), 0);
      };
      FailNthCallOf(call, 0);
      useFile();
      const int64_t uninterrupted = NativeCallsCounted();
      PlanFaults({1, call, code.Code, false});
      useFile();
      EXPECT_EQ(FailedNativeCall(), call) << "interrupted";
      EXPECT_EQ(NativeCallsCounted(), uninterrupted + 1) << "and made again";
    }
  }
}

TEST_F(FileTest, DosTimeIsSetThroughWritableFileAndPath) {
  // 2021-06-15 13:45:30 local time.
  const uint32_t dos = (((2021 - 1980) << 9 | 6 << 5 | 15) << 16) | (13 << 11 | 45 << 5 | 15);
  const std::string path = dir / "dated";
  File file;
  ASSERT_TRUE(file.Open(path, OpenMode::CreateTruncate));
  file.Write("x", 1);  // buffered: must not land after the time is set
  ASSERT_TRUE(file.SetDosTime(dos));
  file.Close();
  EXPECT_EQ(DosTimeOfPath(path), dos);

  const uint32_t later = dos + 2;  // two seconds on
  ASSERT_TRUE(SetDosTimeOfPath(path, later));
  EXPECT_EQ(DosTimeOfPath(path), later);
  EXPECT_FALSE(SetDosTimeOfPath(path, 0)) << "month 0 is no date";
}

}  // namespace
}  // namespace vemtra::platform
