// Compressed bodies: the spool holds the plain body whatever the container
// stores; a body that is no stream the format allows gets the compression
// text, a damaged stream is a damaged container.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "builder/body_compressor.h"
#include "builder/simple_delta.h"
#include "container/compressed_body.h"
#include "container/format.h"
#include "container/spool_file.h"
#include "platform/free_space.h"
#include "tests/unit/container/container_fixture.h"

namespace vemtra {
namespace {

using builder::Bytes;
using builder::ContainerSpec;
using test::ContainerTest;
using test::Ok;
using test::Raised;
using test::ValueOf;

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

// The plain body of a container: everything between header and trailer.
Bytes PlainBodyOf(const ContainerSpec& layout) {
  ContainerSpec plain = layout;
  plain.InternalCompression = false;
  return StreamOf(builder::WriteContainer(plain));
}

// `plain` as one .xz stream with the CRC32 check and `filters` (LZMA2 alone
// where none are given), its block header stating no sizes, as the builder's.
Bytes XzStream(const Bytes& plain, std::vector<lzma_filter> filters = {}) {
  lzma_options_lzma lzma2;
  lzma_lzma_preset(&lzma2, 0);
  filters.push_back({LZMA_FILTER_LZMA2, &lzma2});
  filters.push_back({LZMA_VLI_UNKNOWN, nullptr});
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_encoder(&stream, filters.data(), LZMA_CHECK_CRC32), LZMA_OK);
  Bytes out(lzma_stream_buffer_bound(plain.size()));
  stream.next_in = plain.data();
  stream.avail_in = plain.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(out.size() - stream.avail_out);
  lzma_end(&stream);
  return out;
}

// The stream of one block with its index rewritten to claim `plainSize`
// bytes for that block: the index and the footer are encoded anew.
Bytes WithIndexClaim(const Bytes& stream, uint64_t plainSize) {
  lzma_stream_flags flags;
  EXPECT_EQ(lzma_stream_footer_decode(&flags, &stream[stream.size() - LZMA_STREAM_HEADER_SIZE]), LZMA_OK);
  const size_t indexStart = stream.size() - LZMA_STREAM_HEADER_SIZE - flags.backward_size;
  lzma_index* index = nullptr;
  uint64_t memlimit = UINT64_MAX;
  size_t at = indexStart;
  EXPECT_EQ(lzma_index_buffer_decode(&index, &memlimit, nullptr, stream.data(), &at,
                                     stream.size() - LZMA_STREAM_HEADER_SIZE),
            LZMA_OK);
  lzma_index_iter block;
  lzma_index_iter_init(&block, index);
  EXPECT_FALSE(lzma_index_iter_next(&block, LZMA_INDEX_ITER_BLOCK));
  lzma_index* claim = lzma_index_init(nullptr);
  EXPECT_EQ(lzma_index_append(claim, nullptr, block.block.unpadded_size, plainSize), LZMA_OK);
  lzma_index_end(index, nullptr);

  Bytes out(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(indexStart));
  flags.backward_size = lzma_index_size(claim);
  out.resize(indexStart + flags.backward_size + LZMA_STREAM_HEADER_SIZE);
  at = indexStart;
  EXPECT_EQ(lzma_index_buffer_encode(claim, out.data(), &at, out.size()), LZMA_OK);
  EXPECT_EQ(lzma_stream_footer_encode(&flags, &out[at]), LZMA_OK);
  lzma_index_end(claim, nullptr);
  return out;
}

struct CompressedBodyTest : ContainerTest {
  // Opens `bytes` as the container file; the text raised, or "" when it opened.
  std::string OpenBytes(const Bytes& bytes) {
    test::WriteFile(run.ContainerPath, bytes);
    const Error error = OpenContainer(run);
    return error ? error.Text() : "";
  }
  // The spool without the trailer that ends it.
  Bytes SpooledBody() const {
    Bytes spool = test::ReadFile(run.SpoolFile.Path);
    spool.resize(spool.size() - format::TrailerSize);
    return spool;
  }
  // What was written to the spool, buffered writes included.
  int64_t SpoolSize() {
    platform::File& spool = run.SpoolFile.File;
    return spool.IsOpen() ? spool.Size() : static_cast<int64_t>(test::ReadFile(run.SpoolFile.Path).size());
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
    EXPECT_EQ(Raised(SpoolContainerBody(run)), test::InternalError(c.code));
    platform::ClearFaults();
    run.ContainerFile.Close();
  }
}

TEST_F(CompressedBodyTest, OnlyLzma2AloneIsDecoded) {
  // Whether this build's liblzma has the other filters or not: the stream
  // is refused for its chain.
  ContainerSpec layout = DirectoryContainer(5000);
  layout.InternalCompression = true;
  const Bytes container = builder::WriteContainer(layout);
  const Bytes plain = PlainBodyOf(layout);
  lzma_options_delta delta{};
  delta.type = LZMA_DELTA_TYPE_BYTE;
  delta.dist = 4;
  const struct {
    const char* name;
    std::vector<lzma_filter> before;
    std::string text;
  } cases[] = {
      {"LZMA2 alone", {}, ""},
      {"x86 BCJ, LZMA2", {{LZMA_FILTER_X86, nullptr}}, NotSupported},
      {"delta, LZMA2", {{LZMA_FILTER_DELTA, &delta}}, NotSupported},
      {"x86 BCJ, delta, LZMA2", {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_DELTA, &delta}}, NotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenBytes(WithStream(container, XzStream(plain, c.before))), c.text);
    if (c.text.empty()) {
      EXPECT_EQ(SpooledBody(), plain);
    } else {
      EXPECT_EQ(SpoolSize(), 0) << "refused before a byte was decoded";
    }
  }
}

TEST_F(CompressedBodyTest, TheIndexBoundsWhatIsDecoded) {
  ContainerSpec layout = DirectoryContainer(1000);
  layout.InternalCompression = true;
  const Bytes container = builder::WriteContainer(layout);
  const Bytes plain = PlainBodyOf(layout);
  const Bytes stream = StreamOf(container);
  // A body that decodes to 4 MiB more than the entries: its block is a few
  // hundred bytes.
  Bytes padded = plain;
  padded.resize(plain.size() + (4 << 20));
  const Bytes paddedStream = XzStream(padded);
  ASSERT_LT(paddedStream.size(), 10000u);

  const struct {
    const char* name;
    Bytes stream;
    int64_t spooledAtMost;
  } cases[] = {
      // 2.2 GB as a crafted index claims it: refused from the index alone.
      {"an index claiming 2.2 GB", WithIndexClaim(stream, 2'200'000'000), 0},
      {"an index claiming one byte past the limit", WithIndexClaim(stream, format::MaxPlainBodySize + 1), 0},
      {"an index claiming one byte more than the block", WithIndexClaim(stream, plain.size() + 1),
       static_cast<int64_t>(plain.size())},
      {"an index claiming one byte less than the block", WithIndexClaim(stream, plain.size() - 1),
       static_cast<int64_t>(plain.size()) - 1},
      {"a block of 4 MiB, its index claiming the entries", WithIndexClaim(paddedStream, plain.size()),
       static_cast<int64_t>(plain.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenBytes(WithStream(container, c.stream)), Corrupted);
    EXPECT_LE(SpoolSize(), c.spooledAtMost);
  }
}

TEST_F(CompressedBodyTest, ABodyTheTempFolderHasNoRoomForIsRefusedBeforeDecoding) {
  ContainerSpec layout = DirectoryContainer(100 << 10);
  layout.InternalCompression = true;
  const Bytes container = builder::WriteContainer(layout);
  const auto needed = static_cast<int64_t>(PlainBodyOf(layout).size()) + format::TrailerSize;
  test::WriteFile(run.ContainerPath, container);
  for (const int64_t room : {needed - 1, needed}) {
    SCOPED_TRACE(room);
    ASSERT_TRUE(CreateTempFile(run, run.SpoolFile.File, run.SpoolFile.Path));
    ASSERT_TRUE(run.ContainerFile.Open(run.ContainerPath, platform::OpenMode::Read));
    run.ContainerFile.Seek(format::HeaderSize);
    const auto length = static_cast<int64_t>(container.size()) - format::HeaderSize - format::TrailerSize;
    if (room < needed) {
      const Error error = DecodeCompressedBody(run, length, room);
      ASSERT_TRUE(error) << "decoded";
      EXPECT_EQ(error.Text(), test::InternalError(35));
      EXPECT_EQ(error.Refusal().Code, platform::DiskFullError());
      EXPECT_EQ(error.Refusal().Path, run.TempFolder);
      EXPECT_EQ(SpoolSize(), 0);
    } else {
      Ok(DecodeCompressedBody(run, length, room));
      EXPECT_EQ(run.ContainerFile.Tell(), format::HeaderSize + length);
      EXPECT_EQ(SpoolSize(), needed - format::TrailerSize);
    }
    run.ContainerFile.Close();
    run.SpoolFile.Release();
  }
}

TEST_F(CompressedBodyTest, ABodyInBlocksIsTheSameStreamOnAnyThreadsAndReadWhole) {
  // 2 MiB in blocks of 64 KiB: enough for three encoders within the
  // compressor's memory bound, so that they do run at once.
  constexpr uint64_t BlockSize = 64 << 10;
  const ContainerSpec layout = DirectoryContainer(2 << 20);
  ASSERT_EQ(OpenBytes(builder::WriteContainer(layout)), "");
  const Bytes plainBody = SpooledBody();
  const Bytes plain = PlainBodyOf(layout);
  const Bytes stream = builder::CompressBody(plain, 1, BlockSize);
  for (const int threads : {3, 8})
    EXPECT_EQ(builder::CompressBody(plain, threads, BlockSize), stream) << threads;

  // Each block holds BlockSize plain bytes (the last one the rest), its
  // dictionary the block's size.
  lzma_index* index = nullptr;
  uint64_t memlimit = UINT64_MAX;
  size_t at = stream.size() - LZMA_STREAM_HEADER_SIZE;
  lzma_stream_flags flags;
  ASSERT_EQ(lzma_stream_footer_decode(&flags, &stream[at]), LZMA_OK);
  at -= flags.backward_size;
  ASSERT_EQ(lzma_index_buffer_decode(&index, &memlimit, nullptr, stream.data(), &at, stream.size()), LZMA_OK);
  EXPECT_EQ(lzma_index_block_count(index), (plain.size() + BlockSize - 1) / BlockSize);
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index);
  while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK))
    EXPECT_EQ(iter.block.uncompressed_size,
              std::min(BlockSize, plain.size() - iter.block.uncompressed_file_offset));
  lzma_index_end(index, nullptr);
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block{};
  block.check = LZMA_CHECK_CRC32;
  block.filters = filters;
  block.header_size = lzma_block_header_size_decode(stream[BlockHeader]);
  ASSERT_EQ(lzma_block_header_decode(&block, nullptr, &stream[BlockHeader]), LZMA_OK);
  EXPECT_EQ(static_cast<const lzma_options_lzma*>(filters[0].options)->dict_size, BlockSize);
  free(filters[0].options);

  ContainerSpec compressed = layout;
  compressed.InternalCompression = true;
  ASSERT_EQ(OpenBytes(WithStream(builder::WriteContainer(compressed), stream)), "");
  EXPECT_EQ(SpooledBody(), plainBody);
}

TEST_F(CompressedBodyTest, BytesAfterTheEntriesAreADamagedContainer) {
  const ContainerSpec directory = DirectoryContainer(1000), single = SingleFileContainer();
  const struct {
    const char* name;
    const ContainerSpec& layout;
    Bytes after;
    std::string text;
  } cases[] = {
      {"directory, as written", directory, {}, ""},
      {"directory, one zero byte after the end marker", directory, {0}, Corrupted},
      {"directory, 1 MiB of zeros after the end marker", directory, Bytes(1 << 20), Corrupted},
      {"directory, an entry after the end marker", directory, {format::EmbeddedFile, 0}, Corrupted},
      {"single file, as written", single, {}, ""},
      {"single file, one byte after the entry", single, {1}, Corrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContainerSpec compressed = c.layout;
    compressed.InternalCompression = true;
    Bytes plain = PlainBodyOf(c.layout);
    plain.insert(plain.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(OpenBytes(WithStream(builder::WriteContainer(compressed), builder::CompressBody(plain))),
              c.text);
    if (c.text.empty()) {
      EXPECT_EQ(run.SpoolFile.File.Tell(), run.EntryStreamStart);
    }
  }
  // A plain body is read as it always was: what follows its end marker is
  // never looked at.
  Bytes plain = builder::WriteContainer(directory);
  EXPECT_EQ(OpenBytes(WithStream(plain,
                                 [&] {
                                   Bytes body = StreamOf(plain);
                                   body.push_back(0);
                                   return body;
                                 }())),
            "");
}

TEST(AvailableBytes, TheTempFolderHasRoomAMissingFolderNone) {
  test::TempDir dir;
  const std::optional<int64_t> room = platform::AvailableBytes(dir / "");
  ASSERT_TRUE(room.has_value());
  EXPECT_GT(*room, 0);
  EXPECT_FALSE(platform::AvailableBytes(dir / "missing").has_value());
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
    // One block, whatever the size of the blocks it is not cut into.
    EXPECT_EQ(builder::CompressBody(plain, 4, 2 * size + 1), stream) << size;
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
