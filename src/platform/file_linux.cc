#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/platform.h"

namespace qm::platform {

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept : fd_(other.fd_), size_at_open_(other.size_at_open_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_at_open_ = other.size_at_open_;
    other.fd_ = -1;
  }
  return *this;
}

Error File::open(const std::filesystem::path& path, Mode mode, Links links) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_at_open_ = 0;
  int flags = O_CLOEXEC;
  if (links == kNoFollow) flags |= O_NOFOLLOW;
  switch (mode) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, and a
    // device may never answer. It changes nothing for a regular file.
    case kRead: flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY; break;
    case kCreate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case kAppend: flags |= O_WRONLY | O_APPEND; break;
    case kCreateNew:
    case kCreatePrivate: flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  mode_t permissions = mode == kCreatePrivate ? 0600 : 0644;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, permissions);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return system_error(errno);
  if (mode == kRead) {
    // Judged by what was opened, not by a look before: the name may change hands.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      Error e = system_error(errno);
      ::close(fd);
      return e;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return not_regular_file();
    }
    size_at_open_ = static_cast<uint64_t>(st.st_size);
  }
  fd_ = fd;
  return Error();
}

bool is_nothing_there(const Error& e) { return e.os_error() == ENOENT || e.os_error() == ENOTDIR; }

Result<size_t> File::read(void* buf, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd_, buf, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return system_error(errno);
  return static_cast<size_t>(n);
}

Result<size_t> File::read_at(uint64_t offset, void* buf, size_t size) {
  ssize_t n;
  do {
    n = ::pread(fd_, buf, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return system_error(errno);
  return static_cast<size_t>(n);
}

Error File::write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return Error();
}

Error File::flush() {
  if (::fsync(fd_) != 0) return system_error(errno);
  return Error();
}

Error File::close() {
  if (fd_ < 0) return Error();
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return system_error(errno);
  return Error();
}

Result<uint64_t> File::link_count() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return system_error(errno);
  return static_cast<uint64_t>(st.st_nlink);
}

Error remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return system_error(errno);
  return Error();
}

bool name_taken(const Error& e) { return e.os_error() == EEXIST; }

Error write_program(const std::filesystem::path& path, std::string_view data) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_error(errno);
  // A new file, never one a link names; its mode is set below.
  File file;
  if (Error e = file.open(path, File::kCreatePrivate); !e.ok()) return e;
  if (Error e = file.write(data.data(), data.size()); !e.ok()) return e;
  // The umask may have taken bits the program needs; a crash after the
  // renames must find these bytes, not an empty file, at the launcher's path.
  if (::fchmod(file.fd_, 0755) != 0) return system_error(errno);
  if (::fsync(file.fd_) != 0) return system_error(errno);
  return file.close();
}

Result<FileLock::Outcome> FileLock::lock(const std::filesystem::path& path) {
  file_ = File();
  // A holder may delete the file as it ends (an uninstall does): a lock taken
  // on that deleted file keeps nobody out, so the file is opened again.
  for (int tries = 0; tries < 3; ++tries) {
    File file;
    do {
      file.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (file.fd_ < 0 && errno == EINTR);
    if (file.fd_ < 0) return system_error(errno);
    int rc;
    do {
      rc = ::flock(file.fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == EWOULDBLOCK) return kBusy;
      return system_error(errno);
    }
    struct stat held, named;
    if (::fstat(file.fd_, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      file_ = std::move(file);
      return kHeld;
    }
  }
  return kBusy;
}

}  // namespace qm::platform
