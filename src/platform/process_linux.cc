// Starting programs: by execve alone, with nothing of ours but standard
// input, output and error open in them.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "platform/fd.h"
#include "platform/platform.h"

extern char** environ;

namespace qm::platform {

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
  // Ours are all opened close-on-exec; this also holds back what a library
  // opened without the flag. An older kernel refuses it: then the flags alone.
  (void)close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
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

// Puts fd at target for the program to keep: dup2's copy is not closed on
// exec, but a descriptor that already is the target must lose its flag itself.
void inherit_as(int fd, int target) {
  if (fd == target) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, target);
  }
}

// What the child wrote to the report pipe: the error number of a failed
// start, or nothing once it has started.
std::optional<int> start_failure(Fd& report) {
  int error = 0;
  ssize_t n;
  while ((n = read(report.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  report.reset();
  if (n == static_cast<ssize_t>(sizeof error)) return error;
  return std::nullopt;
}

pid_t wait_for(pid_t child, int* status) {
  pid_t w;
  while ((w = waitpid(child, status, 0)) < 0 && errno == EINTR) {
  }
  return w;
}

// Reads both pipes to their ends at once: a child blocked on a full one
// would never close the other.
void drain(Fd& out, Fd& err, Finished& fin) {
  pollfd fds[2] = {{static_cast<int>(out.get()), POLLIN, 0}, {static_cast<int>(err.get()), POLLIN, 0}};
  Fd* owners[2] = {&out, &err};
  std::string* sinks[2] = {&fin.out, &fin.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        owners[i]->reset();
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

Error spawn_detached(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& working_dir) {
  Result<Pipe> report = make_pipe();
  if (!report.ok()) return report.error();
  std::string prog = program.string();
  std::string dir = working_dir.string();
  auto argv = argv_of(prog, args);
  auto candidates = candidates_of(prog);
  // A double fork hands the grandchild to init, so nobody needs to reap it.
  pid_t child = fork();
  if (child < 0) return system_error(errno);
  if (child == 0) {
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) report_and_exit(report->write.get(), errno);
    if (grandchild > 0) _exit(0);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    child_exec(report->write.get(), candidates, argv.data(), dir.empty() ? nullptr : dir.c_str());
  }
  report->write.reset();
  int status = 0;
  wait_for(child, &status);
  if (std::optional<int> failed = start_failure(report->read)) return system_error(*failed);
  return Error();
}

Result<Finished> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                              bool capture) {
  Result<Pipe> report = make_pipe();
  if (!report.ok()) return report.error();
  Pipe out, err;
  if (capture) {
    Result<Pipe> o = make_pipe();
    if (!o.ok()) return o.error();
    Result<Pipe> e = make_pipe();
    if (!e.ok()) return e.error();
    out = o.take();
    err = e.take();
  }
  // Opened before the fork: the child of a threaded process may not allocate.
  Fd devnull(open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto argv = argv_of(program, args);
  auto candidates = candidates_of(program);
  pid_t child = fork();
  if (child < 0) return system_error(errno);
  if (child == 0) {
    if (devnull.valid()) inherit_as(devnull.get(), 0);
    if (capture) {
      inherit_as(out.write.get(), 1);
      inherit_as(err.write.get(), 2);
    }
    child_exec(report->write.get(), candidates, argv.data(), nullptr);
  }
  report->write.reset();
  devnull.reset();
  Finished fin;
  if (capture) {
    out.write.reset();
    err.write.reset();
    drain(out.read, err.read, fin);
  }
  int status = 0;
  pid_t w = wait_for(child, &status);
  int wait_error = errno;
  if (std::optional<int> failed = start_failure(report->read)) return system_error(*failed);
  if (w < 0) return system_error(wait_error);
  fin.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return fin;
}

}  // namespace qm::platform
