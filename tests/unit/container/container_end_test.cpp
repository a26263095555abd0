#include "container/container_end.h"

#include <gtest/gtest.h>

#include <functional>

#include "builder/container_writer.h"
#include "container/container_reader.h"
#include "tests/unit/container/container_fixture.h"

namespace vemtra::test {
namespace {

using builder::Bytes;

void Store16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Store32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The headers of a PE program as the linker writes them, far enough to lead
// to the security directory: a DOS header, the PE signature at 0x80, the
// COFF header and an optional header (PE32 or PE32+) with 16 directories.
struct Program {
  bool plus = false;
  Bytes bytes = Bytes(0x400, 0xCC);
  static constexpr size_t Pe = 0x80, Optional = Pe + 4 + 20;

  explicit Program(bool pe32Plus) : plus(pe32Plus) {
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Store32(bytes, 0x3C, Pe);
    Store32(bytes, Pe, 0x00004550);
    Store16(bytes, Pe + 4 + 16, plus ? 240 : 224);
    Store16(bytes, Optional, plus ? 0x20B : 0x10B);
    Store32(bytes, Optional + (plus ? 108 : 92), 16);
    SetSecurity(0, 0);
  }
  void SetSecurity(uint32_t offset, uint32_t size) {
    const size_t entry = Optional + (plus ? 112 : 96) + 4 * 8;
    Store32(bytes, entry, offset);
    Store32(bytes, entry + 4, size);
  }
  // What a signing tool does: zeros up to a multiple of 8, then the table,
  // which the security directory names.
  void Sign(size_t tableSize) {
    while (bytes.size() % 8 != 0) bytes.push_back(0);
    SetSecurity(static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(tableSize));
    for (size_t i = 0; i < tableSize; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
  }
};

builder::ContainerSpec Small() {
  builder::ContainerSpec layout;
  const std::string text = "Made by us";
  layout.CreatorText.assign(text.begin(), text.end());
  layout.BackupFolderName = "backup";
  return layout;
}

// A container appended to a program and then signed is found before the
// signature, whatever padding the signing added; anything else that is not a
// certificate table ending the file leaves the file's end as the end.
TEST_F(ContainerTest, FindsTheContainerBeforeTheSignatureOfASignedProgram) {
  const Bytes container = builder::WriteContainer(Small());
  for (const bool plus : {false, true}) {
    for (size_t stubExtra = 0; stubExtra < 8; ++stubExtra) {
      Program program(plus);
      program.bytes.resize(program.bytes.size() + stubExtra, 0x90);
      program.bytes.insert(program.bytes.end(), container.begin(), container.end());
      const int64_t end = static_cast<int64_t>(program.bytes.size());
      program.Sign(1500);
      WriteFile(run.ContainerPath, program.bytes);
      SCOPED_TRACE((plus ? "PE32+, " : "PE32, ") + std::to_string(stubExtra) + " bytes more of stub");
      run.ContainerFile.Close();
      run.SpoolFile.Release();
      Ok(OpenContainer(run));
      EXPECT_EQ(run.CreatorText, "Made by us");
      EXPECT_EQ(run.ContainerEnd, end);
      EXPECT_EQ(run.SpoolFile.File.Size(), static_cast<int64_t>(container.size()) - format::HeaderSize)
          << "the spool holds the body and not the signature";
    }
  }
}

TEST(ContainerEndTest, OnlyACertificateTableThatEndsTheFileMovesTheEnd) {
  const struct {
    const char* what;
    std::function<void(Program&)> change;
    bool moved;
  } cases[] = {
      {"signed", [](Program& p) { p.Sign(64); }, true},
      {"no certificate table", [](Program&) {}, false},
      {"a table that does not end the file",
       [](Program& p) {
         p.Sign(64);
         p.bytes.push_back(1);
       },
       false},
      {"no DOS header",
       [](Program& p) {
         p.Sign(64);
         p.bytes[0] = 'X';
       },
       false},
      {"no PE signature",
       [](Program& p) {
         p.Sign(64);
         p.bytes[Program::Pe] = 'Q';
       },
       false},
      {"PE header past the end",
       [](Program& p) {
         p.Sign(64);
         Store32(p.bytes, 0x3C, 0x7FFFFFF0);
       },
       false},
      {"an optional header of another kind",
       [](Program& p) {
         p.Sign(64);
         Store16(p.bytes, Program::Optional, 0x107);
       },
       false},
      {"too few directories",
       [](Program& p) {
         p.Sign(64);
         Store32(p.bytes, Program::Optional + 92, 4);
       },
       false},
      {"an optional header too short for the entry",
       [](Program& p) {
         p.Sign(64);
         Store16(p.bytes, Program::Pe + 4 + 16, 96);
       },
       false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    Program program(false);
    program.bytes.push_back(0x3E);  // the last byte of a container's magic
    const int64_t end = static_cast<int64_t>(program.bytes.size());
    c.change(program);
    WriteFile(dir / "p.exe", program.bytes);
    platform::File file;
    ASSERT_TRUE(file.Open(dir / "p.exe", platform::OpenMode::Read));
    const int64_t size = static_cast<int64_t>(program.bytes.size());
    EXPECT_EQ(ContainerEndOf(file, size), c.moved ? end : size) << c.what;
    EXPECT_EQ(file.TakeError(), 0) << c.what;
  }
  // Files too short for any header.
  for (const size_t length : {0, 1, 63}) {
    WriteFile(dir / "short", Bytes(length, 0));
    platform::File file;
    ASSERT_TRUE(file.Open(dir / "short", platform::OpenMode::Read));
    EXPECT_EQ(ContainerEndOf(file, static_cast<int64_t>(length)), static_cast<int64_t>(length));
  }
}

}  // namespace
}  // namespace vemtra::test
