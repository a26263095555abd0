#include "container/spool_file.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "tests/support/error_text.h"
#include "tests/support/temp_dir.h"

namespace vemtra {
namespace {

using test::Bytes;
using test::Ok;
using test::Raised;
using test::ReadFile;
using test::ValueOf;
using test::WriteFile;

struct SpoolTest : ::testing::Test {
  test::TempDir dir;
  PatchRun run;
  SpoolTest() {
    run.TempFolder = dir.Path() + platform::NativeSeparator();
    platform::ClearFaults();
  }
  ~SpoolTest() override { platform::ClearFaults(); }

  // A container file whose body (everything after the 76-byte header) is `body`.
  void OpenContainerWithBody(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes(76 + body.size(), 0xAA);
    std::copy(body.begin(), body.end(), bytes.begin() + 76);
    WriteFile(dir / "c.vpt", bytes);
    ASSERT_TRUE(run.ContainerFile.Open(dir / "c.vpt", platform::OpenMode::Read));
    run.ContainerFile.Seek(76);
    run.ContainerEnd = static_cast<int64_t>(bytes.size());
  }
};

TEST_F(SpoolTest, ReadBlockNeedsEveryByteAndNoPendingError) {
  std::vector<uint8_t> data(125000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  WriteFile(dir / "f", data);
  platform::File file;
  ASSERT_TRUE(file.Open(dir / "f", platform::OpenMode::Read));
  std::vector<uint8_t> buffer(130000);
  EXPECT_FALSE(ReadBlock(file, buffer.data(), 130000));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));

  file.Seek(0);
  EXPECT_TRUE(ReadBlock(file, buffer.data(), 125000));
  file.Seek(-1);
  file.Seek(0);
  EXPECT_FALSE(ReadBlock(file, buffer.data(), 10)) << "a seek before the start fails the next read";
  EXPECT_TRUE(ReadBlock(file, buffer.data(), 0));
}

TEST_F(SpoolTest, BlockTransfersGoInPiecesOf60000) {
  std::vector<uint8_t> data(130000, 1);
  platform::File file;
  ASSERT_TRUE(file.Open(dir / "w", platform::OpenMode::CreateTruncate));
  // The file buffers a piece and hands it to the system whole when the next
  // one does not fit beside it: the second such write is the second piece's.
  platform::FailNthCallOf(platform::NativeCall::Write, 2);
  EXPECT_FALSE(WriteBlock(file, data.data(), 130000)) << "the second piece fails";
  platform::ClearFaults();
  EXPECT_EQ(file.Size(), 60000) << "the first piece written whole";
  platform::FailNthCallOf(platform::NativeCall::Write, 4);
  file.Seek(0);
  EXPECT_TRUE(WriteBlock(file, data.data(), 130000));
  EXPECT_TRUE(file.Flush()) << "three pieces only";
  EXPECT_EQ(file.Size(), 130000);
}

TEST_F(SpoolTest, SpoolCopiesBodyInPiecesOf2048) {
  std::vector<uint8_t> body(5000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
  OpenContainerWithBody(body);
  platform::FailNthCallOf(platform::NativeCall::Read, 4);  // a fourth piece would fail
  Ok(SpoolContainerBody(run));
  platform::ClearFaults();
  EXPECT_EQ(run.SpoolFile.File.Size(), 5000);
  EXPECT_EQ(run.SpoolFile.File.Tell(), 0);
  EXPECT_EQ(ReadFile(run.SpoolFile.Path), body);
  EXPECT_EQ(run.SpoolFile.Path, run.TempFolder + "QVX0.tmp");

  // The next opening makes a new spool and removes the old one.
  OpenContainerWithBody(body);
  Ok(SpoolContainerBody(run));
  EXPECT_EQ(run.SpoolFile.Path, run.TempFolder + "QVX1.tmp");
  EXPECT_FALSE(platform::FileExists(run.TempFolder + "QVX0.tmp"));
}

TEST_F(SpoolTest, SpoolFailures) {
  // One read brings the whole body; its one write reaches the system as the
  // spool is closed, and is a write that failed all the same.
  OpenContainerWithBody(std::vector<uint8_t>(5000, 1));
  platform::FailNthCallOf(platform::NativeCall::Read, 1);
  EXPECT_EQ(Raised(SpoolContainerBody(run)), "Internal error occured! (code 99)!");

  OpenContainerWithBody(std::vector<uint8_t>(5000, 1));
  platform::FailNthCallOf(platform::NativeCall::Write, 1);
  EXPECT_EQ(Raised(SpoolContainerBody(run)), "Internal error occured! (code 35)!");
  platform::ClearFaults();

  OpenContainerWithBody(std::vector<uint8_t>(10, 1));
  run.HeaderFlags = 0x01;
  EXPECT_EQ(Raised(SpoolContainerBody(run)), "Internal compression not supported in this version!");

  run.HeaderFlags = 0;
  run.TempFolder = dir / "missing" + platform::NativeSeparator();
  EXPECT_EQ(Raised(SpoolContainerBody(run)), "Internal error occured! (code 35)!");
}

// The spool's second opening, for its reads, fails: the spool cannot be read
// back (code 98), and the system's reason goes with it (was left to the
// first read, which failed with none).
TEST_F(SpoolTest, AFailedReopeningOfTheSpoolGivesItsReason) {
  OpenContainerWithBody(std::vector<uint8_t>(5000, 0x5A));
  // The first open creates the spool; the second fails as a refused one.
  const int refused = platform::FaultCodes()[0].Code;
  platform::PlanFaults({2, platform::NativeCall::Open, refused});
  const Error raised = SpoolContainerBody(run);
  platform::ClearFaults();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised.Text(), "Internal error occured! (code 98)!");
  EXPECT_EQ(raised.Refusal().Code, refused);
}

// Each system call of the spooling failed in turn: a failed close of the
// written spool, or a failed opening of it again, fails it as a spool that
// cannot be read back (code 98), the opening with the system's reason; any
// other failure fails it or is of no harm.
TEST_F(SpoolTest, EveryFailedSystemCallOfTheSpooling) {
  const std::vector<uint8_t> body(5000, 0x5A);
  int closes = 0;
  for (int64_t n = 1;; ++n) {
    OpenContainerWithBody(body);
    run.SpoolFile.File.Close();  // so that no close of an earlier spool is counted
    platform::FailNativeCall(n);
    const Error error = SpoolContainerBody(run);
    const std::string raised = error ? error.Text() : "(nothing raised)";
    const platform::NativeCall failed = platform::FailedNativeCall();
    platform::ClearFaults();
    SCOPED_TRACE("call " + std::to_string(n) + " failed: " + raised);
    if (failed == platform::NativeCall::Count) {
      EXPECT_EQ(raised, "(nothing raised)");
      break;
    }
    if (failed == platform::NativeCall::Close) {
      ++closes;
      EXPECT_EQ(raised, "Internal error occured! (code 98)!");
    } else if (failed == platform::NativeCall::Open && raised == "Internal error occured! (code 98)!") {
      EXPECT_EQ(error.Refusal().Code, platform::DefaultFaultCode());
      EXPECT_EQ(error.Refusal().Path, run.SpoolFile.Path);
    } else if (!error) {
      std::vector<uint8_t> spooled(body.size());
      EXPECT_TRUE(ReadBlock(run.SpoolFile.File, spooled.data(), static_cast<int32_t>(spooled.size())));
      EXPECT_EQ(spooled, body);
    }
  }
  EXPECT_EQ(closes, 1) << "the spool's close after its writes";
}

TEST_F(SpoolTest, ShortStringsAndShortSpool) {
  std::vector<uint8_t> body = {0, 3, 'a', 'b', 'c', 200};
  body.resize(body.size() + 150, 'x');
  OpenContainerWithBody(body);
  Ok(SpoolContainerBody(run));
  EXPECT_EQ(ValueOf(ReadShortString(run)), "");
  EXPECT_EQ(run.SpoolFile.File.Tell(), 1);
  EXPECT_EQ(ValueOf(ReadShortString(run)), "abc");
  EXPECT_EQ(Raised(ReadShortString(run)), "Internal error occured! (code 98)!");
}

}  // namespace
}  // namespace vemtra
