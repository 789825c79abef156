/*
 * Orders the content hosts, base first and then each distinct mirror, and tracks under one lock
 * which are set aside. set_aside refuses the last host standing, so current(), the first host not
 * set aside, always finds one.
 */
#include "sync/content_hosts.h"

#include <algorithm>

#include "remote/urls.h"

namespace qm {

ContentHosts::ContentHosts(const std::string& base, const std::vector<std::string>& mirrors) {
  bases_.push_back(base);
  for (const std::string& m : mirrors)
    if (std::find(bases_.begin(), bases_.end(), m) == bases_.end()) bases_.push_back(m);
  aside_.assign(bases_.size(), false);
  standing_ = bases_.size();
}

size_t ContentHosts::current() const {
  std::lock_guard<std::mutex> hold(lock_);
  // With aside {true, false, true}, the first false is at 1, so host 1 serves.
  return static_cast<size_t>(std::find(aside_.begin(), aside_.end(), false) - aside_.begin());
}

std::string ContentHosts::serving() const { return server_name(bases_[current()]); }

bool ContentHosts::set_aside(size_t host) {
  std::lock_guard<std::mutex> hold(lock_);
  if (aside_[host]) return true;
  if (standing_ == 1) return false;
  aside_[host] = true;
  --standing_;
  return true;
}

}  // namespace qm
