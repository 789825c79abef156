// Plain reads and writes of whole files, with the system's error on failure.
// No buffering: callers hand over large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/platform.h"

namespace qm::platform {

class File {
 public:
  enum Mode {
    // A regular file, opened without waiting: a FIFO, a device, a socket or a
    // folder at the path answers not_regular_file() and is never waited on.
    kRead,
    kCreate,  // write from the start: created, or truncated when it exists
    kAppend,  // write at the end of a file that must exist
    // A new file: never an existing one, so a file or link already there is
    // neither reused with its own rights nor written through.
    kCreateNew,
    kCreatePrivate,  // the same, that only its owner may read (a secret)
  };
  // kNoFollow refuses a link at the path's last name instead of opening what
  // it names.
  enum Links { kFollow, kNoFollow };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  Error open(const std::filesystem::path& path, Mode mode, Links links = kFollow);
  bool is_open() const { return fd_ >= 0; }
  // The length of a file opened for reading, as it was at the open.
  uint64_t size_at_open() const { return size_at_open_; }

  // Fills up to size bytes and answers how many; 0 at the end of the file.
  Result<size_t> read(void* buf, size_t size);
  // The same from a position, leaving the file's own position as it was.
  Result<size_t> read_at(uint64_t offset, void* buf, size_t size);
  // Writes all of data.
  Error write(const void* data, size_t size);
  // Waits until what was written is on the disk.
  Error flush();
  // Answers a failure the system reports only now.
  Error close();
  // How many names the open file has: more than one when a hard link made
  // the name we opened another file's too.
  Result<uint64_t> link_count() const;

 private:
  friend Error write_program(const std::filesystem::path&, std::string_view);
  friend class FileLock;
  Native fd_ = -1;
  uint64_t size_at_open_ = 0;
};

// What File::open answers for something at the path that is no regular file.
Error not_regular_file();
bool is_not_regular_file(const Error& e);
// Whether an open failed because nothing is at the path: no such name, or a
// name on the way that is no folder.
bool is_nothing_there(const Error& e);

// An exclusive lock on a file, shared with every other process that locks the
// same file this way (and with other holders in this one); released when
// dropped or when the process ends, however it ends.
class FileLock {
 public:
  enum Outcome { kHeld, kBusy };

  // Takes the lock without waiting, creating the file when it is missing; a
  // link at path is not followed.
  Result<Outcome> lock(const std::filesystem::path& path);
  bool held() const { return file_.is_open(); }

 private:
  File file_;  // the lock goes with its file's descriptor
};

// Writes data as the whole content of path (created, or truncated when it
// exists), or answers the error of the step that failed.
inline Error write_whole_file(const std::filesystem::path& path, std::string_view data) {
  File file;
  if (Error e = file.open(path, File::kCreate); !e.ok()) return e;
  if (Error e = file.write(data.data(), data.size()); !e.ok()) return e;
  return file.close();
}

// The content of a regular file of at most limit bytes; nothing when the path
// names anything else (a FIFO, a device, a folder), holds more, or cannot be
// read. Opening never waits for a writer.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, size_t limit);
// The same, telling why: nothing when nothing is at path; the error when
// something is there but cannot be read, or is no regular file of at most
// limit bytes.
Result<std::optional<std::string>> read_regular_file_if_there(const std::filesystem::path& path,
                                                              size_t limit);

// Deletes the file at path (a link there, never what it names).
Error remove_file(const std::filesystem::path& path);
// Whether an open that makes a new file failed because the name is taken.
bool name_taken(const Error& e);

// How replace_file treats the new file besides writing it.
struct Replace {
  bool flush = true;        // its bytes reach the disk before it takes path's place
  bool owner_only = false;  // only its owner may read it (0600 rather than 0644, under the umask)
};
// Writes a new content piece by piece through put, and answers the first
// failure, its own or put's.
using PutPiece = std::function<Error(std::string_view piece)>;
using FillFile = std::function<Error(const PutPiece& put)>;

// Replaces the content of path in one step: readers see the old file or the
// new one, never a part of it. The data goes to a new file of a random name
// beside path, made for this call alone (never an existing file, nor one a
// link names), then is renamed over path; a link at path is replaced, not
// written through. Answers the error of the step that failed, and then the
// temporary file is gone and path as it was.
Error replace_file(const std::filesystem::path& path, const FillFile& fill, Replace how);
Error replace_file(const std::filesystem::path& path, std::string_view data, Replace how);

// Writes data as a new program at path: any file or link of that name is
// replaced, never written through; the program may run, and its bytes are on
// disk (flushed) before this answers. Answers the error of a failed step.
Error write_program(const std::filesystem::path& path, std::string_view data);

}  // namespace qm::platform
