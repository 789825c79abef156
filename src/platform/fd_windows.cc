#include "platform/fd.h"

#include "platform/windows_text.h"

namespace qm::platform {

void Fd::reset(Native fd) {
  if (fd_ >= 0) CloseHandle(handle_of(fd_));
  fd_ = fd;
}

Result<Pipe> make_pipe() {
  // Not inheritable: a program started later gets only what it is handed.
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return last_error();
  return Pipe{Fd(native_of(read_end)), Fd(native_of(write_end))};
}

}  // namespace qm::platform
