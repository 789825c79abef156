#include "main/self_update_files.h"

#include <cctype>

#include "base/utf8.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

bool same_letters(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A launcher whose own name already ends in ".old" (or ".new") must never
// take that for the file to delete or overwrite: it would be itself. The
// letters' case is ignored, as some volumes ignore it.
fs::path sibling(const fs::path& exe, const char* ext) {
  fs::path p = exe;
  if (same_letters(path_utf8(exe.extension()), std::string(".") + ext)) {
    p += std::string(".") + ext;
  } else {
    p.replace_extension(ext);
  }
  return p;
}

}  // namespace

fs::path new_launcher_path(const fs::path& exe) { return sibling(exe, "new"); }
fs::path old_launcher_path(const fs::path& exe) { return sibling(exe, "old"); }

Error swap_in_launcher(const fs::path& exe, std::string_view program) {
  fs::path fresh = new_launcher_path(exe);
  fs::path old = old_launcher_path(exe);
  if (Error e = platform::write_program(fresh, program); !e.ok()) return e;
  if (platform::running_program_replaceable()) {
    if (Error e = platform::link_or_copy(exe, old); !e.ok()) return e;
    if (Error e = platform::rename_over(fresh, exe); !e.ok()) {
      std::error_code ec;
      fs::remove(old, ec);
      return e;
    }
    return Error();
  }
  // The running file can only move aside: two renames, and a kill between
  // them is mended by the next start (finish_interrupted_swap).
  if (Error e = platform::rename_over(exe, old); !e.ok()) return e;
  if (Error e = platform::rename_over(fresh, exe); !e.ok()) {
    (void)platform::rename_over(old, exe);
    return e;
  }
  return Error();
}

Error put_back_launcher(const fs::path& exe) {
  return platform::rename_over(old_launcher_path(exe), exe);
}

void finish_interrupted_swap(const fs::path& self) {
  if (platform::running_program_replaceable()) return;
  if (!same_letters(path_utf8(self.extension()), ".old")) return;
  fs::path exe = self;
  exe.replace_extension(".exe");
  if (platform::entry_at(exe) != platform::Entry::kNone) return;
  fs::path fresh = new_launcher_path(exe);
  if (platform::entry_at(fresh) != platform::Entry::kFile) return;
  (void)platform::rename_over(fresh, exe);
}

void clear_update_leftovers(const fs::path& exe) {
  std::error_code ec;
  fs::remove(old_launcher_path(exe), ec);
  fs::remove(new_launcher_path(exe), ec);
}

}  // namespace qm
