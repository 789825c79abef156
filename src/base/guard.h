// What escapes a thread's work is a fault of ours, never a reason to end the
// process: each kind of thread answers it as an "internal" error instead, in
// one place.
#pragma once

#include "base/error.h"

namespace qm {

// "internal|WHAT" for the exception being handled; only inside a catch.
Error escaped_error();

// Runs work and answers what it answers (an Error or a Result), or what
// escaped it as escaped_error().
template <class Work>
auto guarded(Work&& work) noexcept -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    return escaped_error();
  }
}

}  // namespace qm
