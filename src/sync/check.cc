#include "sync/check.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/sha256.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "sync/paths.h"

namespace qm {

namespace {

constexpr size_t kBlock = 1 << 20;

enum class Hashed { kMatch, kDiffer, kCancelled, kFailed };

// stop() tells whether to give up (the job is cancelled, or an earlier file failed).
template <typename Stop>
Hashed hash_matches(const std::filesystem::path& file, const std::string& expected, char* buf,
                    Sha256& sha, const Stop& stop, SyncProgress& progress, std::string* error) {
  platform::File f;
  if (auto e = f.open(file, platform::File::kRead)) {
    *error = *e;
    return Hashed::kFailed;
  }
  if (stop()) return Hashed::kCancelled;
  sha.reset();
  while (true) {
    size_t n = f.read(buf, kBlock, error);
    if (!error->empty()) return Hashed::kFailed;
    if (n == 0) break;
    sha.update(buf, n);
    progress.done.fetch_add(n);
    if (stop()) return Hashed::kCancelled;
  }
  f.close();
  progress.files_done.fetch_add(1);
  return sha.hex_digest() == expected ? Hashed::kMatch : Hashed::kDiffer;
}

}  // namespace

OldRecord read_old_record(const std::filesystem::path& install_dir, const std::string& item,
                          const std::vector<FileEntry>& files) {
  OldRecord old;
  old.matched_m.assign(files.size(), OldRecord::kNone);
  // Manifest entries by exact path (the first of a repeated one), in one table.
  size_t slots = 16;
  while (slots < files.size() * 2) slots *= 2;
  constexpr size_t kEmpty = ~size_t{0};
  std::vector<size_t> table(slots, kEmpty);
  std::hash<std::string_view> hash;
  auto slot_of = [&](std::string_view p) {
    size_t s = hash(p) & (slots - 1);
    while (table[s] != kEmpty && files[table[s]].p != p) s = (s + 1) & (slots - 1);
    return s;
  };
  for (size_t i = 0; i < files.size(); ++i) {
    size_t s = slot_of(files[i].p);
    if (table[s] == kEmpty) table[s] = i;
  }
  bool ok = read_record_streamed(install_dir, item, old.version, old.exe,
                                 [&](std::string& path, LocalFile& f) {
    size_t i = table[slot_of(path)];
    // The last value of a repeated path counts, wherever the earlier one went.
    if (i != kEmpty && files[i].s == f.s && files[i].h == f.h) {
      old.matched_m[i] = f.m;
      if (!old.files.empty()) old.files.erase(path);
    } else {
      if (i != kEmpty) old.matched_m[i] = OldRecord::kNone;
      old.files.insert_or_assign(std::move(path), std::move(f));
    }
  });
  if (!ok) {
    OldRecord empty;
    empty.matched_m.assign(files.size(), OldRecord::kNone);
    return empty;
  }
  return old;
}

FileInfos look_up_files(const std::filesystem::path& install_dir,
                        const std::vector<FileEntry>& files, const std::atomic<bool>& cancel) {
  FileInfos infos;
  infos.files.reserve(files.size());
  // Path texts, not path objects: most files need one stat and nothing more.
  const std::string dir_text = install_dir.string();
  std::string where;
  RealFolders folders(install_dir);
  for (const auto& e : files) {
    if (infos.files.size() % 1024 == 0 && cancel.load()) break;
    bool real = is_plain_path(e.p) ? folders.inside(e.p) : folders.inside(*normalized_path(e.p));
    if (!real) {
      infos.through_link = infos.files.size();
      break;
    }
    target_text(dir_text, e.p, where);
    infos.files.push_back(platform::file_info_native(where));
  }
  return infos;
}

namespace {

// What became of one manifest entry.
enum class Fate : uint8_t { kTrusted, kFetch, kToHash, kMatch, kDiffer, kFailed, kStopped };

// Hashes the files that need reading on a few threads, the largest first, so
// that a large archive hashes beside the many small files rather than after
// them. The answer is the one a walk in manifest order would give: the error
// of the first file (in that order) that could not be read, and a failure
// stops only the files after it.
class ParallelHash {
 public:
  ParallelHash(const std::string& dir_text, const std::vector<FileEntry>& files,
               std::vector<Fate>& fate, std::vector<uint64_t>& m,
               const std::atomic<bool>& cancel, SyncProgress& progress)
      : dir_text_(dir_text), files_(files), fate_(fate), m_(m), cancel_(cancel),
        progress_(progress) {}

  // indexes: the entries to hash, in manifest order.
  void run(const std::vector<uint32_t>& indexes) {
    order_ = indexes;
    std::stable_sort(order_.begin(), order_.end(),
                     [&](uint32_t a, uint32_t b) { return files_[a].s > files_[b].s; });
    size_t threads = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()),
                                       kMaxThreads, order_.size()});
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < threads; ++k) helpers.emplace_back([this] { work(); });
    work();
    for (auto& t : helpers) t.join();
  }

  // The error of the first entry that could not be read, if any.
  std::optional<std::string> failure() {
    if (first_failed_.load() == kNoFailure) return std::nullopt;
    std::lock_guard<std::mutex> hold(lock_);
    return error_;
  }

 private:
  static constexpr size_t kMaxThreads = 4;
  static constexpr uint32_t kNoFailure = ~uint32_t{0};

  void work() {
    std::unique_ptr<char[]> buf(new char[kBlock]);
    Sha256 sha;
    std::string where;
    std::string error;
    for (size_t k; (k = next_.fetch_add(1)) < order_.size();) {
      uint32_t i = order_[k];
      auto stop = [&] { return cancel_.load() || first_failed_.load() < i; };
      if (stop()) {
        fate_[i] = Fate::kStopped;
        continue;
      }
      const FileEntry& e = files_[i];
      target_text(dir_text_, e.p, where);
      std::filesystem::path file(where);
      error.clear();
      switch (hash_matches(file, e.h, buf.get(), sha, stop, progress_, &error)) {
        case Hashed::kFailed: fail(i, error); break;
        case Hashed::kCancelled: fate_[i] = Fate::kStopped; break;
        case Hashed::kDiffer: fate_[i] = Fate::kDiffer; break;
        case Hashed::kMatch:
          fate_[i] = Fate::kMatch;
          m_[i] = modified_ms(file);
          break;
      }
    }
  }

  void fail(uint32_t i, const std::string& error) {
    fate_[i] = Fate::kFailed;
    std::lock_guard<std::mutex> hold(lock_);
    if (i < first_failed_.load()) {
      first_failed_.store(i);
      error_ = error;
    }
  }

  const std::string& dir_text_;
  const std::vector<FileEntry>& files_;
  std::vector<Fate>& fate_;  // each worker writes only its own entries
  std::vector<uint64_t>& m_;
  const std::atomic<bool>& cancel_;
  SyncProgress& progress_;
  std::vector<uint32_t> order_;
  std::atomic<size_t> next_{0};
  std::atomic<uint32_t> first_failed_{kNoFailure};
  std::mutex lock_;
  std::string error_;
};

}  // namespace

std::variant<CheckResult, std::string> check_files(const std::filesystem::path& install_dir,
                                                   std::vector<FileEntry> files, OldRecord& old,
                                                   bool repair, const std::atomic<bool>& cancel,
                                                   SyncProgress& progress, FileInfos* infos) {
  FileInfos own;
  if (!infos) {
    own = look_up_files(install_dir, files, cancel);
    infos = &own;
  }
  if (infos->through_link) return "bad_manifest|" + files[*infos->through_link].p;
  // Otherwise the lookup stops short only when asked to stop.
  if (infos->files.size() != files.size()) return std::string("cancelled");

  // First what the metadata decides, then the reading of the rest.
  std::vector<Fate> fate(files.size());
  std::vector<uint32_t> to_hash;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileEntry& e = files[i];
    if (cancel.load()) return std::string("cancelled");
    uint64_t old_m = i < old.matched_m.size() ? old.matched_m[i] : OldRecord::kNone;
    const std::optional<platform::FileInfo>& info = infos->files[i];
    // A folder standing at the path is no copy of the file either.
    bool right_size = info && !info->is_directory && info->size == e.s;
    if (right_size && !repair && old_m != OldRecord::kNone && old_m == info->modified_ms) {
      fate[i] = Fate::kTrusted;
      progress.done.fetch_add(info->size);
      progress.files_done.fetch_add(1);
    } else if (!right_size) {
      fate[i] = Fate::kFetch;
      progress.done.fetch_add(e.s);
      progress.files_done.fetch_add(1);
    } else {
      fate[i] = Fate::kToHash;
      to_hash.push_back(static_cast<uint32_t>(i));
    }
  }
  *infos = FileInfos();
  const std::string dir_text = install_dir.string();
  std::vector<uint64_t> hashed_m;
  if (!to_hash.empty()) {
    hashed_m.assign(files.size(), 0);
    ParallelHash hashing(dir_text, files, fate, hashed_m, cancel, progress);
    hashing.run(to_hash);
    if (auto error = hashing.failure()) return *error;
    if (cancel.load()) return std::string("cancelled");
    for (uint32_t i : to_hash)
      if (fate[i] == Fate::kStopped) return std::string("cancelled");
  }

  CheckResult result;
  size_t kept = 0;  // the fetch list is gathered at the front of files
  for (size_t i = 0; i < files.size(); ++i) {
    FileEntry& e = files[i];
    uint64_t old_m = i < old.matched_m.size() ? old.matched_m[i] : OldRecord::kNone;
    if (fate[i] == Fate::kTrusted || fate[i] == Fate::kMatch) {
      uint64_t m = fate[i] == Fate::kTrusted ? old_m : hashed_m[i];
      // Published manifests are usually sorted, which makes the end a good hint.
      result.verified.emplace_hint(result.verified.end(), std::move(e.p),
                                   LocalFile{e.s, std::move(e.h), m});
      continue;
    }
    if (old_m != OldRecord::kNone) old.files.insert_or_assign(e.p, LocalFile{e.s, e.h, old_m});
    if (kept != i) files[kept] = std::move(e);
    ++kept;
  }
  files.resize(kept);
  result.fetch = std::move(files);
  return result;
}

}  // namespace qm
