// A closer look at one file's delta, for comparing the encoder with other
// delta tools on identical input: the pair in one of its forms (raw,
// absolute or old-relative references, each optionally with the relocation
// code), optionally written out so that
// another tool can be run on the same bytes, and the delta the encoder
// makes of it: its operations, its streams and what the container's
// compressor makes of them.
//
//   delta_probe OLD NEW [--form raw|absolute|old-relative[+reloc]] [--effort N]
//               [--dump-old FILE] [--dump-new FILE] [--dump-streams FILE] [--dump-side FILE]
//
// Prints one line of key=value fields: per stream its bytes/compressed
// bytes, `streams_packed` the five streams back to back compressed, and
// `packed` the side data and the streams back to back, each as the
// container's body compressor makes it (the container adds its header and
// names). --dump-streams writes the five streams back to back, --dump-side
// the side data. A transformed pair's line begins with what its side data
// holds: the references, those whose targets pairs name, the distinct
// targets of each file, the pairs, their
// runs, the exceptions, and the bytes (raw/compressed) of the side data
// without its runs and those of the runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "builder/body_compressor.h"
#include "builder/encoder/delta_encoder.h"
#include "builder/references/pair_transform.h"
#include "container/format.h"
#include "engine/pe_references.h"
#include "engine/reference_transform.h"

namespace {

using namespace vemtra;
using ByteList = std::vector<uint8_t>;

ByteList ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "delta_probe: cannot read %s\n", path);
    std::exit(2);
  }
  return ByteList(std::istreambuf_iterator<char>(in), {});
}

void WriteWhole(const std::string& path, const ByteList& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "delta_probe: cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

int64_t Packed(const ByteList& bytes) { return static_cast<int64_t>(builder::CompressBody(bytes).size()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: delta_probe OLD NEW [--form raw|absolute|old-relative[+reloc]] [--effort N] "
                 "[--dump-old FILE] [--dump-new FILE] [--dump-streams FILE] [--dump-side FILE]\n");
    return 2;
  }
  std::string form = "raw", dumpOld, dumpNew, dumpStreams, dumpSide;
  builder::EncoderOptions options;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--form")
      form = argv[i + 1];
    else if (flag == "--effort")
      options.effort = std::atoi(argv[i + 1]);
    else if (flag == "--dump-old")
      dumpOld = argv[i + 1];
    else if (flag == "--dump-new")
      dumpNew = argv[i + 1];
    else if (flag == "--dump-streams")
      dumpStreams = argv[i + 1];
    else if (flag == "--dump-side")
      dumpSide = argv[i + 1];
    else {
      std::fprintf(stderr, "delta_probe: unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  ByteList oldData = ReadWhole(argv[1]), newData = ReadWhole(argv[2]);
  ByteList side;
  if (form != "raw") {
    // "+reloc": with the relocation code.
    const bool reloc = form.size() > 6 && form.compare(form.size() - 6, 6, "+reloc") == 0;
    const std::string references = reloc ? form.substr(0, form.size() - 6) : form;
    uint8_t kind = references == "absolute" ? format::AbsoluteReferences : format::OldRelativeReferences;
    if (reloc) kind = format::WithCodedRelocations(kind);
    const auto transformStart = std::chrono::steady_clock::now();
    std::optional<builder::TransformedPair> pair = builder::TransformPair(oldData, newData, kind);
    std::printf("transform_seconds=%.3f ",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - transformStart).count());
    if (!pair) {
      std::fprintf(stderr, "delta_probe: no %s form of this pair\n", form.c_str());
      return 1;
    }
    // What the side data holds: the exceptions (the side data without its
    // runs) and the runs of pairs.
    references::SideData read;
    if (references::ReadSideData(pair->SideData, pair->Kind, oldData.size(), newData.size(), read) ==
        references::TransformError::None) {
      read.Pairs.clear();
      const ByteList exceptionsOnly = builder::WriteSideData(read, format::AbsoluteReferences, {});
      // The distinct targets below the bound of each file: the pairs name
      // some of them.
      ByteList oldCopy = oldData;
      const size_t oldTargets = references::TransformOldFile(oldCopy, read.Bound, false).size();
      const references::ImageLayout layout = references::ReadImageLayout(newData);
      std::vector<uint64_t> newTargets;
      for (const references::Reference& r :
           references::FindReferences(newData, layout, read.Bound, references::FieldForm::Program))
        newTargets.push_back(references::ProgramTarget(newData, layout, r));
      std::sort(newTargets.begin(), newTargets.end());
      newTargets.erase(std::unique(newTargets.begin(), newTargets.end()), newTargets.end());
      while (!newTargets.empty() && newTargets.back() >= read.Bound) newTargets.pop_back();
      std::printf(
          "references=%zu paired=%zu old_targets=%zu new_targets=%zu pairs=%zu runs=%u exceptions=%zu "
          "exceptions_bytes=%zu/%lld runs_bytes=%zu ",
          pair->References, pair->Paired, oldTargets, newTargets.size(), pair->Pairs, read.RunCount,
          pair->Exceptions, exceptionsOnly.size(), static_cast<long long>(Packed(exceptionsOnly)),
          pair->SideData.size() - exceptionsOnly.size());
    }
    oldData = std::move(pair->Old);
    newData = std::move(pair->New);
    side = std::move(pair->SideData);
  }
  if (!dumpOld.empty()) WriteWhole(dumpOld, oldData);
  if (!dumpNew.empty()) WriteWhole(dumpNew, newData);
  if (!dumpSide.empty()) WriteWhole(dumpSide, side);

  const auto start = std::chrono::steady_clock::now();
  const builder::EncodedDelta delta = builder::EncodeFileDelta(oldData, newData, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  ByteList streamsOnly;
  for (const ByteList& stream : delta.Streams)
    streamsOnly.insert(streamsOnly.end(), stream.begin(), stream.end());
  std::printf("streams_packed=%lld ", static_cast<long long>(Packed(streamsOnly)));
  if (!dumpStreams.empty()) WriteWhole(dumpStreams, streamsOnly);
  ByteList all = side;
  for (const ByteList& stream : delta.Streams) all.insert(all.end(), stream.begin(), stream.end());
  std::printf("form=%s side=%zu side_packed=%lld", form.c_str(), side.size(),
              static_cast<long long>(side.empty() ? 0 : Packed(side)));
  static const char* const names[] = {"values", "modes", "signs", "literals", "tails"};
  for (int j = 0; j < format::StreamCount; ++j)
    std::printf(" %s=%zu/%lld", names[j], delta.Streams[j].size(),
                static_cast<long long>(delta.Streams[j].empty() ? 0 : Packed(delta.Streams[j])));
  int64_t values = 0;
  for (const int64_t count : delta.ValueWidths) values += count;
  std::printf(" packed_ints=%lld", static_cast<long long>(values));
  std::printf(" period=%u piece=%u wide=%d packed=%lld seconds=%.2f\n", delta.Variant.TailPeriod,
              delta.Variant.LiteralPieceSize, (delta.Variant.VariantFlags & format::WideValuesFlag) ? 1 : 0,
              static_cast<long long>(Packed(all)), seconds);
  return 0;
}
