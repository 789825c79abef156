#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/platform.h"

namespace qm::platform {

namespace {

Error copy_new_file(const fs::path& from, const fs::path& to) {
  Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return system_error(errno);
  struct stat st;
  if (fstat(in.get(), &st) != 0) return system_error(errno);
  // Never written through a link, never an existing file with its own rights.
  Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return system_error(errno);
  auto fail = [&](int error) {
    out.reset();
    unlink(to.c_str());
    return system_error(error);
  };
  char buf[65536];
  for (;;) {
    ssize_t n = read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(errno);
      done += w;
    }
  }
  if (fchmod(out.get(), st.st_mode & 07777) != 0) return fail(errno);
  if (fsync(out.get()) != 0) return fail(errno);
  if (close(out.release()) != 0 && errno != EINTR) return fail(errno);
  return Error();
}

}  // namespace

Error link_or_copy(const fs::path& from, const fs::path& to) {
  if (unlink(to.c_str()) != 0 && errno != ENOENT) return system_error(errno);
  // FAT volumes, a file of another owner under protected links, a full link
  // count: each refuses the link but takes a copy.
  if (link(from.c_str(), to.c_str()) == 0) return Error();
  return copy_new_file(from, to);
}

}  // namespace qm::platform
