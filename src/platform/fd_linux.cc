#include "platform/fd.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace qm::platform {

void Fd::reset(Native fd) {
  // Linux frees the descriptor even when close reports EINTR: never retried.
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
  fd_ = fd;
}

Result<Pipe> make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return system_error(errno);
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

}  // namespace qm::platform
