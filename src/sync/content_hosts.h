// Where a job's contents come from: the player's base address first, then the
// channel's mirrors. A host that fails is set aside for the rest of the job.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace qm {

class ContentHosts {
 public:
  // Mirrors the base already names, or named twice, count once.
  ContentHosts(const std::string& base, const std::vector<std::string>& mirrors);

  // The first host still standing; its transfers start there.
  size_t current() const;
  const std::string& base(size_t host) const { return bases_[host]; }
  // "scheme://host[:port]" of the current host.
  std::string serving() const;
  // Sets the host aside unless it is the last one standing, which then keeps
  // the ordinary retries. True when the host is aside after the call.
  bool set_aside(size_t host);

 private:
  std::vector<std::string> bases_;
  mutable std::mutex lock_;
  std::vector<bool> aside_;  // guarded by lock_
  size_t standing_;          // guarded by lock_
};

}  // namespace qm
