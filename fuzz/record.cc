// An install record as a damaged or hostile install folder may hold it, read
// from text and from its file in blocks. Both ways read the same, and what
// is read is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "require.h"
#include "support/temp_dir.h"
#include "sync/records.h"

using qm::fuzz::require;

namespace {

namespace fs = std::filesystem;

bool same(const qm::InstalledState& a, const qm::InstalledState& b) {
  return a.version == b.version && a.exe == b.exe && a.files == b.files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto state = qm::decode_record(text);

  // One install folder for the whole run, removed when the program ends.
  static const qm::test::TempDir dir;
  fs::path file = qm::record_path(dir.path(), "");
  fs::create_directories(file.parent_path());
  // A new file each time: the file system flushes a file cut short and
  // written again to disk at once, which would slow the run to a crawl.
  std::error_code ec;
  fs::remove(file, ec);
  std::ofstream(file, std::ios::binary) << text;
  auto read = qm::read_record(dir.path(), "");
  // A file that is there is a record or unreadable, never none.
  require(!read.ok() || read->has_value(), "a record's file is never taken for none");
  require(state.has_value() == read.ok(), "text and file accept or both refuse");
  if (!state) return 0;
  require(same(*state, **read), "text and file read the same record");

  auto again = qm::decode_record(qm::encode_record(*state));
  require(again && same(*again, *state), "the written form reads back the same");
  require(!qm::decode_record(text + '\0'), "a NUL byte ends no record");
  return 0;
}
