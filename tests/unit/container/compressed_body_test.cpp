// Compressed bodies: the spool holds the plain body whatever the container
// stores; a body that is no stream the format allows gets the compression
// text, a damaged stream is a damaged container.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <functional>

#include "builder/body_compressor.h"
#include "builder/simple_delta.h"
#include "container/format.h"
#include "container/spool_file.h"
#include "tests/unit/container/container_fixture.h"

namespace vemtra {
namespace {

using builder::Bytes;
using builder::ContainerSpec;
using test::ContainerTest;

const std::string Corrupted = "Error, patch is corrupted!";
const std::string NotSupported = "Internal compression not supported in this version!";

Bytes Text(const std::string& s) { return {s.begin(), s.end()}; }

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9) * (i % 13));
  return bytes;
}

// A directory container: a chain of three versions, an embedded file of
// `embeddedSize` bytes, a registry location.
ContainerSpec DirectoryContainer(size_t embeddedSize) {
  ContainerSpec layout;
  layout.CreatorText = Text("Compressed");
  layout.BackupFolderName = "backup";
  layout.HasRegistryLocation = true;
  layout.RegistryKeyPath = "Software\\Vemtra";
  layout.RegistryValueName = "Path";
  layout.Entries = {
      builder::SimplePatchedEntry("a.txt", {Text("one, the end"), Text("two, end"), Text("three, end")}, 7),
      builder::EmbeddedEntrySpec("big.bin", 7, Pattern(embeddedSize, 3)),
  };
  return layout;
}

ContainerSpec SingleFileContainer() {
  ContainerSpec layout;
  layout.PatchMode = format::SingleFilePatchMode;
  layout.Entries = {builder::SimplePatchedEntry("", {Text("old file"), Text("new file")}, 7)};
  return layout;
}

// The stored .xz stream of a compressed container.
Bytes StreamOf(const Bytes& container) {
  return Bytes(container.begin() + format::HeaderSize, container.end() - format::TrailerSize);
}

// The container with `stream` in place of its stored body, ContainerLength
// fitted.
Bytes WithStream(const Bytes& container, const Bytes& stream) {
  Bytes bytes(format::HeaderSize + stream.size() + format::TrailerSize);
  std::copy_n(container.begin(), format::HeaderSize, bytes.begin());
  std::copy(stream.begin(), stream.end(), bytes.begin() + format::HeaderSize);
  std::copy_n(container.end() - format::TrailerSize, format::TrailerSize, bytes.end() - format::TrailerSize);
  format::StoreLE32(bytes.data() + bytes.size() - format::TrailerSize + format::TrailerLengthOffset,
                    static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// The builder's stream has one block; its header (after the 12-byte stream
// header) is a size byte, a flags byte, the LZMA2 filter (id, property
// size, dictionary byte), padding and its CRC32.
constexpr size_t BlockHeader = 12;
void SetDictionaryByte(Bytes& stream, uint8_t dictionary) {
  const size_t size = (stream[BlockHeader] + 1u) * 4;
  ASSERT_EQ(stream[BlockHeader + 1], 0x00) << "one filter, no sizes";
  ASSERT_EQ(stream[BlockHeader + 2], 0x21) << "LZMA2";
  ASSERT_EQ(stream[BlockHeader + 3], 0x01);
  stream[BlockHeader + 4] = dictionary;
  format::StoreLE32(&stream[BlockHeader + size - 4], lzma_crc32(&stream[BlockHeader], size - 4, 0));
}
// The stream header's check id (byte 7), its CRC32 fitted (bytes 8 to 11).
void SetCheck(Bytes& stream, uint8_t check) {
  stream[7] = check;
  format::StoreLE32(&stream[8], lzma_crc32(&stream[6], 2, 0));
}

struct CompressedBodyTest : ContainerTest {
  // Opens `bytes` as the container file; the text raised, or "" when it opened.
  std::string OpenBytes(const Bytes& bytes) {
    test::WriteFile(run.ContainerPath, bytes);
    return Raised([&] {
      OpenContainer(run);
      throw PatchError("");
    });
  }
  // The spool without the trailer that ends it.
  Bytes SpooledBody() const {
    Bytes spool = test::ReadFile(run.SpoolFile.Path);
    spool.resize(spool.size() - format::TrailerSize);
    return spool;
  }
  Bytes SpooledTrailer() const {
    const Bytes spool = test::ReadFile(run.SpoolFile.Path);
    return Bytes(spool.end() - format::TrailerSize, spool.end());
  }
};

TEST_F(CompressedBodyTest, TheSpoolHoldsThePlainBody) {
  // 200 KiB: more than one piece of the decoder's input and output.
  const std::pair<const char*, ContainerSpec> cases[] = {
      {"directory", DirectoryContainer(200 << 10)},
      {"small directory", DirectoryContainer(10)},
      {"single file", SingleFileContainer()},
      {"no entries", ContainerSpec()},
  };
  for (const auto& [name, layout] : cases) {
    SCOPED_TRACE(name);
    ASSERT_EQ(OpenBytes(builder::WriteContainer(layout)), "");
    const Bytes plainBody = SpooledBody();
    const std::string creator = run.CreatorText, registry = run.RegistryKeyPath;
    const int32_t entryStreamStart = run.EntryStreamStart;

    ContainerSpec compressed = layout;
    compressed.InternalCompression = true;
    const Bytes container = builder::WriteContainer(compressed);
    ASSERT_EQ(container[format::HeaderFlagsOffset] & format::InternalCompressionFlag,
              format::InternalCompressionFlag);
    ASSERT_EQ(OpenBytes(container), "");
    EXPECT_EQ(SpooledBody(), plainBody);
    EXPECT_EQ(SpooledTrailer(), Bytes(container.end() - format::TrailerSize, container.end()));
    EXPECT_EQ(run.CreatorText, creator);
    EXPECT_EQ(run.RegistryKeyPath, registry);
    EXPECT_EQ(run.EntryStreamStart, entryStreamStart);
    EXPECT_EQ(run.SpoolFile.File.Tell(), entryStreamStart);
  }
  ContainerSpec big = DirectoryContainer(200 << 10);
  const size_t plainSize = builder::WriteContainer(big).size();
  big.InternalCompression = true;
  EXPECT_LT(builder::WriteContainer(big).size() * 2, plainSize);
}

TEST_F(CompressedBodyTest, ADamagedStreamIsADamagedContainer) {
  ContainerSpec layout = DirectoryContainer(100 << 10);
  layout.InternalCompression = true;
  const Bytes container = builder::WriteContainer(layout);
  const Bytes stream = StreamOf(container);
  const size_t middle = stream.size() / 2;
  const std::pair<const char*, std::function<void(Bytes&)>> cases[] = {
      {"cut in the stream header", [](Bytes& s) { s.resize(8); }},
      {"cut in the block", [&](Bytes& s) { s.resize(middle); }},
      {"last byte cut", [](Bytes& s) { s.pop_back(); }},
      {"a byte after the stream", [](Bytes& s) { s.push_back(0); }},
      {"stream padding after it", [](Bytes& s) { s.insert(s.end(), 4, 0); }},
      {"bit flipped in the stream header", [](Bytes& s) { s[7] ^= 0x01; }},
      {"bit flipped in the block header", [](Bytes& s) { s[BlockHeader + 4] ^= 0x01; }},
      {"bit flipped in the data", [&](Bytes& s) { s[middle] ^= 0x10; }},
      {"bit flipped in the block's check", [](Bytes& s) { s[s.size() - 12 - 8 - 1] ^= 0x80; }},
      {"bit flipped in the index", [](Bytes& s) { s[s.size() - 12 - 3] ^= 0x04; }},
      {"bit flipped in the footer", [](Bytes& s) { s[s.size() - 1] ^= 0x01; }},
  };
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    Bytes damaged = stream;
    damage(damaged);
    run.LastContainerSize = 0;
    EXPECT_EQ(OpenBytes(WithStream(container, damaged)), Corrupted);
    EXPECT_EQ(run.LastContainerSize, 0);
  }
}

TEST_F(CompressedBodyTest, OtherStreamsGetTheCompressionText) {
  ContainerSpec layout = DirectoryContainer(1000);
  layout.InternalCompression = true;
  const Bytes container = builder::WriteContainer(layout);
  const Bytes stream = StreamOf(container);
  const struct {
    const char* name;
    std::function<void(Bytes&)> change;
    std::string text;
  } cases[] = {
      {"the stream as written", [](Bytes&) {}, ""},
      {"no body", [](Bytes& s) { s.clear(); }, NotSupported},
      {"a plain body", [](Bytes& s) { s = Text("creator text and entries"); }, NotSupported},
      {"only the magic's first five bytes", [](Bytes& s) { s.resize(5); }, NotSupported},
      {"CRC64 check", [](Bytes& s) { SetCheck(s, 0x04); }, NotSupported},
      {"no check", [](Bytes& s) { SetCheck(s, 0x00); }, NotSupported},
      // Dictionary byte 28 states 64 MiB, 29 states 96 MiB.
      {"dictionary of 64 MiB", [](Bytes& s) { SetDictionaryByte(s, 28); }, ""},
      {"dictionary of 96 MiB", [](Bytes& s) { SetDictionaryByte(s, 29); }, NotSupported},
      {"dictionary of 4 GiB", [](Bytes& s) { SetDictionaryByte(s, 40); }, NotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes changed = stream;
    c.change(changed);
    EXPECT_EQ(OpenBytes(WithStream(container, changed)), c.text);
  }
}

TEST_F(CompressedBodyTest, ReadAndWriteFailuresWhileDecodingAreTheSpoolsErrors) {
  ContainerSpec layout = DirectoryContainer(300 << 10);
  layout.InternalCompression = true;
  test::WriteFile(run.ContainerPath, builder::WriteContainer(layout));
  const struct {
    platform::NativeCall kind;
    int nth;
    int code;
  } cases[] = {
      {platform::NativeCall::Read, 1, 99},   // the stream's first piece
      {platform::NativeCall::Read, 2, 99},   // the next one
      {platform::NativeCall::Write, 1, 35},  // the first decoded piece
      {platform::NativeCall::Write, 4, 35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code * 10 + c.nth);
    ASSERT_TRUE(run.ContainerFile.Open(run.ContainerPath, platform::OpenMode::Read));
    run.ContainerEnd = run.ContainerFile.Size();
    run.ContainerFile.Seek(format::HeaderSize);
    run.HeaderFlags = format::InternalCompressionFlag;
    run.SpoolFile.File.Close();  // the spool of the case before, whose last bytes it writes
    platform::FailNthCallOf(c.kind, c.nth);
    EXPECT_EQ(Raised([&] { SpoolContainerBody(run); }), test::InternalError(c.code));
    platform::ClearFaults();
    run.ContainerFile.Close();
  }
}

TEST(BodyCompressor, DictionaryFitsTheBodyAndTheStreamIsTheSameEveryTime) {
  const std::pair<uint64_t, uint32_t> dictionaries[] = {
      {0, 4096},
      {5000, 4096},
      {6144, 6144},
      {100000, 98304},
      {64u << 20, 64u << 20},
      {(64u << 20) + 1, 64u << 20},
      {uint64_t{1} << 40, 64u << 20},
  };
  for (const auto& [body, dictionary] : dictionaries)
    EXPECT_EQ(builder::CompressionDictionary(body), dictionary) << body;

  for (const size_t size : {0, 100, 70000}) {
    const Bytes plain = Pattern(size, 9);
    const Bytes stream = builder::CompressBody(plain);
    EXPECT_EQ(builder::CompressBody(plain), stream) << size;
    Bytes decoded(size + 1);
    uint64_t memlimit = format::DecoderMemoryLimit;
    size_t in = 0, out = 0;
    ASSERT_EQ(lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in, stream.size(),
                                        decoded.data(), &out, decoded.size()),
              LZMA_OK);
    decoded.resize(out);
    EXPECT_EQ(decoded, plain);
    if (size == 0) continue;  // a stream without blocks

    // The dictionary its block states.
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 0;
    block.check = LZMA_CHECK_CRC32;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(stream[BlockHeader]);
    ASSERT_EQ(lzma_block_header_decode(&block, nullptr, &stream[BlockHeader]), LZMA_OK);
    const auto* options = static_cast<const lzma_options_lzma*>(filters[0].options);
    EXPECT_EQ(filters[0].id, LZMA_FILTER_LZMA2);
    EXPECT_EQ(options->dict_size, builder::CompressionDictionary(size)) << size;
    free(filters[0].options);
  }
}

}  // namespace
}  // namespace vemtra
