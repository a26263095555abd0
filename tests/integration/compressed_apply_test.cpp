// Compressed containers applied whole, in-process: each shape of container
// applies exactly as its plain form does; a damaged stream stops the
// applier at start-up and in a run before anything is written.
#include <gtest/gtest.h>

#include <functional>

#include "app/console_applier.h"
#include "app/run_driver.h"
#include "tests/integration/apply_fixture.h"
#include "tests/support/recording_screen.h"

namespace vemtra::test {
namespace {

constexpr const char* V1 = "version one of the file, with a common end";
constexpr const char* V2 = "version two of the file, with a common end";
constexpr const char* V3 = "version three of it, with a common end";

struct Shape {
  const char* name;
  builder::ContainerSpec layout;
  std::vector<std::pair<std::string, std::string>> before, after;  // files below the target
  bool singleFile = false;
};

std::vector<Shape> Shapes() {
  builder::ContainerSpec directory;
  directory.BackupFolderName = "backup";
  directory.Entries = {Entry("a.txt", {V1, V2}), Entry("sub\\b.txt", {V1, V2})};

  builder::ContainerSpec embedded = directory;
  embedded.Entries.push_back(builder::EmbeddedEntrySpec("new\\c.txt", SampleDosTime(), {'n', 'e', 'w'}));

  builder::ContainerSpec chain = directory;
  chain.Entries = {Entry("a.txt", {V1, V2, V3})};

  builder::ContainerSpec single;
  single.PatchMode = format::SingleFilePatchMode;
  single.Entries = {Entry("", {V1, V2, V3})};

  return {
      {"directory", directory, {{"a.txt", V1}, {"sub\\b.txt", V1}}, {{"a.txt", V2}, {"sub\\b.txt", V2}}},
      {"embedded",
       embedded,
       {{"a.txt", V1}, {"sub\\b.txt", V1}},
       {{"a.txt", V2}, {"sub\\b.txt", V2}, {"new\\c.txt", "new"}}},
      {"chain", chain, {{"a.txt", V2}}, {{"a.txt", V3}, {"backup\\a.txt", V2}}},
      {"single file", single, {{"app.bin", V1}}, {{"app.bin", V3}}, true},
  };
}

struct CompressedApplyTest : ApplyFixture {
  ApplyResult ApplyShape(const Shape& shape, bool compress) {
    RemoveTree(target);
    for (const auto& [name, content] : shape.before) Put(name, content);
    builder::ContainerSpec layout = shape.layout;
    layout.InternalCompression = compress;
    Write(layout);
    return Apply({container, shape.singleFile ? Path("app.bin") : target});
  }
};

TEST_F(CompressedApplyTest, EveryShapeAppliesAsItsPlainForm) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    const ApplyResult plain = ApplyShape(shape, false);
    ASSERT_EQ(plain.exitCode, ExitApplied) << plain.out << plain.err;
    const ApplyResult compressed = ApplyShape(shape, true);
    EXPECT_EQ(compressed.exitCode, ExitApplied) << compressed.out << compressed.err;
    EXPECT_EQ(compressed.out, plain.out);
    EXPECT_EQ(compressed.err, plain.err);
    for (const auto& [name, content] : shape.after) EXPECT_EQ(Get(name), content) << name;
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  }
}

// The shape's container, compressed, with one byte of its stream changed.
struct Damaged {
  const char* name;
  std::function<void(ByteString&)> damage;
};

TEST_F(CompressedApplyTest, ADamagedStreamStopsStartUpAndARunBeforeAnythingIsWritten) {
  const Damaged damages[] = {
      {"cut short",
       [](ByteString& c) { c.erase(c.end() - format::TrailerSize - 30, c.end() - format::TrailerSize); }},
      {"bit flipped", [](ByteString& c) { c[format::HeaderSize + 40] ^= 0x08; }},
  };
  for (const Shape& shape : Shapes()) {
    for (const Damaged& d : damages) {
      SCOPED_TRACE(std::string(shape.name) + ", " + d.name);
      builder::ContainerSpec layout = shape.layout;
      layout.InternalCompression = true;
      ByteString bytes = builder::WriteContainer(layout);
      d.damage(bytes);
      const auto length = static_cast<uint32_t>(bytes.size());
      format::StoreLE32(bytes.data() + bytes.size() - format::TrailerSize, length);
      RemoveTree(target);
      for (const auto& [name, content] : shape.before) Put(name, content);
      WriteFile(container, bytes);
      const std::string targetArg = shape.singleFile ? Path("app.bin") : target;

      // At start-up.
      const ApplyResult r = Apply({container, targetArg});
      EXPECT_EQ(r.exitCode, ExitUnusableContainer);
      EXPECT_EQ(r.err, "Patch Error: Error, patch is corrupted! \n");
      EXPECT_EQ(r.out, "");

      {  // In a run, as the window's Apply button starts one; the run's temp folder goes with it.
        RecordingScreen screen;
        PatchRun run;
        run.Screen = &screen;
        run.ContainerPath = container;
        run.TargetPath = targetArg;
        EXPECT_FALSE(StartPatchRun(run));
        EXPECT_EQ(screen.lines, std::vector<std::string>{"Error, patch is corrupted!"});
      }

      for (const auto& [name, content] : shape.before) EXPECT_EQ(Get(name), content) << name;
      EXPECT_FALSE(Get("backup\\a.txt")) << "nothing was backed up";
      EXPECT_FALSE(Get("new\\c.txt"));
      EXPECT_EQ(TempFiles(), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace vemtra::test
