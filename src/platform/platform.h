// The one seam between the launcher and the operating system. Everything that
// needs a system call goes through here, so that a port only replaces the
// implementation file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "platform/fd.h"

namespace qm::platform {

namespace fs = std::filesystem;

// Where the player's roaming settings live; nothing when it cannot be determined.
std::optional<fs::path> roaming_app_data();
// Where per-user program data lives; nothing when it cannot be determined.
std::optional<fs::path> local_app_data();
// The user's folder for temporary files.
fs::path temp_dir();
// Full path of the running program's own file.
Result<fs::path> executable_path();

// The failure of error number os_error, with the system's description.
Error system_error(int os_error);
Error system_error(const std::error_code& ec);

// An environment variable, when set and valid UTF-8.
std::optional<std::string> env(const char* name);

// How many processors this process may run on (at least 1).
unsigned usable_cores();

// Last-write time in whole milliseconds since 1970 (0 before it), and the
// length, of the file a path names, following links.
struct FileInfo {
  uint64_t size = 0;
  uint64_t modified_ms = 0;
  bool is_directory = false;
};
std::optional<FileInfo> file_info(const fs::path& path);
// The same for a path already in the system's spelling: a check of 100,000
// files need not build a path object for each.
std::optional<FileInfo> file_info_native(const std::string& path);

// The same, for many files of few folders: the folder of the previous file
// stays open and the next file of that folder is found by its name alone, so
// a check of 100,000 files walks each folder's path once, not each file's.
class FolderLookup {
 public:
  std::optional<FileInfo> info(const std::string& path);

 private:
  std::string folder_;  // the folder held open, or found missing; empty before the first
  Fd fd_;
  bool missing_ = false;  // the folder is not there
};

// What stands at a path, the path's last name not followed. A link is any
// symbolic link, and on Windows any reparse point (a junction, a mount
// point): the standard library's symlink_status sees none of those there.
enum class Entry { kNone, kFile, kFolder, kLink, kOther };
Entry entry_at(const fs::path& path);

// Renames from over to, replacing a file there; on Windows the move has
// reached the disk when this answers. A file held open (a running game's
// program) fails with the system's error.
Error rename_over(const fs::path& from, const fs::path& to);
// Copies the file from as to, a new file: whatever stood at to goes first (a
// link, not what it names), and a leftover file there is never in the way.
Error copy_over(const fs::path& from, const fs::path& to);

// Deletes path and, when it is a folder, everything in it, as far as it can;
// a link anywhere in it (a junction on Windows too) goes itself, never what
// it leads to.
void remove_tree(const fs::path& path);

// Bytes the calling user may still write on the volume of the nearest existing
// ancestor of path; nothing when that cannot be determined.
std::optional<uint64_t> free_space(const fs::path& path);
// Why a folder could not be made or written at path, judged by the nearest
// existing ancestor (no folder, no write access, a read-only volume); no
// error when it looks writable.
Error folder_writable(const fs::path& path);

// The volume that holds a folder, whose flush writes everything of it to the
// disk (syncfs), so that a file named by a record outlives a power cut. Opened
// before the writes it must cover: a failure to write back any of them is then
// answered by the next flush, even when the system met it before that began.
class Volume {
 public:
  Error open(const fs::path& folder);
  // Answers the system's error. Not to be called from two threads at once.
  Error flush() const;

 private:
  Fd dir_;
};

// What a failed write or rename tells of its cause: the volume (or the
// user's quota on it) is full; another program holds the file.
bool is_disk_full(const Error& error);
bool is_held_by_program(const Error& error);

// Programs are started by execve alone, never through a shell: a file that is
// not a program fails with the system's "Exec format error". A program name
// with a "/" is that file; a bare name is looked up on PATH. A program gets
// standard input, output and error, and no other descriptor of ours.

// Starts a program without waiting for it; no zombie is left behind. An empty
// working folder keeps ours. Answers the error of a failed start.
Error spawn_detached(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& working_dir = {});

// Runs a program to its end, without a console window.
struct Finished {
  int exit_code = -1;
  std::string out;  // captured standard output (when asked for)
  std::string err;  // captured standard error (when asked for)
};
// Answers the outcome, or the error of a failed start or wait.
Result<Finished> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                       bool capture);

// Lets the file at folder/names[0]/names[1]/... run as a program (a fresh
// download cannot yet) without following a link below folder: kLink when one
// of the names is a link, and then no mode changes anywhere; the system's
// error on any other failure.
enum class ModeChange { kDone, kLink };
Result<ModeChange> make_executable_inside(const fs::path& folder,
                                          const std::vector<std::string>& names);

// Gives the file at from a second name, to, replacing any file there: a hard
// link, or where the volume refuses one, a copy with the same mode that has
// reached the disk. Answers the error of the copy when both fail.
Error link_or_copy(const fs::path& from, const fs::path& to);

// Whether a rename may replace the file of a running program. Windows lets
// that file be renamed away, never replaced or deleted.
bool running_program_replaceable();
// Whether a rename may replace a file this program holds open.
bool open_files_replaceable();

// Whether a game started here needs the Visual C++ runtime installed first.
bool needs_vc_runtime();

// A program and its arguments.
struct Command {
  std::string program;
  std::vector<std::string> args;
};
// The query that prints the machine's graphics adapters: one name per line
// on Windows, lspci's machine-readable lines (lspci_format) on Linux.
struct AdapterQuery {
  Command command;
  bool lspci_format = false;
};
AdapterQuery adapter_query();
// The program that opens a folder, given as its only argument, in the
// system's file browser.
std::string folder_opener();

}  // namespace qm::platform

namespace qm::platform {

// The first SIGINT or SIGTERM stores true into *flag; a second one ends the
// process at once. The flag must outlive the process.
void route_interrupts_to(std::atomic<bool>* flag);

// The program's arguments in UTF-8, its own name first: Windows hands main
// them in the system's code page, which cannot spell every folder name.
std::vector<std::string> utf8_arguments(int argc, char** argv);
// Readies standard output for a terminal program: on Windows, UTF-8 text
// and the terminal codes the progress bar draws with. Nothing elsewhere.
void prepare_terminal();

// Whether standard output is a terminal that takes the carriage return and
// the erase-line code (on Windows, once prepare_terminal made it so).
bool stdout_is_terminal();
// Whether standard input is a terminal: someone there can answer a question.
bool stdin_is_terminal();
// Columns of the terminal on standard output; nothing when unknown.
std::optional<int> terminal_width();

}  // namespace qm::platform
