#include "sync/check.h"

#include <functional>
#include <memory>
#include <string_view>

#include "base/sha256.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "sync/paths.h"

namespace qm {

namespace {

constexpr size_t kBlock = 1 << 20;

enum class Hashed { kMatch, kDiffer, kCancelled, kFailed };

Hashed hash_matches(const std::filesystem::path& file, const Digest& expected, char* buf,
                    Sha256& sha, const std::atomic<bool>& cancel, SyncProgress& progress,
                    uint64_t* modified, std::string* error) {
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
  bool same = sha.digest() == expected;
  if (same) {
    // Its time from the open file: looking its path up again costs as much.
    auto info = f.info();
    *modified = info ? info->modified_ms : 0;
  }
  f.close();
  progress.files_done.fetch_add(1);
  return same ? Hashed::kMatch : Hashed::kDiffer;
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
  platform::FolderLookup lookup;
  for (const auto& e : files) {
    if (infos.files.size() % 1024 == 0 && cancel.load()) break;
    bool real = is_plain_path(e.p) ? folders.inside(e.p) : folders.inside(*normalized_path(e.p));
    if (!real) {
      infos.through_link = infos.files.size();
      break;
    }
    target_text(dir_text, e.p, where);
    infos.files.push_back(lookup.info(where));
  }
  return infos;
}

std::variant<CheckResult, std::string> check_files(const std::filesystem::path& install_dir,
                                                   std::vector<FileEntry> files, OldRecord& old,
                                                   bool repair, const std::atomic<bool>& cancel,
                                                   SyncProgress& progress, const FileInfos* infos) {
  FileInfos own;
  if (!infos) {
    own = look_up_files(install_dir, files, cancel);
    infos = &own;
  }
  if (infos->through_link) return "bad_manifest|" + files[*infos->through_link].p;
  // Otherwise the lookup stops short only when asked to stop.
  if (infos->files.size() != files.size()) return std::string("cancelled");
  CheckResult result;
  std::unique_ptr<char[]> buf;  // one block, made when the first file needs reading
  Sha256 sha;
  size_t kept = 0;  // the fetch list is gathered at the front of files
  const std::string dir_text = install_dir.string();
  std::string where;
  for (size_t i = 0; i < files.size(); ++i) {
    FileEntry& e = files[i];
    if (cancel.load()) return std::string("cancelled");
    uint64_t old_m = i < old.matched_m.size() ? old.matched_m[i] : OldRecord::kNone;
    const std::optional<platform::FileInfo>& info = infos->files[i];
    bool right_size = info && !info->is_directory && info->size == e.s;
    if (right_size && !repair && old_m != OldRecord::kNone && old_m == info->modified_ms) {
      progress.done.fetch_add(info->size);
      progress.files_done.fetch_add(1);
      // Published manifests are usually sorted, which makes the end a good hint.
      result.verified.emplace_hint(result.verified.end(), std::move(e.p),
                                   LocalFile{e.s, e.h, old_m});
      continue;
    }
    auto fetch = [&] {
      if (old_m != OldRecord::kNone) old.files.insert_or_assign(e.p, LocalFile{e.s, e.h, old_m});
      if (kept != i) files[kept] = std::move(e);
      ++kept;
    };
    // A folder standing at the path is no copy of the file either.
    if (!right_size) {
      progress.done.fetch_add(e.s);
      progress.files_done.fetch_add(1);
      fetch();
      continue;
    }
    if (!buf) buf.reset(new char[kBlock]);
    std::string error;
    target_text(dir_text, e.p, where);
    std::filesystem::path file(where);
    uint64_t m = 0;
    switch (hash_matches(file, e.h, buf.get(), sha, cancel, progress, &m, &error)) {
      case Hashed::kFailed: return error;
      case Hashed::kCancelled: return std::string("cancelled");
      case Hashed::kDiffer: fetch(); break;
      case Hashed::kMatch:
        result.verified.emplace_hint(result.verified.end(), std::move(e.p),
                                     LocalFile{e.s, e.h, m});
        break;
    }
  }
  files.resize(kept);
  result.fetch = std::move(files);
  return result;
}

}  // namespace qm
