// Holds each read of one regular file until the test lets it go, by fanotify
// permission events: content that arrives when the test says, as a FIFO's
// would, from a file the launcher reads like any other. Needs root.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <filesystem>

namespace qm::test {

class ReadGate {
 public:
  explicit ReadGate(const std::filesystem::path& file) {
    fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0 &&
        fanotify_mark(fd_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ReadGate() {
    allow();
    if (fd_ >= 0) ::close(fd_);  // reads still waiting go ahead
  }
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;

  // False without the right to watch files (not root): the test is skipped.
  bool works() const { return fd_ >= 0; }

  // Waits until a read of the file stands held; false when none came within
  // a minute (the code under test never read it).
  bool held() {
    if (held_ >= 0) return true;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return false;
    fanotify_event_metadata event{};
    if (::read(fd_, &event, sizeof event) < static_cast<ssize_t>(sizeof event)) return false;
    held_ = event.fd;
    return held_ >= 0;
  }
  // Lets the held read go on.
  void allow() {
    if (held_ < 0) return;
    fanotify_response answer{held_, FAN_ALLOW};
    (void)!::write(fd_, &answer, sizeof answer);
    ::close(held_);
    held_ = -1;
  }

 private:
  int fd_ = -1;
  int held_ = -1;
};

}  // namespace qm::test
