// Prints each argument it was given, as the C runtime parsed its command
// line, one per line in UTF-8, then its working folder: what a started
// program would see. With QM_PRINT_ARGS_TO set, into that file instead (a
// detached program has no output to read).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

namespace {
std::string utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  FILE* out = stdout;
  // Written beside, then moved into place: whoever waits for the file finds it whole.
  std::wstring to, part;
  if (const wchar_t* t = _wgetenv(L"QM_PRINT_ARGS_TO"); t && *t) {
    to = t;
    part = to + L".part";
    out = _wfopen(part.c_str(), L"wb");
  }
  if (!out) return 255;
  _setmode(_fileno(out), _O_BINARY);  // "\n", not "\r\n"
  for (int i = 1; i < argc; ++i) std::fprintf(out, "[%s]\n", utf8(argv[i]).c_str());
  wchar_t dir[MAX_PATH];
  if (GetCurrentDirectoryW(MAX_PATH, dir)) std::fprintf(out, "cwd %s\n", utf8(dir).c_str());
  if (std::fclose(out) != 0) return 255;
  if (!to.empty() && !MoveFileExW(part.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 255;
  return argc - 1;
}
