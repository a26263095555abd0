#include "engine/stream_readers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "builder/delta_writer.h"
#include "platform/fault_injection.h"
#include "tests/support/error_text.h"
#include "tests/support/temp_dir.h"

namespace vemtra {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Raised;
using test::ValueOf;

// The three number streams back to back in one file between filler bytes,
// each read through a window of its own, as RebuildFile reads the spool.
struct ReadersTest : ::testing::Test {
  test::TempDir dir;
  platform::File file;
  StreamBytes values, mode, sign;
  StreamReaders readers;

  void Load(int32_t valueLimit, const Bytes& valueBytes, const Bytes& modeBits, const Bytes& signBits) {
    Bytes all(3, 0xEE);
    const int64_t valuesAt = 3, modeAt = valuesAt + valueBytes.size(), signAt = modeAt + modeBits.size();
    for (const Bytes* b : {&valueBytes, &modeBits, &signBits}) all.insert(all.end(), b->begin(), b->end());
    all.insert(all.end(), 4, 0xFF);
    test::WriteFile(dir / "streams", all);
    ASSERT_TRUE(file.Open(dir / "streams", platform::OpenMode::Read));
    values = StreamBytes(file, valuesAt, static_cast<int64_t>(valueBytes.size()));
    mode = StreamBytes(file, modeAt, static_cast<int64_t>(modeBits.size()));
    sign = StreamBytes(file, signAt, static_cast<int64_t>(signBits.size()));
    readers = StreamReaders{};
    readers.ValueBytes = &values;
    readers.ModeBits.bytes = &mode;
    readers.SignBits.bytes = &sign;
    readers.ValueBytesLeft = static_cast<int32_t>(valueBytes.size());
    readers.ValueLimit = valueLimit;
  }

  // Bits handed out so far by a reader that started at its stream's start.
  static int64_t BitsUsed(const BitReader& reader) {
    const int64_t bytes = reader.bytes->Consumed();
    return reader.bitIndex == 0 ? bytes * 8 : (bytes - 1) * 8 + reader.bitIndex;
  }
};

TEST_F(ReadersTest, BitsComeLeastSignificantFirstAndBytesOnlyWhenNeeded) {
  Load(0, {}, {0b10110010, 0x01}, {0b00000001});
  const bool expected[8] = {false, true, false, false, true, true, false, true};
  EXPECT_EQ(mode.Consumed(), 0) << "nothing is taken in advance";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ValueOf(ReadModeBit(readers)), expected[i]) << "bit " << i;
  EXPECT_EQ(mode.Consumed(), 1) << "the eighth bit takes nothing new";
  EXPECT_TRUE(ValueOf(ReadModeBit(readers)));
  EXPECT_EQ(mode.Consumed(), 2) << "the ninth bit takes the second byte";
  EXPECT_EQ(readers.ModeBits.bitIndex, 1);
  // SignBits keeps its own byte and position.
  EXPECT_TRUE(ValueOf(ReadSignBit(readers)));
  for (int i = 1; i < 8; ++i) EXPECT_FALSE(ValueOf(ReadSignBit(readers)));
  EXPECT_EQ(Raised(ReadSignBit(readers)), "Internal error occured! (code 30)!")
      << "a read past the stream's end fails although the file holds more";
  for (int i = 1; i < 8; ++i) ValueOf(ReadModeBit(readers));
  EXPECT_EQ(Raised(ReadModeBit(readers)), "Internal error occured! (code 30)!");
}

// The limit decides which extension bits are read at all; the bits that a
// value does not use are set, so that reading one too many shows.
TEST_F(ReadersTest, PackedIntegerEdgeCases) {
  struct Case {
    const char* name;
    int32_t limit;
    Bytes values, modeBits, signBits;
    int32_t expected;
    int valueBytes, modeBitsUsed, signBitsUsed;
  } cases[] = {
      {"limit 255: one byte, one sign bit", 255, {200, 7}, {0xFF}, {0xFE}, 200, 1, 0, 1},
      {"limit 256: two sign bits for a 1-byte value", 256, {5, 7}, {0xFF}, {0xFC}, 5, 1, 0, 2},
      {"leading zero byte", 65535, {0x00, 0x05, 7}, {0xFF}, {0xFE}, 5, 2, 0, 2},
      {"sign bit on 0 gives 0", 255, {0}, {}, {0x01}, 0, 1, 0, 1},
      {"limit 65536: third-byte bit from ModeBits", 65536, {0x12, 0x34, 7}, {0xFE}, {0xFE}, 0x1234, 2, 1, 2},
      {"limit 16,777,215: no fourth-byte bit", 16777215, {1, 2, 3, 7}, {0xFF}, {0xFE}, 0x010203, 3, 1, 2},
      {"limit 20,000,000, -70,000", 20000000, {0x01, 0x11, 0x70, 7}, {0xFD}, {0xFF}, -70000, 3, 2, 2},
      {"largest positive", INT32_MAX, {0x7F, 0xFF, 0xFF, 0xFF}, {0xFF}, {0xFE}, INT32_MAX, 4, 2, 2},
      {"0x80 00 00 00 is negative", 16777216, {0x80, 0, 0, 0}, {0xFF}, {0xFE}, INT32_MIN, 4, 2, 2},
      {"second-byte bit 0 stops", 20000000, {9, 7}, {0xFF}, {0xFD}, -9, 1, 0, 2},
  };
  for (const Case& c : cases) {
    Load(c.limit, c.values, c.modeBits, c.signBits);
    EXPECT_EQ(ValueOf(ReadPackedInt(readers)), c.expected) << c.name;
    EXPECT_EQ(values.Consumed(), c.valueBytes) << c.name;
    EXPECT_EQ(readers.ValueBytesLeft, static_cast<int32_t>(c.values.size()) - c.valueBytes) << c.name;
    EXPECT_EQ(BitsUsed(readers.ModeBits), c.modeBitsUsed) << c.name;
    EXPECT_EQ(BitsUsed(readers.SignBits), c.signBitsUsed) << c.name;
  }
}

TEST_F(ReadersTest, MissingBytesRaiseTheirCodes) {
  struct Case {
    Bytes values;
    Bytes modeBits, signBits;
    std::string text;
    int consumed;
  } cases[] = {
      {{}, {}, {0x00}, "Internal error occured! (code 40)!", 0},
      {{1}, {}, {0x02}, "Internal error occured! (code 41)!", 1},
      {{1, 2}, {0x01}, {0x02}, "Internal error occured! (code 42)!", 2},
      {{1, 2, 3}, {0x03}, {0x02}, "Internal error occured! (code 43)!", 3},
      {{1}, {}, {}, "Internal error occured! (code 30)!", 0},         // sign bit
      {{1, 2}, {}, {0x02}, "Internal error occured! (code 30)!", 2},  // third-byte bit
  };
  for (const Case& c : cases) {
    Load(20000000, c.values, c.modeBits, c.signBits);
    readers.ValueBytesLeft = 10;
    EXPECT_EQ(Raised(ReadPackedInt(readers)), c.text);
    EXPECT_EQ(readers.ValueBytesLeft, 10 - c.consumed) << c.text << ": bytes consumed and counted";
  }
}

// What the builder's stream writer writes, the readers read back, across
// every width boundary and limit class, with ModeBits items in between.
TEST_F(ReadersTest, ReadsWhatTheStreamWriterWrites) {
  const int32_t limits[] = {-5, 0, 255, 256, 65535, 65536, 16777215, 16777216, INT32_MAX};
  const int32_t magnitudes[] = {0, 1, 255, 256, 65535, 65536, 16777215, 16777216, INT32_MAX};
  for (int32_t limit : limits) {
    builder::DeltaStreamWriter writer(limit);
    std::vector<int32_t> written;
    std::vector<int32_t> candidates = {INT32_MIN};
    for (int32_t m : magnitudes) candidates.insert(candidates.end(), {m, -m});
    for (int32_t value : candidates) {
      if (builder::DeltaStreamWriter::PackedIntWidth(value, limit) == 0) continue;
      writer.PutPackedInt(value);
      writer.PutModeBit(written.size() % 3 == 0);
      written.push_back(value);
    }
    Load(limit, writer.Stream(0), writer.Stream(1), writer.Stream(2));
    for (size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ(ValueOf(ReadPackedInt(readers)), written[i]) << "limit " << limit;
      EXPECT_EQ(ValueOf(ReadModeBit(readers)), i % 3 == 0) << "limit " << limit;
    }
    EXPECT_EQ(readers.ValueBytesLeft, 0) << "limit " << limit;
    EXPECT_GE(written.size(), 6u) << "limit " << limit;
  }
}

// A stream longer than its window: every byte comes in order across the
// window's ends, a read asking for more than is left takes nothing, and a
// window the file cannot fill is internal error 98. Bytes in memory read alike.
TEST_F(ReadersTest, StreamBytesAcrossWindows) {
  Bytes stream(200000);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 7 + i / 251);
  Bytes all(5 + stream.size() + 9, 0xEE);  // the stream between filler bytes
  std::copy(stream.begin(), stream.end(), all.begin() + 5);
  test::WriteFile(dir / "long", all);
  ASSERT_TRUE(file.Open(dir / "long", platform::OpenMode::Read));
  StreamBytes fromFile(file, 5, static_cast<int64_t>(stream.size()));
  StreamBytes fromMemory(stream.data(), static_cast<int64_t>(stream.size()));
  for (StreamBytes* bytes : {&fromFile, &fromMemory}) {
    Bytes got;
    uint8_t byte = 0;
    for (int i = 0; i < 65530; ++i) {  // up to just before the first window's end
      ASSERT_TRUE(bytes->ReadByte(byte));
      got.push_back(byte);
    }
    Bytes piece(509);  // across it
    ASSERT_TRUE(bytes->Read(piece.data(), 509));
    got.insert(got.end(), piece.begin(), piece.end());
    Bytes rest(stream.size() - got.size());
    EXPECT_FALSE(bytes->Read(rest.data(), static_cast<int32_t>(rest.size()) + 1));
    EXPECT_EQ(bytes->Consumed(), static_cast<int64_t>(got.size())) << "a refused read takes nothing";
    ASSERT_TRUE(bytes->Read(rest.data(), static_cast<int32_t>(rest.size())));
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, stream);
    EXPECT_FALSE(bytes->ReadByte(byte)) << "the filler after the stream is not part of it";
  }

  StreamBytes failing(file, 5, static_cast<int64_t>(stream.size()));
  platform::FailNthCallOf(platform::NativeCall::Read, 1);
  StreamReaders failingReaders;
  failingReaders.ModeBits.bytes = &failing;
  EXPECT_EQ(Raised(ReadModeBit(failingReaders)), "Internal error occured! (code 98)!")
      << "a window the file cannot fill, not the stream's end";
  uint8_t byte = 0;
  EXPECT_FALSE(failing.ReadByte(byte)) << "nor any read after it";
  platform::ClearFaults();
}

TEST(DeltaValueLimitTest, LargerSizeOrSum) {
  EXPECT_EQ(format::DeltaValueLimit(8, 13, false), 13);
  EXPECT_EQ(format::DeltaValueLimit(300, 13, false), 300);
  EXPECT_EQ(format::DeltaValueLimit(8, 13, true), 21);
  EXPECT_EQ(format::DeltaValueLimit(INT32_MAX, 1, true), INT32_MIN) << "32-bit signed, as the format counts";
}

}  // namespace
}  // namespace vemtra
