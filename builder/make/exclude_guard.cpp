#include "builder/make/exclude_guard.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <stdexcept>
#include <string>

#include "core/patch_run.h"
#include "engine/rebuild_file.h"
#include "messages/errors.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/io_error.h"

namespace vemtra::builder {
namespace {

constexpr int32_t TransferPiece = 1 << 20;

// RebuildFile names its files by the first free name in its TempFolder, so
// each decoding gets a folder of its own.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<uint64_t> counter{0};
    std::string base = platform::SystemTempPath();
    if (base.empty()) base = ".";
    if (base.back() != '/' && base.back() != '\\') base += platform::NativeSeparator();
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
      path = base + "vemtra-make-" + std::to_string(random()) + "-" + std::to_string(counter++);
      if (platform::CreateFolder(path)) return;
    }
    RaiseText("cannot create a temporary folder under \"" + base + "\"");
  }
  ~ScratchFolder() {
    for (const auto& entry : platform::ListFolder(path))
      if (!entry.isFolder) platform::RemoveFile(*this / entry.name);
    platform::DeleteFolder(path);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string operator/(const std::string& name) const { return path + platform::NativeSeparator() + name; }
  std::string WithSeparator() const { return path + platform::NativeSeparator(); }

 private:
  std::string path;
};

void WriteParts(const std::string& path, const std::vector<std::span<const uint8_t>>& parts) {
  platform::ClearIoError();
  platform::File file;
  if (file.Open(path, platform::OpenMode::CreateTruncate))
    for (const auto& bytes : parts)
      for (size_t at = 0; at < bytes.size(); at += TransferPiece)
        file.Write(bytes.data() + at,
                   static_cast<int32_t>(std::min<size_t>(bytes.size() - at, TransferPiece)));
  file.Close();
  if (platform::TakeIoError() != 0) RaiseText("cannot write the temporary file \"" + path + "\"");
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  platform::ClearIoError();
  platform::File file;
  std::vector<uint8_t> bytes;
  if (file.Open(path, platform::OpenMode::Read)) {
    bytes.resize(static_cast<size_t>(std::max<int64_t>(file.Size(), 0)));
    for (size_t at = 0; at < bytes.size(); at += TransferPiece)
      file.Read(bytes.data() + at, static_cast<int32_t>(std::min<size_t>(bytes.size() - at, TransferPiece)));
  }
  if (platform::TakeIoError() != 0) RaiseText("cannot read the temporary file \"" + path + "\"");
  return bytes;
}

// The range of a file of `size` bytes, cut at its end.
std::pair<size_t, size_t> RangeWithin(const format::ExcludeRange& range, size_t size) {
  const size_t start = std::min<size_t>(static_cast<size_t>(range.ExcludeStart), size);
  return {start, std::min<size_t>(start + static_cast<size_t>(range.ExcludeLength), size)};
}

bool EqualOutside(std::span<const uint8_t> a, std::span<const uint8_t> b, const format::ExcludeRange& range) {
  if (a.size() != b.size()) return false;
  const auto [start, end] = RangeWithin(range, a.size());
  return std::equal(a.begin(), a.begin() + start, b.begin()) &&
         std::equal(a.begin() + end, a.end(), b.begin() + end);
}

EncodedDelta LiteralDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData) {
  std::vector<DeltaOp> ops;
  if (!newData.empty()) ops.push_back(LiteralOp{std::vector<uint8_t>(newData.begin(), newData.end()), {}});
  return EncodeDelta(ops, oldData, static_cast<int32_t>(newData.size()),
                     DeltaParameters{0, 255, false, false});
}

}  // namespace

std::vector<uint8_t> DecodeDelta(const EncodedDelta& delta, std::span<const uint8_t> oldData,
                                 int32_t targetSize) {
  const ScratchFolder folder;
  PatchRun run;
  run.TempFolder = folder.WithSeparator();
  const std::string oldPath = folder / "old.bin";
  WriteParts(oldPath, {oldData});
  run.SpoolFile.Path = folder / "spool.bin";
  std::vector<std::span<const uint8_t>> streams(delta.Streams.begin(), delta.Streams.end());
  WriteParts(run.SpoolFile.Path, streams);
  if (!run.SpoolFile.File.Open(run.SpoolFile.Path, platform::OpenMode::Read)) {
    platform::ClearIoError();
    RaiseText("cannot open the temporary file \"" + run.SpoolFile.Path + "\"");
  }
  std::string newPath;
  // Without verifying the old file: it is the one with a changed range.
  RebuildFile(run, delta.Variant, 0, oldPath, newPath, false, false, targetSize, 0, 0);
  std::vector<uint8_t> output = ReadWhole(newPath);
  platform::RemoveFile(newPath);
  return output;
}

bool IndependentOfRange(const EncodedDelta& delta, std::span<const uint8_t> oldData,
                        std::span<const uint8_t> newData, const format::ExcludeRange& range) {
  std::vector<uint8_t> changed(oldData.begin(), oldData.end());
  const auto [start, end] = RangeWithin(range, changed.size());
  if (start == end) return true;
  for (size_t i = start; i < end; ++i) changed[i] ^= 0xFF;
  return EqualOutside(DecodeDelta(delta, changed, static_cast<int32_t>(newData.size())), newData, range);
}

EncodedDelta EncodeOutsideRange(const DeltaEncoder& encode, std::span<const uint8_t> oldData,
                                std::span<const uint8_t> newData, const format::ExcludeRange& range) {
  EncodedDelta delta = encode(oldData, newData);
  if (IndependentOfRange(delta, oldData, newData, range)) return delta;

  // Bytes from a fixed generator match nothing for long, so the encoder has
  // no reason to reach into the range.
  std::vector<uint8_t> masked(oldData.begin(), oldData.end());
  const auto [start, end] = RangeWithin(range, masked.size());
  std::minstd_rand noise(0x5EED);
  for (size_t i = start; i < end; ++i) masked[i] = static_cast<uint8_t>(noise() >> 8);
  delta = encode(masked, newData);
  if (IndependentOfRange(delta, masked, newData, range)) return delta;
  delta = LiteralDelta(oldData, newData);
  if (!IndependentOfRange(delta, oldData, newData, range))
    throw std::logic_error("the literal delta does not rebuild the new file");
  return delta;
}

}  // namespace vemtra::builder
