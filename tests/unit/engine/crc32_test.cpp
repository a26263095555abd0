#include "engine/crc32.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/fault_injection.h"
#include "tests/support/temp_dir.h"

namespace vemtra {
namespace {

using test::Bytes;

struct FileCrcTest : ::testing::Test {
  test::TempDir dir;
  platform::File file;
  FileCrcTest() { platform::ClearFaults(); }
  ~FileCrcTest() override { platform::ClearFaults(); }

  void Open(const std::vector<uint8_t>& bytes) {
    test::WriteFile(dir / "f.bin", bytes);
    ASSERT_TRUE(file.Open(dir / "f.bin", platform::OpenMode::Read));
  }
};

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The checksum one bit at a time, straight from the polynomial: the
// reference CrcUpdate is measured by.
uint32_t BitwiseCrc(const uint8_t* bytes, int32_t count, uint32_t value) {
  for (int32_t i = 0; i < count; ++i) {
    value ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (value & 1 ? 0xEDB88320u : 0u);
  }
  return value;
}

uint32_t Crc(const std::vector<uint8_t>& bytes) {
  return BitwiseCrc(bytes.data(), static_cast<int32_t>(bytes.size()), CrcStartValue);
}

TEST(CrcTest, KnownValuesWithoutFinalInversion) {
  const auto abc = Bytes("abc");
  const auto digits = Bytes("123456789");
  EXPECT_EQ(CrcUpdate(abc.data(), 3, CrcStartValue), 0xCADBBE3Du);
  // The common CRC-32 check value 0xCBF43926, complemented.
  EXPECT_EQ(CrcUpdate(digits.data(), 9, CrcStartValue), ~0xCBF43926u);
  EXPECT_EQ(BitwiseCrc(digits.data(), 9, CrcStartValue), ~0xCBF43926u);
  EXPECT_EQ(CrcUpdate(abc.data(), 0, 0x12345678), 0x12345678u);
  EXPECT_EQ(CrcUpdate(abc.data(), -1, 0x12345678), 0x12345678u);
}

// Short runs against the bit-wise reference, for every length up to the
// folding path's and every alignment, from any running value, and fed in
// uneven pieces.
TEST(CrcTest, ShortUpdateEqualsBitwise) {
  const auto bytes = RandomBytes(300, 7);
  for (int32_t start = 0; start < 8; ++start) {
    for (int32_t count = 0; count <= 70; ++count) {
      const uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(count + 1);
      ASSERT_EQ(CrcUpdate(bytes.data() + start, count, seed), BitwiseCrc(bytes.data() + start, count, seed))
          << "start " << start << " count " << count;
    }
  }
  uint32_t pieces = CrcStartValue;
  for (int32_t at = 0, piece = 1; at < 300; at += piece, piece = piece * 3 % 29 + 1)
    pieces = CrcUpdate(bytes.data() + at, std::min(piece, 300 - at), pieces);
  EXPECT_EQ(pieces, Crc(bytes));
}

// Long runs take the folding path where the processor has one (64 bytes and
// more, folded 16 at a time, the rest byte-wise): against the bit-wise
// reference for the lengths around each step, every alignment of a 16-byte
// load, and enough bytes for many folds.
TEST(CrcTest, LongUpdateEqualsBitwise) {
  const auto bytes = RandomBytes(5000, 11);
  std::vector<int32_t> counts = {127, 128, 129, 191, 192, 193, 255, 256, 1000, 4096, 4980};
  for (int32_t count = 60; count <= 100; ++count) counts.push_back(count);
  for (int32_t start = 0; start < 16; ++start) {
    for (const int32_t count : counts) {
      const uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(count + start);
      ASSERT_EQ(CrcUpdate(bytes.data() + start, count, seed), BitwiseCrc(bytes.data() + start, count, seed))
          << "start " << start << " count " << count;
    }
  }
  const auto zeros = std::vector<uint8_t>(4096, 0), ones = std::vector<uint8_t>(4096, 0xFF);
  for (const auto* run : {&zeros, &ones})
    for (const uint32_t seed : {0u, CrcStartValue})
      EXPECT_EQ(CrcUpdate(run->data(), 4096, seed), BitwiseCrc(run->data(), 4096, seed));
}

TEST_F(FileCrcTest, WholeFile) {
  Open({});
  EXPECT_EQ(FileCrc(file, {0, 0}), 0xFFFFFFFFu);
  Open(Bytes("abc"));
  EXPECT_EQ(FileCrc(file, {0, 0}), 0xCADBBE3Du);
  EXPECT_EQ(FileCrc(file, {2, 0}), 0xCADBBE3Du) << "ExcludeStart is ignored when the length is 0";
}

// A range left out gives the checksum of the file with those bytes removed;
// what the range holds does not matter.
TEST_F(FileCrcTest, ExcludedRangeIsLeftOut) {
  const auto bytes = RandomBytes(2000, 11);
  struct Case {
    int32_t start, length;
    size_t removedFrom, removedTo;
  } cases[] = {
      {0, 2000, 0, 2000},        // everything: nothing is read
      {0, 10, 0, 10},            // at the start
      {700, 600, 700, 1300},     // across piece boundaries
      {1990, 10, 1990, 2000},    // up to the end
      {1500, 9999, 1500, 2000},  // past the end: cut there
      {2000, 5, 2000, 2000},     // starting at the end
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> rest(bytes.begin(), bytes.begin() + c.removedFrom);
    rest.insert(rest.end(), bytes.begin() + c.removedTo, bytes.end());
    std::vector<uint8_t> changed = bytes;
    for (size_t i = c.removedFrom; i < c.removedTo; ++i) changed[i] ^= 0x5A;
    for (const std::vector<uint8_t>& content : {bytes, changed}) {
      Open(content);
      EXPECT_EQ(FileCrc(file, {c.start, c.length}), Crc(rest)) << c.start << "+" << c.length;
    }
  }
  Open(bytes);
  EXPECT_EQ(FileCrc(file, {0, 2000}), 0xFFFFFFFFu);
}

TEST_F(FileCrcTest, ReadFailureReportsNoValue) {
  Open(Bytes("abcdef"));
  EXPECT_EQ(FileCrc(file, {7, 1}), std::nullopt) << "ExcludeStart beyond the end";
  EXPECT_EQ(file.TakeError(), 0) << "the failure is not left pending";
  platform::FailNthCallOf(platform::NativeCall::Read, 1);
  EXPECT_EQ(FileCrc(file, {0, 0}), std::nullopt);
  EXPECT_EQ(CrcRange(file, 1, 3, CrcStartValue), CrcUpdate("bc", 2, CrcStartValue));
  EXPECT_EQ(CrcRange(file, 3, 3, 0x1234), 0x1234u);
  EXPECT_EQ(CrcRange(file, 3, 1, 0x1234), 0x1234u);
}

// The checksum of bytes in memory is FileCrc of a file that holds them,
// for every kind of range, those that make a file's read fail included.
TEST_F(FileCrcTest, BufferCrcEqualsFileCrc) {
  const auto bytes = RandomBytes(2000, 5);
  const format::ExcludeRange ranges[] = {
      {0, 0},    {5, 0},    {0, 2000}, {0, 10},  {700, 600}, {1990, 10}, {1500, 9999},
      {2000, 5}, {2001, 5}, {7000, 1}, {-5, 10}, {-5, 3000}, {-10, 2},   {3, -2},
  };
  for (const size_t size : {size_t{0}, size_t{1}, size_t{2000}}) {
    const std::vector<uint8_t> content(bytes.begin(), bytes.begin() + size);
    for (const format::ExcludeRange& range : ranges) {
      Open(content);
      const std::optional<uint32_t> fromFile = FileCrc(file, range);
      EXPECT_EQ(BufferCrc(content.data(), static_cast<int64_t>(size), range), fromFile)
          << size << " bytes, " << range.ExcludeStart << "+" << range.ExcludeLength;
    }
  }
}

// The pieces of 501 bytes are read through the file's buffer: the system is
// asked for each buffer's worth once, and never for a read that would only
// find the end. A failing nth read of the system fails the checksum.
TEST_F(FileCrcTest, ReadsEachByteOnceAndNotPastTheEnd) {
  struct Case {
    size_t size;
    int systemReads;
  } cases[] = {{1002, 1}, {1003, 1}, {150000, 3}};
  for (const Case& c : cases) {
    const auto bytes = RandomBytes(c.size, 3);
    Open(bytes);
    for (int n = 1; n <= c.systemReads; ++n) {
      platform::FailNthCallOf(platform::NativeCall::Read, n);
      EXPECT_EQ(FileCrc(file, {0, 0}), std::nullopt) << c.size << " bytes, read " << n;
      EXPECT_EQ(platform::FailedNativeCall(), platform::NativeCall::Read);
    }
    platform::FailNthCallOf(platform::NativeCall::Read, c.systemReads + 1);
    EXPECT_EQ(FileCrc(file, {0, 0}), Crc(bytes)) << c.size << ": no further read";
    EXPECT_EQ(file.Tell(), static_cast<int64_t>(c.size));
    EXPECT_EQ(platform::NativeCallsCounted(), c.systemReads);
    platform::ClearFaults();
  }
}

}  // namespace
}  // namespace vemtra
