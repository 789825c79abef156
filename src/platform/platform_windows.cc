#include "platform/platform.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"
#include "platform/windows_text.h"

namespace qm::platform {

namespace {

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  std::optional<fs::path> out;
  // A folder the user has but not yet made is still where things belong
  // (the settings' save makes it): without the flag its absence would
  // send the settings to the working folder.
  if (SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &p) == S_OK && p && *p)
    out = fs::path(std::wstring(p));
  CoTaskMemFree(p);
  return out;
}

uint64_t unix_ms(FILETIME t) {
  // 100-nanosecond steps since 1601-01-01; 1970 is 11644473600 seconds later.
  uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  constexpr uint64_t kEpoch = 116444736000000000ULL;
  return ticks < kEpoch ? 0 : (ticks - kEpoch) / 10000;
}

std::optional<FileInfo> info_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION bhfi;
  if (!GetFileInformationByHandle(h, &bhfi)) return std::nullopt;
  FileInfo info;
  info.size = (static_cast<uint64_t>(bhfi.nFileSizeHigh) << 32) | bhfi.nFileSizeLow;
  info.is_directory = (bhfi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.modified_ms = unix_ms(bhfi.ftLastWriteTime);
  return info;
}

}  // namespace

Error last_error() { return system_error(static_cast<int>(GetLastError())); }

bool is_reparse_point(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<fs::path> roaming_app_data() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<fs::path> local_app_data() { return known_folder(FOLDERID_LocalAppData); }

fs::path temp_dir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
  return fs::path(std::wstring(buf, n));
}

Result<fs::path> executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return last_error();
    // A full buffer may hold a cut-off path: try a larger one.
    if (n < buf.size()) return fs::path(buf.substr(0, n));
    if (buf.size() >= 32768) return system_error(ERROR_INSUFFICIENT_BUFFER);
    buf.resize(buf.size() * 2);
  }
}

Error system_error(int os_error) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(os_error),
                           MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (n == 0)  // no English text installed: the user's language
    n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(os_error), 0, reinterpret_cast<LPWSTR>(&text),
                       0, nullptr);
  std::string description = n ? narrow(std::wstring_view(text, n)) : "";
  LocalFree(text);
  // The system's texts end in ".\r\n"; the bridge's end in neither.
  while (!description.empty() && (description.back() == '\n' || description.back() == '\r' ||
                                  description.back() == ' ' || description.back() == '.'))
    description.pop_back();
  if (description.empty()) description = "Unknown error " + std::to_string(os_error);
  return Error::system(os_error, description);
}

Error system_error(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return system_error(ec.value());
  // The C runtime's numbers, which the standard library sets on Windows too.
  if (ec.category() == std::generic_category())
    return Error::system(ec.value(), std::strerror(ec.value()));
  return Error::coded(ec.message());
}

std::optional<std::string> env(const char* name) {
  std::wstring wname = wide(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  // Unpaired surrogates have no UTF-8 spelling.
  if (!value.empty() && WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(),
                                            static_cast<int>(value.size()), nullptr, 0, nullptr,
                                            nullptr) == 0)
    return std::nullopt;
  return narrow(value);
}

std::optional<FileInfo> file_info(const fs::path& path) {
  // The attributes alone cost no open: a check asks for every file.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FileInfo info;
    info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.modified_ms = unix_ms(data.ftLastWriteTime);
    return info;
  }
  // Those are a link's own; opening follows it, as stat does.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileInfo> info = info_of_handle(h);
  CloseHandle(h);
  return info;
}

std::optional<FileInfo> file_info_native(const std::string& path) {
  return file_info(utf8_path(path));
}

std::optional<FileInfo> FolderLookup::info(const std::string& path) {
  return file_info_native(path);
}

std::optional<uint64_t> free_space(const fs::path& start) {
  fs::path p = start;
  for (;;) {
    ULARGE_INTEGER available;
    if (!p.empty() && GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) {
      if (!GetDiskFreeSpaceExW(p.c_str(), &available, nullptr, nullptr)) return std::nullopt;
      return available.QuadPart;
    }
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    p = parent;
  }
}

unsigned usable_cores() {
  // The affinity mask, not the machine: a run held to two cores gets two.
  DWORD_PTR mine = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) && mine != 0) {
    unsigned n = 0;
    for (; mine; mine &= mine - 1) ++n;
    return n;
  }
  DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return all > 0 ? static_cast<unsigned>(all) : 1;
}

Error folder_writable(const fs::path& start) {
  fs::path p = start;
  DWORD attrs;
  for (;;) {
    attrs = p.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) break;
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return Error();
    p = parent;
  }
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return system_error(ERROR_DIRECTORY);
  // A folder's read-only mark means nothing to Windows, and its rights are
  // judged by the write itself; a read-only volume is known beforehand.
  wchar_t root[MAX_PATH + 1];
  DWORD flags = 0;
  if (GetVolumePathNameW(p.c_str(), root, MAX_PATH + 1) &&
      GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      (flags & FILE_READ_ONLY_VOLUME))
    return system_error(ERROR_WRITE_PROTECT);
  return Error();
}

// Flushing a whole volume takes a handle to it, which only an administrator
// may open. Each file is flushed before it is renamed into place instead
// (rename_over), so there is nothing left to do here.
// Each file is flushed as it is moved into place (rename_over).
Error Volume::open(const fs::path&) { return Error(); }
Error Volume::flush() const { return Error(); }

bool is_disk_full(const Error& error) {
  return error.os_error() == ERROR_DISK_FULL || error.os_error() == ERROR_HANDLE_DISK_FULL;
}

// Another program holds the file open without sharing it, or has it mapped
// (a running program's own file).
bool is_held_by_program(const Error& error) {
  return error.os_error() == ERROR_SHARING_VIOLATION || error.os_error() == ERROR_LOCK_VIOLATION ||
         error.os_error() == ERROR_USER_MAPPED_FILE;
}

Entry entry_at(const fs::path& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Entry::kNone;
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return Entry::kLink;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Entry::kFolder;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return Entry::kOther;
  return Entry::kFile;
}

Error rename_over(const fs::path& from, const fs::path& to) {
  // The file's bytes reach the disk before its new name does: no volume
  // flush follows on this system (Volume::flush), and a record may name the
  // file as soon as this answers. A folder cannot be opened so, and moves as
  // it is.
  HANDLE h = CreateFileW(from.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BOOL flushed = FlushFileBuffers(h);
    Error e = flushed ? Error() : last_error();
    CloseHandle(h);
    if (!e.ok()) return e;
  }
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_error();
  return Error();
}

Error copy_over(const fs::path& from, const fs::path& to) {
  // A link at to goes itself; CopyFileW then makes a new file, and replaces
  // a leftover one that could not be deleted.
  if (!DeleteFileW(to.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
      GetLastError() != ERROR_PATH_NOT_FOUND && is_reparse_point(to.native()))
    return last_error();
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return last_error();
  return Error();
}

void remove_tree(const fs::path& path) {
  // The standard library's walk here would go through a junction and empty
  // what it leads to. A stack of folders, not recursion: the depth is the
  // disk's to choose.
  struct Folder {
    std::wstring path;
    bool listed = false;
  };
  auto remove_entry = [](const std::wstring& p, DWORD attrs) {
    // Read-only files refuse deletion; a folder link goes as a folder does.
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(p.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(p.c_str());
    else DeleteFileW(p.c_str());
  };
  DWORD top = GetFileAttributesW(path.c_str());
  if (top == INVALID_FILE_ATTRIBUTES) return;
  if ((top & FILE_ATTRIBUTE_REPARSE_POINT) || !(top & FILE_ATTRIBUTE_DIRECTORY))
    return remove_entry(path.native(), top);
  std::vector<Folder> stack{{path.native()}};
  while (!stack.empty()) {
    if (stack.back().listed) {
      RemoveDirectoryW(stack.back().path.c_str());
      stack.pop_back();
      continue;
    }
    stack.back().listed = true;
    std::wstring folder = stack.back().path;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = folder + L"\\" + name;
      DWORD attrs = found.dwFileAttributes;
      if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        stack.push_back({child});
      else
        remove_entry(child, attrs);
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
}

Result<ModeChange> make_executable_inside(const fs::path& folder,
                                          const std::vector<std::string>& names) {
  // Windows has no mode to set: what remains is refusing a link on the way,
  // so that nothing outside the folder is started.
  if (names.empty()) return system_error(ERROR_FILE_NOT_FOUND);
  fs::path p = folder;
  for (size_t i = 0; i < names.size(); ++i) {
    p /= utf8_path(names[i]);
    Entry e = entry_at(p);
    if (e == Entry::kLink) return ModeChange::kLink;
    if (e == Entry::kNone)
      return system_error(i + 1 < names.size() ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    if (i + 1 < names.size() && e != Entry::kFolder) return system_error(ERROR_PATH_NOT_FOUND);
    if (i + 1 == names.size() && e != Entry::kFile) return system_error(ERROR_ACCESS_DENIED);
  }
  return ModeChange::kDone;
}

// The game is a Windows program: it needs Microsoft's runtime libraries.
bool needs_vc_runtime() { return true; }

bool running_program_replaceable() { return false; }
bool open_files_replaceable() { return false; }

AdapterQuery adapter_query() {
  return {{"powershell", {"-NoProfile", "-Command", "(Get-CimInstance Win32_VideoController).Name"}},
          /*lspci_format=*/false};
}

std::string folder_opener() { return "explorer"; }

}  // namespace qm::platform

namespace qm::platform {

namespace {
std::atomic<bool>* g_interrupt_flag = nullptr;
std::atomic<int> g_interrupts{0};

// Runs on a thread of its own that Windows starts for each Ctrl-C.
BOOL WINAPI on_console_event(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  if (g_interrupts.fetch_add(1) > 0) ExitProcess(130);
  if (g_interrupt_flag) g_interrupt_flag->store(true);
  return TRUE;
}
}  // namespace

void route_interrupts_to(std::atomic<bool>* flag) {
  g_interrupt_flag = flag;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

namespace {
bool is_console(DWORD which) {
  HANDLE h = GetStdHandle(which);
  DWORD mode;
  return h && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
         GetConsoleMode(h, &mode);
}
}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide_args = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide_args) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(wide_args[i]));
  LocalFree(wide_args);
  return out;
}

void prepare_terminal() {
  SetConsoleOutputCP(CP_UTF8);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (is_console(STD_OUTPUT_HANDLE) && GetConsoleMode(out, &mode))
    SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool stdout_is_terminal() {
  // A console too old for the codes gets plain lines, as a pipe does.
  DWORD mode;
  return is_console(STD_OUTPUT_HANDLE) &&
         GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
bool stdin_is_terminal() { return is_console(STD_INPUT_HANDLE); }

std::optional<int> terminal_width() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
  int width = info.srWindow.Right - info.srWindow.Left + 1;
  if (width <= 0) return std::nullopt;
  return width;
}

}  // namespace qm::platform
