/*
 * Gives the file at from a second name, to, after deleting anything already at to; a hard link is
 * tried first, and where it is refused a copy is made and flushed.
 */
#include "platform/platform.h"
#include "platform/windows_text.h"

namespace qm::platform {

Error link_or_copy(const fs::path& from, const fs::path& to) {
  if (!DeleteFileW(to.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
  // FAT and exFAT volumes, and network shares, refuse hard links.
  if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return Error();
  if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) return last_error();
  HANDLE h = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  Error flushed = FlushFileBuffers(h) ? Error() : last_error();
  CloseHandle(h);
  // A copy that could not be flushed is deleted, and the flush error is answered.
  if (!flushed.ok()) DeleteFileW(to.c_str());
  return flushed;
}

}  // namespace qm::platform
