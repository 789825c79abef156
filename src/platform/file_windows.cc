#include "platform/file.h"

#include <algorithm>
#include <utility>

#include "platform/windows_text.h"

namespace qm::platform {

namespace {

// Others may read, write, rename and delete a file we hold open, as on Linux:
// only a file held by another program without these shares is "in use".
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition,
                   DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

// What Linux answers for a link where none may be (ELOOP): the name cannot
// be resolved to a file of its own.
Error link_refused() { return system_error(ERROR_CANT_RESOLVE_FILENAME); }

// Whether the handle is of a reparse point, opened as itself.
bool handle_is_reparse_point(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

File::~File() {
  if (fd_ >= 0) CloseHandle(handle_of(fd_));
}

File::File(File&& other) noexcept : fd_(other.fd_), size_at_open_(other.size_at_open_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) CloseHandle(handle_of(fd_));
    fd_ = other.fd_;
    size_at_open_ = other.size_at_open_;
    other.fd_ = -1;
  }
  return *this;
}

Error File::open(const std::filesystem::path& path, Mode mode, Links links) {
  if (fd_ >= 0) CloseHandle(handle_of(fd_));
  fd_ = -1;
  size_at_open_ = 0;
  DWORD access = GENERIC_WRITE, disposition = CREATE_ALWAYS;
  switch (mode) {
    case kRead: access = GENERIC_READ; disposition = OPEN_EXISTING; break;
    case kCreate: break;
    case kAppend: access = FILE_APPEND_DATA | SYNCHRONIZE; disposition = OPEN_EXISTING; break;
    // CREATE_NEW fails on any name already there, a link's included.
    case kCreateNew:
    case kCreatePrivate: disposition = CREATE_NEW; break;
  }
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (links == kNoFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Backup semantics open a folder too, so that it is told apart below
  // rather than failing as "access denied".
  if (mode == kRead) flags |= FILE_FLAG_BACKUP_SEMANTICS;
  HANDLE h = open_handle(path, access, disposition, flags);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  if (links == kNoFollow && handle_is_reparse_point(h)) {
    CloseHandle(h);
    return link_refused();
  }
  if (mode == kRead) {
    // Judged by what was opened: a pipe, a console or a device may never
    // answer a read, and a folder has no content of its own.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      return not_regular_file();
    }
    if (!GetFileInformationByHandle(h, &info)) {
      Error e = last_error();
      CloseHandle(h);
      return e;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      CloseHandle(h);
      return not_regular_file();
    }
    size_at_open_ = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  fd_ = native_of(h);
  return Error();
}

bool is_nothing_there(const Error& e) {
  return e.os_error() == ERROR_FILE_NOT_FOUND || e.os_error() == ERROR_PATH_NOT_FOUND;
}

Result<size_t> File::read(void* buf, size_t size) {
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(handle_of(fd_), buf, want, &n, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE) return size_t{0};  // a pipe's end
    return last_error();
  }
  return static_cast<size_t>(n);
}

Result<size_t> File::read_at(uint64_t offset, void* buf, size_t size) {
  // ReadFile at an offset moves the file's position; it is put back after.
  LARGE_INTEGER zero{}, was;
  if (!SetFilePointerEx(handle_of(fd_), zero, &was, FILE_CURRENT)) return last_error();
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  BOOL done = ReadFile(handle_of(fd_), buf, want, &n, &at);
  DWORD error = done ? 0 : GetLastError();
  if (!SetFilePointerEx(handle_of(fd_), was, nullptr, FILE_BEGIN)) return last_error();
  if (!done && error != ERROR_HANDLE_EOF) return system_error(static_cast<int>(error));
  return static_cast<size_t>(n);
}

Error File::write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(handle_of(fd_), p, want, &n, nullptr)) return last_error();
    p += n;
    size -= n;
  }
  return Error();
}

Error File::flush() {
  if (!FlushFileBuffers(handle_of(fd_))) return last_error();
  return Error();
}

Error File::close() {
  if (fd_ < 0) return Error();
  BOOL closed = CloseHandle(handle_of(fd_));
  fd_ = -1;
  if (!closed) return last_error();
  return Error();
}

Result<uint64_t> File::link_count() const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_of(fd_), &info)) return last_error();
  return static_cast<uint64_t>(info.nNumberOfLinks);
}

Error remove_file(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) return last_error();
  return Error();
}

bool name_taken(const Error& e) { return e.os_error() == ERROR_FILE_EXISTS; }

Error write_program(const std::filesystem::path& path, std::string_view data) {
  if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
  File file;
  if (Error e = file.open(path, File::kCreateNew); !e.ok()) return e;
  if (Error e = file.write(data.data(), data.size()); !e.ok()) return e;
  if (Error e = file.flush(); !e.ok()) return e;
  return file.close();
}

Result<FileLock::Outcome> FileLock::lock(const std::filesystem::path& path) {
  file_ = File();
  for (int tries = 0; tries < 3; ++tries) {
    HANDLE h = open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) {
      // A holder deleting the file leaves its name taken until it closes.
      if (GetLastError() == ERROR_ACCESS_DENIED && tries < 2) continue;
      return last_error();
    }
    File file;
    file.fd_ = native_of(h);
    if (handle_is_reparse_point(h)) return link_refused();
    // Far past any content: a lock on Windows also keeps others from the
    // bytes it covers.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return kBusy;
      return last_error();
    }
    // A holder may delete the file as it ends (an uninstall does): a lock on
    // that file keeps nobody out, so the name must still lead to it.
    BY_HANDLE_FILE_INFORMATION held, named;
    HANDLE again = open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    bool same = again != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &held) &&
                GetFileInformationByHandle(again, &named) &&
                held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                held.nFileIndexHigh == named.nFileIndexHigh &&
                held.nFileIndexLow == named.nFileIndexLow;
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
    if (same) {
      file_ = std::move(file);
      return kHeld;
    }
  }
  return kBusy;
}

}  // namespace qm::platform
