#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "platform/fd.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The descriptors this process holds now.
std::set<int> open_fds() {
  std::set<int> fds;
  for (const auto& e : fs::directory_iterator("/proc/self/fd"))
    fds.insert(std::stoi(e.path().filename().string()));
  // The listing's own descriptor is closed by now.
  std::erase_if(fds, [](int fd) { return fcntl(fd, F_GETFD) < 0; });
  return fds;
}

std::string wait_for_text(const fs::path& file) {
  std::string text;
  for (int i = 0; i < 500 && (text.empty() || text.back() != '\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = read_file(file);
  }
  return text;
}

// Whatever the launcher holds open while it starts a program, the program gets
// standard input, output and error alone: a pipe of ours left in a detached
// game would keep a captured run from ever seeing its end.
TEST(DescriptorsTest, ProgramsInheritOnlyTheStandardThree) {
  test::TempDir tmp;
  write_file(tmp / "data", "x");
  fs::path trace = tmp / "listing";
  using Held = std::shared_ptr<void>;
  struct Case {
    const char* name;
    std::function<Held()> hold;
    bool ours;  // opened by the platform layer, which marks each close-on-exec
  } cases[] = {
      {"a file being read",
       [&] {
         auto f = std::make_shared<platform::File>();
         EXPECT_TRUE(f->open(tmp / "data", platform::File::kRead).ok());
         return f;
       },
       true},
      {"a lock",
       [&] {
         auto l = std::make_shared<platform::FileLock>();
         EXPECT_TRUE(l->lock(tmp / "lock").ok());
         return l;
       },
       true},
      {"a folder lookup",
       [&] {
         auto l = std::make_shared<platform::FolderLookup>();
         EXPECT_TRUE(l->info((tmp / "data").string()).has_value());
         return l;
       },
       true},
      {"a pipe",
       [] {
         auto p = std::make_shared<platform::Pipe>();
         *p = platform::make_pipe().take();
         return p;
       },
       true},
      {"a captured run on another thread",
       [] {
         size_t before = open_fds().size();
         auto t = std::make_shared<std::jthread>(
             [] { (void)platform::run_and_wait("sleep", {"0.5"}, /*capture=*/true); });
         for (int i = 0; i < 500 && open_fds().size() < before + 3; ++i)
           std::this_thread::sleep_for(std::chrono::milliseconds(1));
         return t;
       },
       true},
      {"a library's descriptor without the flag",
       [] {
         int ends[2];
         EXPECT_EQ(pipe(ends), 0);
         return Held(nullptr, [ends](void*) {
           close(ends[0]);
           close(ends[1]);
         });
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<int> before = open_fds();
    Held held = c.hold();
    std::set<int> added;
    for (int fd : open_fds())
      if (!before.count(fd)) added.insert(fd);
    EXPECT_FALSE(added.empty());
    if (c.ours)
      for (int fd : added) EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << fd;

    // 3 is the listing's own.
    auto waited = platform::run_and_wait("ls", {"/proc/self/fd"}, /*capture=*/true);
    ASSERT_TRUE(waited.ok()) << waited.error().text();
    EXPECT_EQ(waited->out, "0\n1\n2\n3\n");

    fs::remove(trace);
    EXPECT_TRUE(platform::spawn_detached("/bin/sh", {"-c", "exec ls /proc/self/fd > \"$0\"",
                                                     trace.string()})
                    .ok());
    EXPECT_EQ(wait_for_text(trace), "0\n1\n2\n3\n");
  }
}

// A start that fails at any step closes what it opened before the failure.
TEST(DescriptorsTest, FailedStartsCloseWhatTheyOpened) {
  test::TempDir tmp;
  fs::create_directory_symlink(tmp.path(), tmp / "link");
  write_file(tmp / "folder/file", "x");
  std::set<int> before = open_fds();
  struct Case {
    const char* name;
    std::function<std::string()> run;  // the error text
    std::string error;
  } cases[] = {
      {"a missing program, waited for",
       [] { return platform::run_and_wait("qm-no-such-program", {}, true).error().text(); },
       "No such file or directory (os error 2)"},
      {"a missing program, detached",
       [] { return platform::spawn_detached("qm-no-such-program", {}).text(); },
       "No such file or directory (os error 2)"},
      {"a missing working folder",
       [&] { return platform::spawn_detached("true", {}, tmp / "none").text(); },
       "No such file or directory (os error 2)"},
      {"a link inside the folder",
       [&] {
         auto r = platform::make_executable_inside(tmp.path(), {"link", "folder", "file"});
         return r.ok() && *r == platform::ModeChange::kLink ? std::string("link")
                                                             : r.error().text();
       },
       "link"},
      {"a missing file inside the folder",
       [&] {
         return platform::make_executable_inside(tmp.path(), {"folder", "none"}).error().text();
       },
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(), c.error) << c.name;
    EXPECT_EQ(open_fds(), before) << c.name;
  }
}

// With descriptors running out part way, the pipes made before the failing
// one are closed again.
TEST(DescriptorsTest, RunningOutOfDescriptorsLeaksNone) {
  std::set<int> before = open_fds();
  std::vector<int> free_fds;
  for (int fd = 0; free_fds.size() < 7; ++fd)
    if (!before.count(fd)) free_fds.push_back(fd);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The report pipe, the output pipe, the error pipe, then /dev/null (which
  // the program can do without).
  for (int pipes_allowed = 0; pipes_allowed <= 3; ++pipes_allowed) {
    SCOPED_TRACE(pipes_allowed);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(free_fds[static_cast<size_t>(pipes_allowed) * 2]);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    auto r = platform::run_and_wait("/bin/echo", {"hi"}, /*capture=*/true);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    if (pipes_allowed < 3) {
      EXPECT_EQ(r.error().text(), "Too many open files (os error 24)");
    } else {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(r->out, "hi\n");
    }
    EXPECT_EQ(open_fds(), before);
  }
}

}  // namespace
}  // namespace qm
