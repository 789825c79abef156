#include "sync/check.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/atomic_wait.h"
#include "base/guard.h"
#include "base/index_table.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "sync/paths.h"

namespace qm {

namespace {

constexpr size_t kBlock = 1 << 20;

enum class Hashed { kMatch, kDiffer, kCancelled };

Result<Hashed> hash_matches(const std::string& file, const Digest& expected, char* buf,
                            Sha256& sha, const std::atomic<bool>& cancel,
                            SyncProgress& progress) {
  platform::File f;
  if (Error e = f.open(utf8_path(file), platform::File::kRead); !e.ok()) {
    // A FIFO or a device in the file's place is no copy of it: fetched, never waited on.
    if (!platform::is_not_regular_file(e)) return e;
    progress.files_done.fetch_add(1);
    return Hashed::kDiffer;
  }
  if (cancel.load()) return Hashed::kCancelled;
  sha.reset();
  while (true) {
    Result<size_t> n = f.read(buf, kBlock);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    sha.update(buf, *n);
    progress.done.fetch_add(*n);
    if (cancel.load()) return Hashed::kCancelled;
  }
  bool same = sha.digest() == expected;
  (void)f.close();  // read only: nothing of ours is lost on a failed close
  progress.files_done.fetch_add(1);
  return same ? Hashed::kMatch : Hashed::kDiffer;
}

}  // namespace

Result<OldRecord> read_old_record(const std::filesystem::path& install_dir,
                                  const std::string& item, const std::vector<FileEntry>& files) {
  OldRecord old;
  old.matched_mtime.assign(files.size(), OldRecord::kNone);
  // Manifest entries by exact path (the first of a repeated one). A record
  // lists its paths in byte order, as published manifests usually do: while
  // the record keeps in step with the manifest, each path is matched by one
  // comparison, and the table is made only where it first leaves that step.
  auto path_of = [&](size_t i) { return std::string_view(files[i].path); };
  std::optional<IndexTable<decltype(path_of)>> by_path;
  size_t in_step = 0;  // the entry the next path matches while in step; kNoPosition after
  auto find = [&](const std::string& path) {
    if (in_step != kNoPosition) {
      // Every entry before it is smaller than path, so none repeats it.
      if (in_step < files.size() && files[in_step].path == path &&
          (in_step == 0 || files[in_step - 1].path < path))
        return in_step++;
      in_step = kNoPosition;
      by_path.emplace(files.size(), path_of);
      for (size_t i = 0; i < files.size(); ++i) by_path->add(i);
    }
    return by_path->find(path);
  };
  Result<bool> found = read_record_streamed(install_dir, item, old.version, old.exe,
                                            [&](std::string& path, LocalFile& f) {
    size_t i = find(path);
    // The last value of a repeated path counts, wherever the earlier one went.
    if (i != kNoPosition && files[i].size == f.size && files[i].digest == f.digest) {
      old.matched_mtime[i] = f.mtime;
      if (!old.files.empty()) old.files.erase(path);
    } else {
      if (i != kNoPosition) old.matched_mtime[i] = OldRecord::kNone;
      old.files.insert_or_assign(std::move(path), std::move(f));
    }
  });
  if (!found.ok()) return found.error();
  if (!*found) {
    OldRecord empty;
    empty.matched_mtime.assign(files.size(), OldRecord::kNone);
    return empty;
  }
  old.found = true;
  return old;
}

namespace {

// An entry's file as a lookup saw it, in 16 bytes rather than the 32 of an
// optional FileInfo: a manifest may list 100,000 files.
struct Seen {
  static constexpr uint64_t kMissing = ~uint64_t{0};
  static constexpr uint64_t kFolder = kMissing - 1;
  uint64_t size = kMissing;  // or kMissing, or kFolder
  uint64_t modified_ms = 0;

  static Seen of(const std::optional<platform::FileInfo>& info) {
    if (!info) return {};
    return {info->is_directory ? kFolder : info->size, info->modified_ms};
  }
  // A file (no folder) of this size.
  bool file_of(uint64_t expected) const { return size < kFolder && size == expected; }
};

// Each manifest entry's file as the system sees it, looked up ahead of the
// check, which takes each one as soon as it is there: the lookups then cost a
// hashing check nothing. The entries are split into consecutive parts, each
// looked up on a thread of its own, since an up-to-date check is little more
// than its lookups; the answers are those of one walk in manifest order.
class Lookups {
 public:
  Lookups(size_t count, size_t parts) : infos_(count), parts_(std::max<size_t>(parts, 1)) {
    // The manifest's size ceiling keeps it far below this.
    if (count >= kEnded) throw std::length_error("too many files to look up");
    for (size_t k = 0; k < parts_.size(); ++k) {
      parts_[k].begin = static_cast<uint32_t>(count * k / parts_.size());
      parts_[k].end = static_cast<uint32_t>(count * (k + 1) / parts_.size());
      parts_[k].state.store(parts_[k].begin, std::memory_order_relaxed);
    }
  }

  size_t parts() const { return parts_.size(); }

  // Looks up part k. Stops early once cancel is set, at the first entry whose
  // folders pass through a link, or at a fault of ours, which the check then
  // answers.
  void run(size_t k, const std::filesystem::path& install_dir, const std::vector<FileEntry>& files,
           const std::atomic<bool>& cancel) {
    Part& part = parts_[k];
    part.failure = guarded([&] { return look_up(part, install_dir, files, cancel); });
    part.state.fetch_or(kEnded, std::memory_order_release);
    part.state.notify_all();
  }

  // Entry i's answer, or null when the lookup stopped before it: in its own
  // part, or in an earlier one, past which a walk would not have gone.
  const Seen* wait_for(size_t i) const {
    for (const Part& part : parts_) {
      uint32_t s = part.wait_for(i < part.end ? i : part.end);
      if (i < part.end) return (s & ~kEnded) > i ? &infos_[i] : nullptr;
      if ((s & ~kEnded) < part.end) return nullptr;
    }
    return nullptr;
  }

  // Waits for the lookups to end: the entry they stopped at for a link, if any.
  std::optional<size_t> through_link() const {
    const Part* stopped = first_stopped();
    return stopped ? stopped->through_link : std::nullopt;
  }
  // Waits for the lookups to end: the fault they stopped at, if any.
  const Error& failure() const {
    static const Error none;
    const Part* stopped = first_stopped();
    return stopped ? stopped->failure : none;
  }

 private:
  static constexpr uint32_t kEnded = uint32_t{1} << 31;
  static constexpr uint32_t kWakeEvery = 256;

  struct Part {
    uint32_t begin = 0, end = 0;
    std::atomic<uint32_t> state{0};      // the next entry to look up, and kEnded once it stopped
    std::optional<size_t> through_link;  // written before kEnded
    Error failure;                       // written before kEnded

    // Waits until entry i is looked up or the part has stopped; its state then.
    uint32_t wait_for(size_t i) const {
      uint32_t s = state.load(std::memory_order_acquire);
      while ((s & ~kEnded) <= i && !(s & kEnded)) {
        wait_while_equal(state, s, std::memory_order_acquire);
        s = state.load(std::memory_order_acquire);
      }
      return s;
    }
  };

  // Waits for every part to end, in order: the first that stopped short of
  // its end, whose answer is the lookups' answer; none when all went through.
  const Part* first_stopped() const {
    for (const Part& part : parts_) {
      uint32_t s = part.wait_for(part.end);
      if ((s & ~kEnded) < part.end) return &part;
    }
    return nullptr;
  }

  Error look_up(Part& part, const std::filesystem::path& install_dir,
                const std::vector<FileEntry>& files, const std::atomic<bool>& cancel) {
    // Path texts, not path objects: most files need one stat and nothing more.
    const std::string dir_text = path_utf8(install_dir);
    std::string where;
    RealFolders folders(install_dir);
    platform::FolderLookup lookup;
    for (uint32_t i = part.begin; i < part.end; ++i) {
      const FileEntry& e = files[i];
      if ((i - part.begin) % 1024 == 0 && cancel.load()) break;
      bool real =
          is_plain_path(e.path) ? folders.inside(e.path) : folders.inside(*normalized_path(e.path));
      if (!real) {
        part.through_link = i;
        break;
      }
      target_text(dir_text, e.path, where);
      infos_[i] = Seen::of(lookup.info(where));
      part.state.store(i + 1, std::memory_order_release);
      // A check that trusts or skips files faster than they are looked up
      // would otherwise sleep and wake, two system calls, for every file.
      if (i == part.begin || (i + 1) % kWakeEvery == 0) part.state.notify_all();
    }
    return Error();
  }

  std::vector<Seen> infos_;
  std::vector<Part> parts_;
};

constexpr uint64_t kFetch = ~uint64_t{0};

// Reads and hashes the files the walk cannot judge by their size and time,
// on up to one thread per core, the largest waiting file first. Each verdict
// has one writer, and a failure counts only if no earlier entry failed, so the
// answer is the one a walk in manifest order on one thread gives.
class HashPool {
 public:
  HashPool(const std::vector<FileEntry>& files, std::string dir_text, unsigned threads,
           const std::atomic<bool>& cancel, SyncProgress& progress, std::vector<uint64_t>& verdicts)
      : files_(files), dir_text_(std::move(dir_text)), cancel_(cancel), progress_(progress),
        verdicts_(verdicts), most_threads_(threads ? threads : platform::usable_cores()) {}
  ~HashPool() { (void)finish(); }

  // Entry i, whose file had this time when it was looked up.
  void add(size_t i, uint64_t mtime) {
    {
      std::lock_guard lock(mu_);
      waiting_.push_back({files_[i].size, i, mtime});
      std::push_heap(waiting_.begin(), waiting_.end());
      // Threads are started as work comes: an up-to-date check starts none.
      if (idle_ == 0 && threads_.size() < most_threads_) threads_.emplace_back([this] { work(); });
    }
    ready_.notify_one();
  }

  // The first entry that failed so far; the walk need not go past it.
  size_t first_failed() const { return first_failed_.load(); }

  // Waits for every file added. The failure of the first entry in manifest
  // order that failed, and whether it is a fault of reading (which a link
  // found by the lookups answers before) rather than a stop.
  struct Failure {
    Error error;
    bool reading = false;
  };
  const Failure& finish() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    return failure_;
  }

 private:
  struct Job {
    uint64_t size;
    size_t index;
    uint64_t mtime;
    // The heap's top is the largest file, the earlier entry among equals.
    bool operator<(const Job& o) const { return size != o.size ? size < o.size : index > o.index; }
  };

  void work() {
    std::unique_ptr<char[]> buf(new char[kBlock]);
    Sha256 sha;
    std::string where;
    while (true) {
      Job job;
      {
        std::unique_lock lock(mu_);
        ++idle_;
        ready_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
        --idle_;
        if (waiting_.empty()) return;
        std::pop_heap(waiting_.begin(), waiting_.end());
        job = waiting_.back();
        waiting_.pop_back();
      }
      if (job.index > first_failed_.load()) continue;  // a walk would have stopped before it
      const FileEntry& e = files_[job.index];
      target_text(dir_text_, e.path, where);
      Result<Hashed> hashed = guarded([&]() -> Result<Hashed> {
        return hash_matches(where, e.digest, buf.get(), sha, cancel_, progress_);
      });
      if (!hashed.ok()) {
        fail(job.index, hashed.error(), true);
      } else if (*hashed == Hashed::kCancelled) {
        fail(job.index, Error::coded("cancelled"), false);
      } else if (*hashed == Hashed::kMatch) {
        // The time seen before the read: a file written after it was read
        // gets a later time, so the record never vouches for what was not read.
        verdicts_[job.index] = job.mtime;
      }
    }
  }

  void fail(size_t index, Error error, bool reading) {
    std::lock_guard lock(mu_);
    if (index >= first_failed_.load()) return;
    first_failed_.store(index);
    failure_ = {std::move(error), reading};
  }

  const std::vector<FileEntry>& files_;
  const std::string dir_text_;
  const std::atomic<bool>& cancel_;
  SyncProgress& progress_;
  std::vector<uint64_t>& verdicts_;
  const size_t most_threads_;

  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<Job> waiting_;  // a heap
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool closed_ = false;
  Failure failure_;  // written under mu_
  std::atomic<size_t> first_failed_{~size_t{0}};
};

// The verdict on each entry: the time its file had when found right, or
// kFetch. Reads the files and nothing else, so that the record can be read
// beside it. matched_mtime is null for a repair, which trusts no record.
Result<std::vector<uint64_t>> judge_files(const std::filesystem::path& install_dir,
                                          const std::vector<FileEntry>& files,
                                          const std::vector<uint64_t>* matched_mtime,
                                          unsigned threads, const std::atomic<bool>& cancel,
                                          SyncProgress& progress, const Lookups& lookups) {
  // A link found later still answers first, as if every file had been looked up before.
  auto stopped = [&](Error why) {
    if (!lookups.failure().ok()) return lookups.failure();
    if (auto link = lookups.through_link())
      return Error::coded("bad_manifest", {files[*link].path});
    return why;
  };
  std::vector<uint64_t> verdicts(files.size(), kFetch);
  HashPool pool(files, path_utf8(install_dir), threads, cancel, progress, verdicts);
  // Where and why the walk itself stopped, if it did.
  size_t walk_stop = files.size();
  HashPool::Failure walk_failure;
  for (size_t i = 0; i < files.size() && i < pool.first_failed(); ++i) {
    const FileEntry& e = files[i];
    if (cancel.load()) {
      walk_stop = i;
      walk_failure = {Error::coded("cancelled"), false};
      break;
    }
    const Seen* info = lookups.wait_for(i);
    if (!info) {
      walk_stop = i;
      walk_failure = {Error::coded("cancelled"), true};
      break;
    }
    uint64_t old_mtime =
        matched_mtime && i < matched_mtime->size() ? (*matched_mtime)[i] : OldRecord::kNone;
    // A folder standing at the path is no copy of the file either.
    bool right_size = info->file_of(e.size);
    if (right_size && old_mtime != OldRecord::kNone && old_mtime == info->modified_ms) {
      progress.done.fetch_add(e.size);
      progress.files_done.fetch_add(1);
      verdicts[i] = old_mtime;
      continue;
    }
    if (!right_size) {
      progress.done.fetch_add(e.size);
      progress.files_done.fetch_add(1);
      continue;
    }
    pool.add(i, info->modified_ms);
  }
  const HashPool::Failure& hashing = pool.finish();
  const HashPool::Failure& first = pool.first_failed() < walk_stop ? hashing : walk_failure;
  if (!first.error.ok()) return first.reading ? stopped(first.error) : first.error;
  // The walk may have passed every entry before a stop that came while the
  // last files were hashed; a walk on one thread would have seen it.
  if (cancel.load()) return Error::coded("cancelled");
  return verdicts;
}

// Moves each entry into the fetch list or the verified map by its verdict.
CheckResult sort_out(std::vector<FileEntry> files, const std::vector<uint64_t>& verdicts,
                     OldRecord& old) {
  CheckResult result;
  std::vector<VerifiedFiles::Item> right;
  // Grown by doubling, it would hold up to twice its room at the peak.
  right.reserve(std::count_if(verdicts.begin(), verdicts.end(),
                              [](uint64_t v) { return v != kFetch; }));
  size_t kept = 0;  // the fetch list is gathered at the front of files
  for (size_t i = 0; i < files.size(); ++i) {
    FileEntry& e = files[i];
    uint64_t old_mtime = i < old.matched_mtime.size() ? old.matched_mtime[i] : OldRecord::kNone;
    if (verdicts[i] != kFetch) {
      if (verdicts[i] != old_mtime) result.vouches_anew = true;
      right.emplace_back(std::move(e.path), LocalFile{e.size, e.digest, verdicts[i]});
      continue;
    }
    if (old_mtime != OldRecord::kNone)
      old.files.insert_or_assign(e.path, LocalFile{e.size, e.digest, old_mtime});
    if (kept != i) files[kept] = std::move(e);
    ++kept;
  }
  files.resize(kept);
  result.verified = VerifiedFiles(std::move(right));
  result.fetch = std::move(files);
  // Of no use past this point, and 8 bytes a file for the rest of the job.
  std::vector<uint64_t>().swap(old.matched_mtime);
  return result;
}

}  // namespace

Result<CheckResult> check_files(const std::filesystem::path& install_dir, const std::string& item,
                                std::vector<FileEntry> files, bool repair,
                                const std::atomic<bool>& cancel, SyncProgress& progress,
                                OldRecord& old, unsigned hashing_threads) {
  Result<std::vector<uint64_t>> judged = std::vector<uint64_t>();
  Result<OldRecord> read = OldRecord();
  {
    // Two parts where there are two cores: the check itself mostly waits.
    // Gone before the map is made: a manifest may list 100,000 files.
    Lookups lookups(files.size(), std::min(2u, platform::usable_cores()));
    std::vector<std::jthread> look_up;
    for (size_t k = 0; k < lookups.parts(); ++k)
      look_up.emplace_back([&, k] { lookups.run(k, install_dir, files, cancel); });
    if (repair) {
      // Trusting no record, a repair reads it while the files are hashed.
      std::jthread judge([&] {
        judged = guarded(
            [&] { return judge_files(install_dir, files, nullptr, hashing_threads, cancel, progress,
                               lookups); });
      });
      read = read_old_record(install_dir, item, files);
    } else {
      read = read_old_record(install_dir, item, files);
      if (read.ok())
        judged = judge_files(install_dir, files, &read->matched_mtime, hashing_threads, cancel,
                             progress, lookups);
    }
  }
  if (!read.ok()) return read.error();
  old = read.take();
  if (!judged.ok()) return judged.error();
  return sort_out(std::move(files), *judged, old);
}

}  // namespace qm
