#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace qm::platform {

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

std::optional<std::string> File::open(const std::filesystem::path& path, Mode mode) {
  if (fd_ >= 0) ::close(fd_);
  int flags = O_CLOEXEC;
  switch (mode) {
    case kRead: flags |= O_RDONLY; break;
    case kCreate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case kAppend: flags |= O_WRONLY | O_APPEND; break;
  }
  do {
    fd_ = ::open(path.c_str(), flags, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return error_text(errno);
  return std::nullopt;
}

size_t File::read(void* buf, size_t size, std::string* error) {
  ssize_t n;
  do {
    n = ::read(fd_, buf, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (error) *error = error_text(errno);
    return 0;
  }
  return static_cast<size_t>(n);
}

std::optional<std::string> File::write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_text(errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> File::close() {
  if (fd_ < 0) return std::nullopt;
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return error_text(errno);
  return std::nullopt;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::Outcome FileLock::lock(const std::filesystem::path& path, std::string* error) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A holder may delete the file as it ends (an uninstall does): a lock taken
  // on that deleted file keeps nobody out, so the file is opened again.
  for (int tries = 0; tries < 3; ++tries) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (error) *error = error_text(errno);
      return kFailed;
    }
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK) return kBusy;
      if (error) *error = error_text(e);
      return kFailed;
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = fd;
      return kHeld;
    }
    ::close(fd);
  }
  return kBusy;
}

}  // namespace qm::platform
