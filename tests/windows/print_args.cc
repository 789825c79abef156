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
  if (const wchar_t* to = _wgetenv(L"QM_PRINT_ARGS_TO"); to && *to) out = _wfopen(to, L"wb");
  if (!out) return 255;
  _setmode(_fileno(out), _O_BINARY);  // "\n", not "\r\n"
  for (int i = 1; i < argc; ++i) std::fprintf(out, "[%s]\n", utf8(argv[i]).c_str());
  wchar_t dir[MAX_PATH];
  if (GetCurrentDirectoryW(MAX_PATH, dir)) std::fprintf(out, "cwd %s\n", utf8(dir).c_str());
  std::fclose(out);
  return argc - 1;
}
