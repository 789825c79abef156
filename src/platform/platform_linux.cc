#include "platform/platform.h"

#include <errno.h>
#include <sched.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"
#include "platform/stat_linux.h"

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

unsigned usable_cores() {
  // The affinity mask, not the machine: a run held to two cores gets two.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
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

std::optional<FileInfo> FolderLookup::info(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
    return file_info_native(path);
  std::string_view folder(path.data(), slash);
  if (folder != folder_) {
    folder_.assign(folder);
    // Follows links as stat does; needs no right to read the folder.
    int fd = open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    missing_ = fd < 0 && (errno == ENOENT || errno == ENOTDIR);
    fd_.reset(fd);
  }
  // Nothing is in a folder that is not there; any other refusal is stat's to judge.
  if (missing_) return std::nullopt;
  if (!fd_.valid()) return file_info_native(path);
  struct stat st;
  if (fstatat(fd_.get(), path.c_str() + slash + 1, &st, 0) != 0) return std::nullopt;
  return info_from_stat(st);
}

namespace {

// The path itself or its nearest ancestor that exists, with its status.
std::optional<fs::path> nearest_existing(const fs::path& start, struct stat* st) {
  for (fs::path p = start;;) {
    if (!p.empty() && stat(p.c_str(), st) == 0) return p;
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    p = parent;
  }
}

}  // namespace

std::optional<uint64_t> free_space(const fs::path& start) {
  struct stat st;
  std::optional<fs::path> p = nearest_existing(start, &st);
  struct statvfs vfs;
  if (!p || statvfs(p->c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

Error folder_writable(const fs::path& start) {
  struct stat st;
  std::optional<fs::path> p = nearest_existing(start, &st);
  if (!p) return Error();
  if (!S_ISDIR(st.st_mode)) return system_error(ENOTDIR);
  if (access(p->c_str(), W_OK | X_OK) != 0) return system_error(errno);
  return Error();
}

Error Volume::open(const fs::path& folder) {
  dir_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_.valid()) return system_error(errno);
  return Error();
}

Error Volume::flush() const {
  if (syncfs(static_cast<int>(dir_.get())) != 0) return system_error(errno);
  return Error();
}

bool is_disk_full(const Error& error) {
  return error.os_error() == ENOSPC || error.os_error() == EDQUOT;
}

// A running program's file refuses writes; a mount point refuses to go.
bool is_held_by_program(const Error& error) {
  return error.os_error() == ETXTBSY || error.os_error() == EBUSY;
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
  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(errno);
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    int next = openat(dir.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return refuse(dir.get(), names[i], errno);
    dir.reset(next);
  }
  Fd file(openat(dir.get(), names.back().c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return refuse(dir.get(), names.back(), errno);
  struct stat st;
  if (fstat(file.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EACCES);  // what starting it would answer
  // Execute wherever read is allowed, as a fresh download needs.
  mode_t wanted = (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2);
  if (wanted != (st.st_mode & 07777) && fchmod(file.get(), wanted) != 0) return fail(errno);
  return ModeChange::kDone;
}

// The game runs natively here, without the Windows runtime libraries.
bool needs_vc_runtime() { return false; }

bool running_program_replaceable() { return true; }
bool open_files_replaceable() { return true; }

Entry entry_at(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Entry::kNone;
  if (S_ISLNK(st.st_mode)) return Entry::kLink;
  if (S_ISDIR(st.st_mode)) return Entry::kFolder;
  if (S_ISREG(st.st_mode)) return Entry::kFile;
  return Entry::kOther;
}

Error rename_over(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return system_error(errno);
  return Error();
}

Error copy_over(const fs::path& from, const fs::path& to) {
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) return system_error(errno);
  std::error_code ec;
  fs::copy_file(from, to, ec);
  if (ec) return system_error(ec);
  return Error();
}

void remove_tree(const fs::path& path) {
  // The standard library's walk here never follows a symbolic link.
  std::error_code ec;
  fs::remove_all(path, ec);
}

AdapterQuery adapter_query() { return {{"lspci", {"-mm"}}, /*lspci_format=*/true}; }

std::string folder_opener() { return "xdg-open"; }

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

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void prepare_terminal() {}

bool stdout_is_terminal() { return isatty(1) == 1; }
bool stdin_is_terminal() { return isatty(0) == 1; }

std::optional<int> terminal_width() {
  winsize ws{};
  if (ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return ws.ws_col;
}

}  // namespace qm::platform
