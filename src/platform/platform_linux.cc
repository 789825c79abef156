#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "base/utf8.h"
#include "platform/stat_linux.h"

extern char** environ;

namespace qm::platform {

namespace {

// XDG rule: only an absolute value counts.
std::optional<fs::path> xdg_dir(const char* var, const char* home_suffix) {
  if (auto v = env(var); v && !v->empty() && (*v)[0] == '/') return fs::path(*v);
  if (auto home = env("HOME"); home && !home->empty() && (*home)[0] == '/')
    return fs::path(*home) / home_suffix;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> roaming_app_data() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> local_app_data() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

fs::path temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

Result<fs::path> executable_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return system_error(errno);
  return fs::path(std::string(buf, static_cast<size_t>(n)));
}

Error system_error(int os_error) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  return Error::system(os_error, strerror_r(os_error, buf, sizeof buf));
}

Error system_error(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return system_error(ec.value());
  // No error number of the system: its message stands alone.
  return Error::coded(ec.message());
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<FileInfo> file_info(const fs::path& path) { return file_info_native(path.native()); }

std::optional<FileInfo> file_info_native(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return info_from_stat(st);
}

FolderLookup::~FolderLookup() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileInfo> FolderLookup::info(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
    return file_info_native(path);
  std::string_view folder(path.data(), slash);
  if (folder != folder_) {
    if (fd_ >= 0) ::close(fd_);
    folder_.assign(folder);
    // Follows links as stat does; needs no right to read the folder.
    fd_ = open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    missing_ = fd_ < 0 && (errno == ENOENT || errno == ENOTDIR);
  }
  // Nothing is in a folder that is not there; any other refusal is stat's to judge.
  if (missing_) return std::nullopt;
  if (fd_ < 0) return file_info_native(path);
  struct stat st;
  if (fstatat(fd_, path.c_str() + slash + 1, &st, 0) != 0) return std::nullopt;
  return info_from_stat(st);
}

std::optional<uint64_t> free_space(const fs::path& start) {
  fs::path p = start;
  for (;;) {
    struct stat st;
    if (!p.empty() && stat(p.c_str(), &st) == 0) {
      struct statvfs vfs;
      if (statvfs(p.c_str(), &vfs) != 0) return std::nullopt;
      return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    }
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    p = parent;
  }
}

namespace {

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The files to try for a program, built before the fork (the child of a
// threaded process must not allocate): a name with a "/" is the file itself,
// a bare name is looked up on PATH.
std::vector<std::string> candidates_of(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  std::vector<std::string> out;
  std::string path = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    out.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

[[noreturn]] void report_and_exit(int report_fd, int error) {
  (void)!write(report_fd, &error, sizeof error);
  _exit(127);
}

// Starts the first candidate that exists, by execve alone: a file the kernel
// cannot start (no "#!" line, not a program) is an error, never handed to a
// shell to guess at. A failure reaches the parent through a close-on-exec pipe.
[[noreturn]] void child_exec(int report_fd, const std::vector<std::string>& candidates,
                             char* const* argv, const char* dir) {
  if (dir && chdir(dir) != 0) report_and_exit(report_fd, errno);
  int error = ENOENT;
  bool denied = false;
  for (const auto& file : candidates) {
    execve(file.c_str(), argv, environ);
    error = errno;
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
               error != ETIMEDOUT) {
      break;
    }
  }
  report_and_exit(report_fd, denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error);
}

}  // namespace

Error spawn_detached(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& working_dir) {
  // A double fork hands the grandchild to init, so nobody needs to reap it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return system_error(errno);
  std::string prog = program.string();
  std::string dir = working_dir.string();
  auto argv = argv_of(prog, args);
  auto candidates = candidates_of(prog);
  pid_t child = fork();
  if (child < 0) {
    int e = errno;
    close(report[0]);
    close(report[1]);
    return system_error(e);
  }
  if (child == 0) {
    close(report[0]);
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) report_and_exit(report[1], errno);
    if (grandchild > 0) _exit(0);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    child_exec(report[1], candidates, argv.data(), dir.empty() ? nullptr : dir.c_str());
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return system_error(err);
  return Error();
}

Result<Finished> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                              bool capture) {
  int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2];
  if (pipe2(report, O_CLOEXEC) != 0 || (capture && (pipe(out) != 0 || pipe(err) != 0)))
    return system_error(errno);
  auto argv = argv_of(program, args);
  auto candidates = candidates_of(program);
  pid_t child = fork();
  if (child < 0) return system_error(errno);
  if (child == 0) {
    close(report[0]);
    if (capture) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(out[1]);
      close(err[0]);
      close(err[1]);
    }
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    child_exec(report[1], candidates, argv.data(), nullptr);
  }
  close(report[1]);
  Finished fin;
  if (capture) {
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&fin.out, &fin.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
  }
  int status = 0;
  pid_t w;
  while ((w = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  int exec_err = 0;
  ssize_t n;
  while ((n = read(report[0], &exec_err, sizeof exec_err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof exec_err)) return system_error(exec_err);
  if (w < 0) return system_error(errno);
  fin.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return fin;
}

Result<ModeChange> make_executable_inside(const fs::path& folder,
                                          const std::vector<std::string>& names) {
  auto fail = [](int e) { return Result<ModeChange>(system_error(e)); };
  // An open that does not follow fails on a link with ELOOP or ENOTDIR, as
  // it does on other things: the name itself tells which.
  auto refuse = [&](int at, const std::string& name, int e) {
    struct stat st;
    if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return Result<ModeChange>(ModeChange::kLink);
    return fail(e);
  };
  if (names.empty()) return fail(ENOENT);
  // The folder itself may be a link (the player chose it); below it each name
  // is opened without following, so a swapped-in link cannot redirect the walk.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(errno);
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    int next = openat(dir, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      Result<ModeChange> r = refuse(dir, names[i], errno);
      close(dir);
      return r;
    }
    close(dir);
    dir = next;
  }
  int fd =
      openat(dir, names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    Result<ModeChange> r = refuse(dir, names.back(), errno);
    close(dir);
    return r;
  }
  close(dir);
  struct stat st;
  Result<ModeChange> result = ModeChange::kDone;
  if (fstat(fd, &st) != 0) {
    result = fail(errno);
  } else if (!S_ISREG(st.st_mode)) {
    result = fail(EACCES);  // what starting it would answer
  } else {
    // Execute wherever read is allowed, as a fresh download needs.
    mode_t wanted = (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2);
    if (wanted != (st.st_mode & 07777) && fchmod(fd, wanted) != 0) result = fail(errno);
  }
  close(fd);
  return result;
}

// The game runs natively here, without the Windows runtime libraries.
bool needs_vc_runtime() { return false; }

}  // namespace qm::platform

namespace qm::platform {

namespace {
std::atomic<bool>* g_interrupt_flag = nullptr;
std::atomic<int> g_interrupts{0};

void on_interrupt(int) {
  if (g_interrupts.fetch_add(1) > 0) _exit(130);
  if (g_interrupt_flag) g_interrupt_flag->store(true);
}
}  // namespace

void route_interrupts_to(std::atomic<bool>* flag) {
  g_interrupt_flag = flag;
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool stdout_is_terminal() { return isatty(1) == 1; }
bool stdin_is_terminal() { return isatty(0) == 1; }

std::optional<int> terminal_width() {
  winsize ws{};
  if (ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return ws.ws_col;
}

}  // namespace qm::platform
