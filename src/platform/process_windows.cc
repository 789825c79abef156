// Starting programs with CreateProcessW alone: never through cmd.exe, never
// a batch file, with only the handles a program is given.
#include <windows.h>

#include <thread>

#include "base/utf8.h"
#include "platform/fd.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

namespace qm::platform {

namespace {

// One argument as the C runtime's parser (CommandLineToArgvW) reads it back:
// quoted when it is empty or holds a space, a tab or a quote; backslashes
// are doubled only where a quote follows them.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args) {
  // The program's own name follows simpler rules: no escapes, and no file
  // name may hold a quote.
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& a : args) {
    line += L' ';
    append_quoted(line, wide(a));
  }
  return line;
}

bool ends_with_ci(const std::wstring& s, const wchar_t* tail) {
  size_t n = wcslen(tail);
  return s.size() >= n && _wcsicmp(s.c_str() + s.size() - n, tail) == 0;
}

// The file to start: a name with a folder in it is that file; a bare name is
// looked for on PATH, as NAME and as NAME.exe. CreateProcessW's own search
// would look in our folder and the working folder first.
Result<std::wstring> resolve(const std::string& program) {
  std::wstring name = wide(program);
  auto refuse_scripts = [](const std::wstring& file) -> Result<std::wstring> {
    // CreateProcessW hands these to cmd.exe.
    if (ends_with_ci(file, L".bat") || ends_with_ci(file, L".cmd"))
      return system_error(ERROR_BAD_EXE_FORMAT);
    return file;
  };
  if (name.find_first_of(L"/\\:") != std::wstring::npos) return refuse_scripts(name);
  std::wstring path = wide(env("PATH").value_or(""));
  bool has_extension = name.find(L'.') != std::wstring::npos;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    for (const wchar_t* ext : {L"", L".exe", L".com"}) {
      if (!*ext && !has_extension) continue;
      std::wstring file = dir + name + ext;
      DWORD attrs = GetFileAttributesW(file.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY))
        return refuse_scripts(file);
    }
  }
  return system_error(ERROR_FILE_NOT_FOUND);
}

// An inheritable handle for the program to use as a standard handle.
HANDLE inheritable_copy(HANDLE h) {
  HANDLE copy = nullptr;
  if (!h || h == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

HANDLE null_device(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                     nullptr);
}

// Starts the program; the handles given are its standard ones and the only
// ones it inherits.
Result<PROCESS_INFORMATION> start(const std::string& program,
                                  const std::vector<std::string>& args,
                                  const fs::path& working_dir, DWORD flags, HANDLE in, HANDLE out,
                                  HANDLE err) {
  Result<std::wstring> file = resolve(program);
  if (!file.ok()) return file.error();
  std::wstring line = command_line(*file, args);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  HANDLE given[3] = {in, out, err};
  size_t count = 0;
  for (HANDLE h : given)
    if (h && h != INVALID_HANDLE_VALUE) given[count++] = h;
  std::vector<char> attributes;
  bool inherit = count == 3;
  if (inherit) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, given,
                                  count * sizeof(HANDLE), nullptr, nullptr)) {
      si.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(file->c_str(), line.data(), nullptr, nullptr, inherit, flags | CREATE_UNICODE_ENVIRONMENT,
                           nullptr, working_dir.empty() ? nullptr : working_dir.c_str(),
                           &si.StartupInfo, &pi);
  DWORD error = GetLastError();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) return system_error(static_cast<int>(error));
  return pi;
}

std::string read_all(Fd& pipe) {
  std::string out;
  char buf[65536];
  DWORD n;
  while (ReadFile(handle_of(pipe.get()), buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  pipe.reset();
  return out;
}

}  // namespace

// No console of ours (none is made for it either) and a group of its own: a
// Ctrl-C in the launcher's console never reaches the game.
constexpr DWORD kDetached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;

Error spawn_detached(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& working_dir) {
  Result<PROCESS_INFORMATION> pi =
      start(path_utf8(program), args, working_dir, kDetached, nullptr, nullptr, nullptr);
  if (!pi.ok()) return pi.error();
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  return Error();
}

Result<Finished> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                              bool capture) {
  Fd in(native_of(null_device(GENERIC_READ)));
  Fd out, err, out_end, err_end;
  if (capture) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r, w;
    if (!CreatePipe(&r, &w, &sa, 0)) return last_error();
    out.reset(native_of(r));
    out_end.reset(native_of(w));
    if (!CreatePipe(&r, &w, &sa, 0)) return last_error();
    err.reset(native_of(r));
    err_end.reset(native_of(w));
    // Our ends stay ours.
    SetHandleInformation(handle_of(out.get()), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(handle_of(err.get()), HANDLE_FLAG_INHERIT, 0);
  } else {
    out_end.reset(native_of(inheritable_copy(GetStdHandle(STD_OUTPUT_HANDLE))));
    err_end.reset(native_of(inheritable_copy(GetStdHandle(STD_ERROR_HANDLE))));
  }
  Result<PROCESS_INFORMATION> pi =
      start(program, args, {}, CREATE_NO_WINDOW, handle_of(in.get()), handle_of(out_end.get()),
            handle_of(err_end.get()));
  // The program holds its own copies: ours would keep the pipes from ending.
  in.reset();
  out_end.reset();
  err_end.reset();
  if (!pi.ok()) return pi.error();
  CloseHandle(pi->hThread);
  Fd process(native_of(pi->hProcess));
  Finished fin;
  if (capture) {
    // Both at once: a program blocked on a full pipe would never close the other.
    std::thread err_reader([&] { fin.err = read_all(err); });
    fin.out = read_all(out);
    err_reader.join();
  }
  if (WaitForSingleObject(handle_of(process.get()), INFINITE) != WAIT_OBJECT_0) return last_error();
  DWORD code = 0;
  if (!GetExitCodeProcess(handle_of(process.get()), &code)) return last_error();
  fin.exit_code = static_cast<int>(code);
  return fin;
}

}  // namespace qm::platform
