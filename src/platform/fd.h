// A file descriptor (a handle on Windows) with one owner: closed when the owner is dropped, so no
// early return can leak one into the next program started.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace qm::platform {

// A descriptor on Linux, a HANDLE on Windows; negative for none (Windows
// gives no real handle a negative value).
using Native = intptr_t;

class Fd {
 public:
  Fd() = default;
  explicit Fd(Native fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  Native get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor held, if any, and holds fd instead.
  void reset(Native fd = -1);
  // Hands the descriptor over without closing it.
  Native release() {
    Native fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  Native fd_ = -1;
};

// Both ends of a new pipe, closed on exec like every descriptor opened here.
struct Pipe {
  Fd read;
  Fd write;
};
Result<Pipe> make_pipe();

}  // namespace qm::platform
