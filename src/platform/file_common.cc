// The parts of file.h that are the same on every system.
#include <algorithm>
#include <cstdio>
#include <random>

#include "platform/file.h"

namespace qm::platform {

Error not_regular_file() { return Error::coded("not a regular file"); }

bool is_not_regular_file(const Error& e) { return e.is("not a regular file"); }

namespace {

// The rest of an open file that announced size bytes, read to its end; an
// error when it holds more than limit (then or by the time it is read).
Result<std::optional<std::string>> read_whole_open_file(File& file, uint64_t size, size_t limit) {
  auto too_large = [limit] {
    return Error::coded("larger than " + std::to_string(limit) + " bytes");
  };
  if (size > limit) return too_large();
  // One byte past the limit tells a file that grew since it was looked at.
  std::string text(static_cast<size_t>(size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    Result<size_t> n = file.read(text.data() + have, text.size() - have);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    have += *n;
    if (have > limit) return too_large();
    if (have == text.size()) text.resize(std::min(text.size() * 2, limit + 1));
  }
  text.resize(have);
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::optional<std::string>> read_regular_file_if_there(const std::filesystem::path& path,
                                                              size_t limit) {
  File file;
  if (Error e = file.open(path, File::kRead); !e.ok()) {
    if (is_nothing_there(e)) return std::optional<std::string>();
    return e;
  }
  return read_whole_open_file(file, file.size_at_open(), limit);
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, size_t limit) {
  Result<std::optional<std::string>> read = read_regular_file_if_there(path, limit);
  return read.ok() ? read.take() : std::nullopt;
}

namespace {

// A name beside path that no other call picks by chance.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(gen()));
  std::filesystem::path tmp = path;
  tmp += suffix;
  return tmp;
}

}  // namespace

Error replace_file(const std::filesystem::path& path, const FillFile& fill, Replace how) {
  // A file of its own: two processes saving at once never write into one,
  // and a name planted beforehand is never opened.
  File file;
  std::filesystem::path tmp;
  for (int tries = 0;; ++tries) {
    tmp = temporary_beside(path);
    Error opened = file.open(tmp, how.owner_only ? File::kCreatePrivate : File::kCreateNew);
    if (opened.ok()) break;
    if (!name_taken(opened) || tries == 8) return opened;
  }
  auto fail = [&](Error error) {
    file = File();
    (void)remove_file(tmp);
    return error;
  };
  auto put = [&file](std::string_view piece) { return file.write(piece.data(), piece.size()); };
  if (Error e = fill(put); !e.ok()) return fail(e);
  if (how.flush) {
    if (Error e = file.flush(); !e.ok()) return fail(e);
  }
  if (Error e = file.close(); !e.ok()) return fail(e);
  // A link at path is replaced by the new file, not written through.
  if (Error e = rename_over(tmp, path); !e.ok()) return fail(e);
  return Error();
}

Error replace_file(const std::filesystem::path& path, std::string_view data, Replace how) {
  return replace_file(
      path, [data](const PutPiece& put) { return put(data); }, how);
}

}  // namespace qm::platform
