// Decoding benchmark: RebuildFile throughput on a large generated pair, next
// to bspatch and xdelta3 -d on deltas of the same pair made in the same run;
// and the spooling of a compressed container body (the delta streams and up
// to 16 MiB of the new file as embedded entries), next to xz -d on the same
// .xz stream.
//
// With --pe OLD NEW it measures instead the apply of one Windows executable
// pair patched two ways: the raw delta, and the delta between the pair's
// transformed forms as vemtra-make chooses it (references normalised, the
// applier transforming the old file and restoring the new one). Both are
// rebuilt in this process, alternated, best of the runs; with --apply
// COMMAND the same pair is also written as two single-file containers and
// applied by `COMMAND --yes CONTAINER FILE` (e.g. "wine vemtra-apply.exe";
// NAME=COMMAND names it in the table), alternated the same way.
//
// The old file is generated (text-like, table-like and random blocks); the
// new file comes from an edit script of scattered small edits, inserts,
// deletions, moved blocks and repeats, encoded with the builder's delta
// writer. Every decoder's output is compared with the new file.
//
//   decode_bench [--size MB] [--runs N] [--dir FOLDER] [--no-peers]
//   decode_bench --pe OLD NEW [--runs N] [--dir FOLDER] [--effort E] [--apply COMMAND]...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "builder/container_writer.h"
#include "builder/delta_writer.h"
#include "builder/encoder/delta_encoder.h"
#include "builder/make/code_delta.h"
#include "container/format.h"
#include "container/spool_file.h"
#include "core/patch_run.h"
#include "engine/crc32.h"
#include "engine/rebuild_file.h"
#include "messages/errors.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace {

using namespace vemtra;
using ByteList = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Options {
  int64_t sizeMb = 64;
  int runs = 3;
  std::string dir;
  bool peers = true;
  std::string peOld, peNew;  // --pe
  int effort = 9;
  std::vector<std::string> applyCommands;
};

uint64_t Below(std::mt19937_64& random, uint64_t n) { return n == 0 ? 0 : random() % n; }

ByteList MakeOld(int64_t size, std::mt19937_64& random) {
  static const char* const words[] = {"the ",     "patch ",  "file ",   "data ", "value ", "table ",
                                      "index ",   "entry ",  "stream ", "copy ", "old ",   "new ",
                                      "version ", "record ", "\r\n",    "= "};
  ByteList old;
  old.reserve(static_cast<size_t>(size));
  while (static_cast<int64_t>(old.size()) < size) {
    const uint64_t kind = Below(random, 10);
    const size_t block = 4096;
    if (kind < 5) {  // text
      while (old.size() % block != 0 || old.empty()) {
        const char* w = words[Below(random, 16)];
        while (*w) old.push_back(static_cast<uint8_t>(*w++));
        if (old.size() % block < 8) break;
      }
    } else if (kind < 8) {  // a table of growing little-endian numbers
      uint32_t v = static_cast<uint32_t>(random());
      for (size_t i = 0; i < block / 4; ++i, v += static_cast<uint32_t>(Below(random, 64)))
        for (int k = 0; k < 4; ++k) old.push_back(static_cast<uint8_t>(v >> (8 * k)));
    } else {  // random
      for (size_t i = 0; i < block; ++i) old.push_back(static_cast<uint8_t>(random()));
    }
  }
  old.resize(static_cast<size_t>(size));
  return old;
}

// Walks the old file front to back: long unchanged stretches with a few
// changed bytes (added literal pieces, which hold the differences),
// inserted text, deleted stretches, blocks moved in from elsewhere, and
// repeats of output written a little earlier.
std::vector<builder::DeltaOp> MakeEditScript(const ByteList& old, std::mt19937_64& random, int64_t& newSize) {
  using namespace builder;
  std::vector<DeltaOp> ops;
  const auto oldSize = static_cast<int64_t>(old.size());
  int64_t at = 0;
  int64_t out = 0;
  bool first = true;
  const auto copy = [&](int64_t source, int64_t length) {
    ops.push_back(CopyOp{source, static_cast<int32_t>(length), {}});
    out += length;
    first = false;
  };
  while (at < oldSize) {
    const uint64_t kind = Below(random, 100);
    const int64_t stretch =
        std::min<int64_t>(oldSize - at, 2048 + static_cast<int64_t>(Below(random, 60000)));
    if (kind < 70 || first) {
      copy(at, stretch);
      at += stretch;
      // A few changed bytes right after: the difference against the old
      // bytes that follow, as an added literal piece.
      const int64_t changed = std::min<int64_t>(oldSize - at, 1 + static_cast<int64_t>(Below(random, 12)));
      if (changed > 0) {
        LiteralOp edit;
        for (int64_t i = 0; i < changed; ++i)
          edit.Bytes.push_back(static_cast<uint8_t>(old[at + i] ^ (1 + Below(random, 255))));
        edit.AddedPieces = {true};
        ops.push_back(std::move(edit));
        out += changed;
        at += changed;
      }
    } else if (kind < 80) {  // insert
      LiteralOp insert;
      insert.Bytes.resize(16 + Below(random, 2000));
      for (auto& b : insert.Bytes) b = static_cast<uint8_t>('a' + Below(random, 26));
      out += static_cast<int64_t>(insert.Bytes.size());
      insert.AddedPieces.assign(LiteralPieceLengths(static_cast<int64_t>(insert.Bytes.size()), 255).size(),
                                false);
      ops.push_back(std::move(insert));
    } else if (kind < 88) {  // delete
      at += std::min<int64_t>(oldSize - at, 1 + static_cast<int64_t>(Below(random, 8000)));
    } else if (kind < 96) {  // a block moved in from anywhere in the old file
      const int64_t length = std::min<int64_t>(oldSize, 1024 + static_cast<int64_t>(Below(random, 32000)));
      copy(static_cast<int64_t>(Below(random, static_cast<uint64_t>(oldSize - length + 1))), length);
    } else if (out >= 4096) {  // a repeat of output written shortly before
      const int64_t distance = 1000 + static_cast<int64_t>(Below(random, 3000));
      copy(oldSize + out - distance, 500 + static_cast<int64_t>(Below(random, 6000)));
    }
  }
  newSize = out;
  return ops;
}

bool SameAs(const std::string& path, const ByteList& expected) {
  return platform::ReadWholeFile(path) == expected;
}

int64_t FileSize(const std::string& path) {
  platform::File file;
  return file.Open(path, platform::OpenMode::Read) ? file.Size() : -1;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Measurement {
  std::string name;
  int64_t deltaSize = 0;
  std::vector<double> seconds;
  bool correct = true;
  double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double Median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
};

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// SpoolContainerBody on a compressed container against xz -d on its stream;
// both outputs are compared with the plain body.
std::vector<Measurement> MeasureCompressedSpool(const std::string& dir, const ByteList& streams,
                                                const ByteList& newFile, const Options& options) {
  builder::ContainerSpec layout;
  layout.BackupFolderName = "backup";
  const size_t embedded = std::min<size_t>(newFile.size(), 16 << 20);
  const ByteList head(newFile.begin(), newFile.begin() + static_cast<std::ptrdiff_t>(embedded));
  layout.Entries = {builder::EmbeddedEntrySpec("streams.bin", 0, streams),
                    builder::EmbeddedEntrySpec("new.bin", 0, head)};
  const ByteList plain = builder::WriteContainer(layout);
  const ByteList expected(plain.begin() + format::HeaderSize, plain.end() - format::TrailerSize);
  layout.InternalCompression = true;
  std::printf("compressing a container body of %zu bytes...\n", expected.size());
  auto start = Clock::now();
  const ByteList container = builder::WriteContainer(layout);
  // The spool: the plain body, then the compressed container's trailer.
  ByteList spooled = expected;
  spooled.insert(spooled.end(), container.end() - format::TrailerSize, container.end());
  std::printf("  %zu bytes in %.1f s\n", container.size(), Seconds(start));
  const std::string containerPath = dir + "container.vpt", xzPath = dir + "body.xz",
                    outPath = dir + "body.out";
  const ByteList stream(container.begin() + format::HeaderSize, container.end() - format::TrailerSize);
  if (!platform::WriteWholeFile(containerPath, container) || !platform::WriteWholeFile(xzPath, stream))
    return {};

  Measurement spool{"SpoolContainerBody, .xz body", static_cast<int64_t>(container.size()), {}, true};
  for (int r = 0; r < options.runs + 1; ++r) {
    PatchRun run;
    run.TempFolder = dir;
    run.HeaderFlags = format::InternalCompressionFlag;
    // As the container reader sets it: the spool takes the body up to there.
    run.ContainerEnd = static_cast<int64_t>(container.size());
    run.ContainerFile.Open(containerPath, platform::OpenMode::Read);
    run.ContainerFile.Seek(format::HeaderSize);
    start = Clock::now();
    if (const Error error = SpoolContainerBody(run)) {
      std::fprintf(stderr, "SpoolContainerBody: %s\n", error.Text().c_str());
      spool.correct = false;
    }
    const double seconds = Seconds(start);
    if (r > 0) spool.seconds.push_back(seconds);
    if (platform::ReadWholeFile(run.SpoolFile.Path) != spooled) spool.correct = false;
  }
  Measurement xz{"xz -d", static_cast<int64_t>(stream.size()), {}, true};
  for (int r = 0; r < options.runs + 1; ++r) {
    start = Clock::now();
    const bool ok = Run("xz -d -c " + Quote(xzPath) + " > " + Quote(outPath));
    const double seconds = Seconds(start);
    if (r > 0) xz.seconds.push_back(seconds);
    if (!ok || platform::ReadWholeFile(outPath) != expected) xz.correct = false;
  }
  for (const auto& path : {containerPath, xzPath, outPath}) platform::RemoveFile(path);
  std::printf("\n%-32s %12s %9s %9s %10s %14s %s\n", "body decoder", "stored bytes", "best s", "median s",
              "MB/s", "speed / xz -d", "output");
  const double plainMb = static_cast<double>(expected.size()) / (1 << 20);
  for (const Measurement* m : {&spool, &xz})
    std::printf("%-32s %12lld %9.3f %9.3f %10.1f %14.2f %s\n", m->name.c_str(),
                static_cast<long long>(m->deltaSize), m->Best(), m->Median(), plainMb / m->Best(),
                xz.Best() / m->Best(), m->correct ? "identical" : "WRONG");
  std::printf("(MB/s = plain body MB per second, best of %d runs after one warm-up run)\n", options.runs);
  return {spool, xz};
}

// One executable pair's delta as the applier gets it: the spool (the
// transform block, then the five streams) and the container that holds it.
struct PeDelta {
  std::string name;
  builder::EncodedDelta delta;
  std::string spoolPath, containerPath;
  Measurement rebuild, apply;
};

// One RebuildFile of the pair's delta with the old file verified, as the
// applier runs it: its seconds, or a negative number for a wrong output.
double RebuildOnce(const std::string& dir, const std::string& oldPath, const PeDelta& pe,
                   const ByteList& newFile) {
  PatchRun run;
  run.TempFolder = dir;
  run.SpoolFile.File.Open(pe.spoolPath, platform::OpenMode::Read);
  std::string output;
  const RebuildRequest request{.Variant = pe.delta.Variant,
                               .StreamStart = 0,
                               .OldPath = oldPath,
                               .TargetSize = static_cast<int32_t>(newFile.size()),
                               .VerifyOld = true,
                               .Exclude = {},
                               .TolerateMissingOld = false};
  const auto start = Clock::now();
  Expected<bool> rebuilt = RebuildFile(run, request, output);
  const double seconds = Seconds(start);
  bool ok = false;
  if (rebuilt)
    ok = *rebuilt;
  else
    std::fprintf(stderr, "RebuildFile: %s\n", rebuilt.TakeError().Text().c_str());
  ok = ok && SameAs(output, newFile);
  platform::RemoveFile(output);
  return ok ? seconds : -1;
}

// The pair patched raw and as code, each rebuilt (and applied by each
// command) in turn, best of the runs after a warm-up round.
int MeasurePe(const std::string& dir, const Options& options) {
  const std::optional<ByteList> old = platform::ReadWholeFile(options.peOld);
  const std::optional<ByteList> newFile = platform::ReadWholeFile(options.peNew);
  if (!old || !newFile) {
    std::fprintf(stderr, "cannot read %s or %s\n", options.peOld.c_str(), options.peNew.c_str());
    return 1;
  }
  builder::EncoderOptions encoderOptions;
  encoderOptions.effort = options.effort;
  const builder::DeltaEncoder encode = [&](std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return builder::EncodeFileDelta(a, b, encoderOptions);
  };
  std::vector<PeDelta> deltas(2);
  deltas[0].name = "raw";
  deltas[1].name = "as code";
  std::printf("encoding %s -> %s (%zu -> %zu bytes) raw and as code...\n", options.peOld.c_str(),
              options.peNew.c_str(), old->size(), newFile->size());
  deltas[0].delta = encode(*old, *newFile);
  deltas[1].delta = builder::WithReferenceTransforms(encode)(*old, *newFile);
  if (deltas[1].delta.TransformKind == format::NoTransform)
    std::printf("  (the pair is not patched as code)\n");
  const std::string oldPath = dir + "old.exe", targetPath = dir + "target.exe", logPath = dir + "apply.log";
  if (!platform::WriteWholeFile(oldPath, *old)) return 1;
  for (size_t k = 0; k < deltas.size(); ++k) {
    PeDelta& pe = deltas[k];
    const builder::EncodedDelta& d = pe.delta;
    ByteList spool;
    if (d.TransformKind != format::NoTransform) {
      spool.resize(format::TransformBlockHeaderSize);
      spool[0] = d.TransformKind;
      format::StoreLE32(spool.data() + 1, static_cast<uint32_t>(d.SideData.size()));
      spool.insert(spool.end(), d.SideData.begin(), d.SideData.end());
    }
    for (const auto& stream : d.Streams) spool.insert(spool.end(), stream.begin(), stream.end());
    pe.spoolPath = dir + "spool" + std::to_string(k) + ".bin";
    pe.containerPath = dir + "patch" + std::to_string(k) + ".vpt";
    builder::VariantSpec variant;
    variant.Record = d.Variant;
    variant.Streams = d.Streams;
    variant.TransformKind = d.TransformKind;
    variant.SideData = d.SideData;
    builder::PatchedEntrySpec entry;
    entry.NewCrc = CrcUpdate(newFile->data(), static_cast<int32_t>(newFile->size()), CrcStartValue);
    entry.NewSize = static_cast<uint32_t>(newFile->size());
    entry.NewFileTime = 0x52AF5000;
    entry.Variants.push_back(std::move(variant));
    builder::ContainerSpec layout;
    layout.PatchMode = format::SingleFilePatchMode;
    layout.InternalCompression = true;
    layout.Entries = {std::move(entry)};
    if (!platform::WriteWholeFile(pe.spoolPath, spool)) return 1;
    builder::WriteContainerFile(layout, pe.containerPath);
    pe.rebuild = {"RebuildFile, " + pe.name, static_cast<int64_t>(FileSize(pe.containerPath)), {}, true};
    pe.apply = pe.rebuild;
  }
  for (int r = 0; r < options.runs + 1; ++r)
    for (PeDelta& pe : deltas) {
      const double seconds = RebuildOnce(dir, oldPath, pe, *newFile);
      if (seconds < 0) pe.rebuild.correct = false;
      if (r > 0) pe.rebuild.seconds.push_back(seconds);
    }
  std::printf("\n%-36s %14s %9s %9s %12s %s\n", "apply", "container bytes", "best s", "median s",
              "time / raw", "output");
  const auto row = [&](const Measurement& m, double raw) {
    std::printf("%-36s %14lld %9.4f %9.4f %12.3f %s\n", m.name.c_str(), static_cast<long long>(m.deltaSize),
                m.Best(), m.Median(), m.Best() / raw, m.correct ? "identical" : "WRONG");
  };
  for (const PeDelta& pe : deltas) row(pe.rebuild, deltas[0].rebuild.Best());
  bool correct = deltas[0].rebuild.correct && deltas[1].rebuild.correct;
  for (const std::string& command : options.applyCommands) {
    // NAME=COMMAND names the command in the table.
    const size_t equals = command.find('=');
    const bool named = equals != std::string::npos && command.find_first_of(" /") > equals;
    const std::string label = named ? command.substr(0, equals) : command;
    const std::string program = named ? command.substr(equals + 1) : command;
    for (PeDelta& pe : deltas) pe.apply = {label + ", " + pe.name, pe.rebuild.deltaSize, {}, true};
    for (int r = 0; r < options.runs + 1; ++r)
      for (PeDelta& pe : deltas) {
        if (!platform::WriteWholeFile(targetPath, *old)) return 1;
        const auto start = Clock::now();
        const bool ok = Run(program + " --yes " + Quote(pe.containerPath) + " " + Quote(targetPath) + " >" +
                            Quote(logPath) + " 2>&1");
        const double seconds = Seconds(start);
        if (!ok || !SameAs(targetPath, *newFile)) {
          pe.apply.correct = false;
          const std::optional<ByteList> said = platform::ReadWholeFile(logPath);
          std::fprintf(stderr, "%s, %s, run %d: %s\n%.*s\n", label.c_str(), pe.name.c_str(), r,
                       ok ? "a wrong file" : "failed", said ? static_cast<int>(said->size()) : 0,
                       said ? reinterpret_cast<const char*>(said->data()) : "");
        }
        if (r > 0) pe.apply.seconds.push_back(seconds);
      }
    for (const PeDelta& pe : deltas) row(pe.apply, deltas[0].apply.Best());
    correct = correct && deltas[0].apply.correct && deltas[1].apply.correct;
  }
  std::printf(
      "(best of %d alternated runs after one warm-up round; RebuildFile verifies the old file's checksum)\n",
      options.runs);
  for (const PeDelta& pe : deltas) {
    platform::RemoveFile(pe.spoolPath);
    platform::RemoveFile(pe.containerPath);
  }
  for (const auto& path : {oldPath, targetPath, logPath}) platform::RemoveFile(path);
  return correct ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc)
      options.sizeMb = std::atoll(argv[++i]);
    else if (arg == "--runs" && i + 1 < argc)
      options.runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--dir" && i + 1 < argc)
      options.dir = argv[++i];
    else if (arg == "--no-peers")
      options.peers = false;
    else if (arg == "--pe" && i + 2 < argc) {
      options.peOld = argv[++i];
      options.peNew = argv[++i];
    } else if (arg == "--effort" && i + 1 < argc)
      options.effort = std::clamp(std::atoi(argv[++i]), 1, 9);
    else if (arg == "--apply" && i + 1 < argc)
      options.applyCommands.push_back(argv[++i]);
    else {
      std::fprintf(
          stderr,
          "usage: decode_bench [--size MB] [--runs N] [--dir FOLDER] [--no-peers]\n"
          "       decode_bench --pe OLD NEW [--runs N] [--dir FOLDER] [--effort E] [--apply COMMAND]...\n");
      return 1;
    }
  }
  if (options.dir.empty()) {
    options.dir = platform::SystemTempPath();
    if (!options.dir.empty() && options.dir.back() != '/' && options.dir.back() != '\\') options.dir += '/';
    options.dir += "vemtra-decode-bench";
  }
  platform::CreateFolder(options.dir);
  const std::string dir = options.dir + "/";
  if (!options.peOld.empty()) {
    const int status = MeasurePe(dir, options);
    platform::DeleteFolder(options.dir);
    return status;
  }
  const std::string oldPath = dir + "old.bin", newPath = dir + "new.bin", spoolPath = dir + "spool.bin";

  std::mt19937_64 random(64);
  std::printf("generating %lld MB old file and edit script...\n", static_cast<long long>(options.sizeMb));
  const ByteList old = MakeOld(options.sizeMb << 20, random);
  int64_t newSize = 0;
  const auto ops = MakeEditScript(old, random, newSize);
  builder::DeltaParameters parameters{0, 255, true, false};
  auto start = Clock::now();
  builder::EncodedDelta delta = builder::EncodeDelta(ops, old, static_cast<int32_t>(newSize), parameters);
  const double encodeSeconds = Seconds(start);
  ByteList spool;
  for (const auto& s : delta.Streams) spool.insert(spool.end(), s.begin(), s.end());
  if (!platform::WriteWholeFile(oldPath, old) || !platform::WriteWholeFile(newPath, delta.Output) ||
      !platform::WriteWholeFile(spoolPath, spool)) {
    std::fprintf(stderr, "cannot write the bench files in %s\n", dir.c_str());
    return 1;
  }
  std::printf("old %lld bytes, new %lld bytes, %zu operations, delta streams %zu bytes (written in %.2f s)\n",
              static_cast<long long>(old.size()), static_cast<long long>(delta.Output.size()), ops.size(),
              spool.size(), encodeSeconds);

  std::vector<Measurement> results;
  for (const bool verify : {false, true}) {
    Measurement m;
    m.name = verify ? "RebuildFile, old file verified" : "RebuildFile";
    m.deltaSize = static_cast<int64_t>(spool.size());
    for (int r = 0; r < options.runs + 1; ++r) {  // the first run warms the caches
      PatchRun run;
      run.TempFolder = dir;
      run.SpoolFile.File.Open(spoolPath, platform::OpenMode::Read);
      std::string output;
      start = Clock::now();
      bool ok = false;
      {
        const RebuildRequest request{.Variant = delta.Variant,
                                     .StreamStart = 0,
                                     .OldPath = oldPath,
                                     .TargetSize = static_cast<int32_t>(delta.Output.size()),
                                     .VerifyOld = verify,
                                     .Exclude = {},
                                     .TolerateMissingOld = false};
        Expected<bool> rebuilt = RebuildFile(run, request, output);
        if (rebuilt)
          ok = *rebuilt;
        else
          std::fprintf(stderr, "RebuildFile: %s\n", rebuilt.TakeError().Text().c_str());
      }
      const double seconds = Seconds(start);
      if (r > 0) m.seconds.push_back(seconds);
      if (!ok || !SameAs(output, delta.Output)) m.correct = false;
      platform::RemoveFile(output);
    }
    results.push_back(m);
  }

  if (options.peers) {
    const std::string bsdiffPatch = dir + "patch.bsdiff", xdeltaPatch = dir + "patch.xd3",
                      outPath = dir + "out.bin";
    const struct {
      const char* name;
      std::string make, apply;
      std::string patch;
    } peers[] = {
        {"bspatch", "bsdiff " + Quote(oldPath) + " " + Quote(newPath) + " " + Quote(bsdiffPatch),
         "bspatch " + Quote(oldPath) + " " + Quote(outPath) + " " + Quote(bsdiffPatch), bsdiffPatch},
        {"xdelta3 -d",
         "xdelta3 -e -9 -f -s " + Quote(oldPath) + " " + Quote(newPath) + " " + Quote(xdeltaPatch),
         "xdelta3 -d -f -s " + Quote(oldPath) + " " + Quote(xdeltaPatch) + " " + Quote(outPath), xdeltaPatch},
    };
    for (const auto& peer : peers) {
      std::printf("making the %s delta...\n", peer.name);
      start = Clock::now();
      if (!Run(peer.make)) {
        std::fprintf(stderr, "%s: making its delta failed (is it installed?)\n", peer.name);
        continue;
      }
      std::printf("  made in %.1f s\n", Seconds(start));
      Measurement m;
      m.name = peer.name;
      m.deltaSize = FileSize(peer.patch);
      for (int r = 0; r < options.runs + 1; ++r) {
        start = Clock::now();
        const bool ok = Run(peer.apply);
        const double seconds = Seconds(start);
        if (r > 0) m.seconds.push_back(seconds);
        if (!ok || !SameAs(outPath, delta.Output)) m.correct = false;
        platform::RemoveFile(outPath);
      }
      results.push_back(m);
      platform::RemoveFile(peer.patch);
    }
  }

  const double newMb = static_cast<double>(delta.Output.size()) / (1 << 20);
  const double ours = results[0].Best();
  std::printf("\n%-32s %12s %9s %9s %10s %14s %s\n", "decoder", "delta bytes", "best s", "median s", "MB/s",
              "time / ours", "output");
  for (const auto& m : results)
    std::printf("%-32s %12lld %9.3f %9.3f %10.1f %14.2f %s\n", m.name.c_str(),
                static_cast<long long>(m.deltaSize), m.Best(), m.Median(), newMb / m.Best(), m.Best() / ours,
                m.correct ? "identical" : "WRONG");
  std::printf(
      "(MB/s = new file MB per second, best of %d runs after one warm-up run; our delta streams are stored "
      "uncompressed)\n",
      options.runs);

  if (options.peers)
    for (const Measurement& m : MeasureCompressedSpool(dir, spool, delta.Output, options))
      results.push_back(m);

  for (const auto& path : {oldPath, newPath, spoolPath}) platform::RemoveFile(path);
  platform::DeleteFolder(options.dir);
  for (const auto& m : results)
    if (!m.correct) return 1;
  return 0;
}
