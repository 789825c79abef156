// Text between the launcher's UTF-8 and the UTF-16 of the wide Win32 calls,
// and the system's own error text. For the *_windows.cc files alone.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::platform {

inline std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// The error of the Win32 call that just failed.
Error last_error();

inline HANDLE handle_of(intptr_t native) { return reinterpret_cast<HANDLE>(native); }
inline intptr_t native_of(HANDLE h) {
  return h == INVALID_HANDLE_VALUE || h == nullptr ? -1 : reinterpret_cast<intptr_t>(h);
}

// Whether what stands at path (not what it leads to) is a reparse point: a
// symbolic link, a junction or a mount point. The standard library never
// reports these as links on Windows.
bool is_reparse_point(const std::wstring& path);

}  // namespace qm::platform
