#include "sync/check.h"

#include <memory>

#include "main/sha256.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "sync/paths.h"

namespace qm {

namespace {

constexpr size_t kBlock = 1 << 20;

enum class Hashed { kMatch, kDiffer, kCancelled, kFailed };

Hashed hash_matches(const std::filesystem::path& file, const std::string& expected, char* buf,
                    Sha256& sha, const std::atomic<bool>& cancel, SyncProgress& progress,
                    std::string* error) {
  platform::File f;
  if (auto e = f.open(file, platform::File::kRead)) {
    *error = *e;
    return Hashed::kFailed;
  }
  if (cancel.load()) return Hashed::kCancelled;
  sha.reset();
  while (true) {
    size_t n = f.read(buf, kBlock, error);
    if (!error->empty()) return Hashed::kFailed;
    if (n == 0) break;
    sha.update(buf, n);
    progress.done.fetch_add(n);
    if (cancel.load()) return Hashed::kCancelled;
  }
  f.close();
  progress.files_done.fetch_add(1);
  return sha.hex_digest() == expected ? Hashed::kMatch : Hashed::kDiffer;
}

}  // namespace

std::variant<CheckResult, std::string> check_files(const std::filesystem::path& install_dir,
                                                   std::vector<FileEntry> files,
                                                   std::map<std::string, LocalFile>& old_files,
                                                   bool repair, const std::atomic<bool>& cancel,
                                                   SyncProgress& progress) {
  CheckResult result;
  std::unique_ptr<char[]> buf;  // one block, made when the first file needs reading
  Sha256 sha;
  for (FileEntry& e : files) {
    if (cancel.load()) return std::string("cancelled");
    std::filesystem::path file = target_path(install_dir, e.p);
    auto info = platform::file_info(file);
    // A folder standing at the path is no copy of the file either.
    if (!info || info->is_directory || info->size != e.s) {
      progress.done.fetch_add(e.s);
      progress.files_done.fetch_add(1);
      result.fetch.push_back(std::move(e));
      continue;
    }
    if (!repair) {
      auto old = old_files.find(e.p);
      if (old != old_files.end() && old->second.h == e.h && old->second.s == info->size &&
          old->second.m == info->modified_ms) {
        progress.done.fetch_add(info->size);
        progress.files_done.fetch_add(1);
        result.verified.insert(old_files.extract(old));
        continue;
      }
    }
    if (!buf) buf.reset(new char[kBlock]);
    std::string error;
    switch (hash_matches(file, e.h, buf.get(), sha, cancel, progress, &error)) {
      case Hashed::kFailed: return error;
      case Hashed::kCancelled: return std::string("cancelled");
      case Hashed::kDiffer: result.fetch.push_back(std::move(e)); break;
      case Hashed::kMatch: {
        uint64_t m = modified_ms(file);
        result.verified.emplace(std::move(e.p), LocalFile{e.s, std::move(e.h), m});
        break;
      }
    }
  }
  return result;
}

}  // namespace qm
