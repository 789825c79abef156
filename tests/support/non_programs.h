// Files the system cannot start, each with the text the system gives for it.
// Handed to a shell, some of them would run after all: the script without a
// "#!" line leaves its trace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qm::test {

struct NonProgram {
  const char* name;
  std::string bytes;
  std::string error;
};

// A copy of a real dynamically linked program whose loader does not exist.
inline std::string with_missing_loader(std::string elf) {
  auto number = [&](size_t at, size_t size) {
    uint64_t v = 0;
    for (size_t i = size; i-- > 0;) v = v << 8 | static_cast<uint8_t>(elf.at(at + i));
    return v;
  };
  constexpr uint64_t kLoaderEntry = 3;  // the program header naming the loader
  uint64_t table = number(0x20, 8), entry_size = number(0x36, 2), entries = number(0x38, 2);
  for (uint64_t i = 0; i < entries; ++i) {
    size_t entry = table + i * entry_size;
    if (number(entry, 4) != kLoaderEntry) continue;
    size_t at = number(entry + 8, 8), size = number(entry + 32, 8);
    std::string missing = "/nonexistent/ld.so";
    missing.resize(size, '\0');
    elf.replace(at, size, missing);
  }
  return elf;
}

// The script writes to trace when something runs it; real_program is a
// dynamically linked program to spoil.
inline std::vector<NonProgram> non_programs(const std::filesystem::path& trace,
                                            const std::filesystem::path& real_program) {
  std::mt19937 random(11);
  std::string noise(3 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string bad_format = "Exec format error (os error 8)";
  return {
      {"text file", "Release notes\n\nNothing to see here.\n", bad_format},
      {"random bytes", noise, bad_format},
      {"script without #!", "echo ran > '" + trace.string() + "'\n", bad_format},
      {"program whose loader is missing", with_missing_loader(read_file(real_program)),
       "No such file or directory (os error 2)"},
  };
}

}  // namespace qm::test
