#include "builder/encoder/delta_verifier.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/patch_run.h"
#include "engine/rebuild_file.h"
#include "messages/errors.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace vemtra::builder {
namespace {

constexpr int32_t TransferPiece = 1 << 20;

// RebuildFile names its files by the first free QVXn.tmp of its TempFolder,
// so two decodings at once need two folders: each is made with a name no
// other thread or process holds (CreateFolder fails on one that
// exists, and the next name is tried).
class PrivateFolder {
 public:
  PrivateFolder() {
    static std::atomic<uint64_t> counter{0};
    std::string base = platform::SystemTempPath();
    if (base.empty()) base.push_back('.');
    if (base.back() != '\\' && base.back() != '/') base += platform::NativeSeparator();
    const uint64_t salt = std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
                          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int tries = 0; tries < 1000; ++tries) {
      path = base + "vemtra-verify-" +
             std::to_string((salt + counter++ * 0x9E3779B97F4A7C15ull) % 1000000000000ull);
      if (platform::CreateFolder(path)) return;
    }
    throw std::logic_error("delta check: cannot create a temporary folder under " + base);
  }
  ~PrivateFolder() {
    for (const auto& entry : platform::ListFolder(path))
      if (!entry.isFolder) platform::RemoveFile(path + platform::NativeSeparator() + entry.name);
    platform::DeleteFolder(path);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  std::string operator/(const std::string& name) const { return path + platform::NativeSeparator() + name; }
  std::string WithSeparator() const { return path + platform::NativeSeparator(); }

 private:
  std::string path;
};

// The private folders that decodings keep for the next one while a
// KeptCheckFolders lives; a decoding takes one of its own for its time.
struct FolderPool {
  std::mutex mutex;
  int keepers = 0;
  std::vector<std::unique_ptr<PrivateFolder>> free;
};

FolderPool& Pool() {
  static FolderPool pool;
  return pool;
}

class FolderLease {
 public:
  FolderLease() {
    FolderPool& pool = Pool();
    const std::lock_guard lock(pool.mutex);
    if (!pool.free.empty()) {
      folder = std::move(pool.free.back());
      pool.free.pop_back();
    }
    if (!folder) folder = std::make_unique<PrivateFolder>();
  }
  ~FolderLease() {
    FolderPool& pool = Pool();
    const std::lock_guard lock(pool.mutex);
    if (pool.keepers > 0) pool.free.push_back(std::move(folder));
    // (else the folder goes with the lease)
  }
  FolderLease(const FolderLease&) = delete;
  FolderLease& operator=(const FolderLease&) = delete;

  const PrivateFolder& operator*() const { return *folder; }

 private:
  std::unique_ptr<PrivateFolder> folder;
};

// Where the decoded file first differs from `expected`, or -1 when it is equal.
int64_t FirstDifference(const std::string& path, std::span<const uint8_t> expected) {
  platform::File file;
  if (!file.Open(path, platform::OpenMode::Read))
    throw std::logic_error("delta check: cannot open the decoded file");
  const int64_t size = file.Size();
  std::vector<uint8_t> piece(static_cast<size_t>(std::clamp<int64_t>(size, 0, TransferPiece)));
  const auto common = static_cast<int64_t>(
      std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(size, 0)), expected.size()));
  for (int64_t at = 0; at < common; at += TransferPiece) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(common - at, TransferPiece));
    if (file.Read(piece.data(), count) != count)
      throw std::logic_error("delta check: cannot read the decoded file");
    for (int32_t i = 0; i < count; ++i)
      if (piece[i] != expected[at + i]) return at + i;
  }
  return size == static_cast<int64_t>(expected.size()) ? -1 : common;
}

// Decodes in a private folder. The engine keeps a decoded file of up to its
// memory limit in memory, handed to `inMemory`; a larger one is written to
// the folder, its path handed to `onDisk`, then removed.
void Decode(const EncodedDelta& delta, std::span<const uint8_t> oldData, int32_t targetSize, bool verifyOld,
            const std::function<void(std::span<const uint8_t> decoded)>& inMemory,
            const std::function<void(const std::string& decodedPath)>& onDisk) {
  const FolderLease lease;
  const PrivateFolder& folder = *lease;
  // The old file is made anew and removed after each decoding: one
  // truncated and written again is flushed on its closing by some file
  // systems, which costs more.
  const std::string oldPath = folder / "old.bin";
  const struct OldFile {
    const std::string& path;
    ~OldFile() { platform::RemoveFile(path); }
  } oldFile{oldPath};
  if (!platform::WriteWholeFile(oldPath, oldData))
    throw std::logic_error("delta check: cannot write " + oldPath);
  PatchRun run;
  run.TempFolder = folder.WithSeparator();
  // The streams at the start of the folder's spool, which stays for the
  // next decoding and is never truncated (the streams' lengths tell where
  // they end): a file made and removed per delta costs a small one more
  // than its decoding. The run holds no path of it, so does not remove it.
  const std::string spoolPath = folder / "spool.bin";
  platform::File& spool = run.SpoolFile.File;
  if (!spool.Open(spoolPath, platform::OpenMode::ReadWrite) &&
      !spool.Open(spoolPath, platform::OpenMode::CreateTruncate))
    throw std::logic_error("delta check: cannot open " + spoolPath);
  for (const auto& stream : delta.Streams)
    for (size_t at = 0; at < stream.size(); at += TransferPiece)
      spool.Write(stream.data() + at,
                  static_cast<int32_t>(std::min<size_t>(stream.size() - at, TransferPiece)));
  if (!spool.Flush() || spool.TakeError() != 0)
    throw std::logic_error("delta check: cannot write " + spoolPath);
  spool.Seek(0);

  std::string newPath;
  std::optional<std::vector<uint8_t>> kept;
  {
    const RebuildRequest request{.Variant = delta.Variant,
                                 .StreamStart = 0,
                                 .OldPath = oldPath,
                                 .TargetSize = targetSize,
                                 .VerifyOld = verifyOld,
                                 .Exclude = {},
                                 .TolerateMissingOld = false};
    RebuildOptions options;
    options.MemoryOnly = true;
    options.Kept = &kept;
    Expected<bool> built = RebuildFile(run, request, newPath, options);
    if (!built) throw std::logic_error("delta check: RebuildFile failed: " + built.TakeError().Text());
    if (!*built) throw std::logic_error("delta check: RebuildFile does not accept the old file");
  }
  if (newPath.empty()) {
    inMemory(kept ? std::span<const uint8_t>(*kept) : std::span<const uint8_t>());
    return;
  }
  onDisk(newPath);
  platform::RemoveFile(newPath);
}

// Where `decoded` first differs from `expected`, or -1 when it is equal.
int64_t FirstDifference(std::span<const uint8_t> decoded, std::span<const uint8_t> expected) {
  const size_t common = std::min(decoded.size(), expected.size());
  const auto at = static_cast<size_t>(
      std::mismatch(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(common), expected.begin())
          .first -
      decoded.begin());
  return at < common || decoded.size() != expected.size() ? static_cast<int64_t>(at) : -1;
}

}  // namespace

KeptCheckFolders::KeptCheckFolders() {
  FolderPool& pool = Pool();
  const std::lock_guard lock(pool.mutex);
  ++pool.keepers;
}

KeptCheckFolders::~KeptCheckFolders() {
  FolderPool& pool = Pool();
  std::vector<std::unique_ptr<PrivateFolder>> gone;
  {
    const std::lock_guard lock(pool.mutex);
    if (--pool.keepers == 0) gone.swap(pool.free);
  }
}

void VerifyDelta(const EncodedDelta& delta, std::span<const uint8_t> oldData,
                 std::span<const uint8_t> newData) {
  int64_t difference = -1;
  Decode(
      delta, oldData, static_cast<int32_t>(newData.size()), true,
      [&](std::span<const uint8_t> decoded) { difference = FirstDifference(decoded, newData); },
      [&](const std::string& path) { difference = FirstDifference(path, newData); });
  if (difference >= 0)
    throw std::logic_error("delta check: the decoded file differs from the new file at byte " +
                           std::to_string(difference));
}

std::vector<uint8_t> DecodeDelta(const EncodedDelta& delta, std::span<const uint8_t> oldData,
                                 int32_t targetSize) {
  std::vector<uint8_t> output;
  Decode(
      delta, oldData, targetSize, false,
      [&](std::span<const uint8_t> decoded) { output.assign(decoded.begin(), decoded.end()); },
      [&](const std::string& path) {
        std::optional<std::vector<uint8_t>> bytes = platform::ReadWholeFile(path);
        if (!bytes) throw std::logic_error("delta check: cannot read the decoded file");
        output = std::move(*bytes);
      });
  return output;
}

}  // namespace vemtra::builder
