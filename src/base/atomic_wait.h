// Waiting for an atomic to change. The Windows build's C++ library (GCC 12,
// mingw-w64) has no futex beneath std::atomic::wait, and its fallback can
// miss a notify and sleep for good; there a waiter looks again instead.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace qm {

template <class T>
void wait_while_equal(const std::atomic<T>& value, T old, std::memory_order order) {
#ifdef _WIN32
  for (int looks = 0; value.load(order) == old; ++looks) {
    if (looks < 64) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
#else
  value.wait(old, order);
#endif
}

}  // namespace qm
