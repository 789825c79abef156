// An install record as text and back:
//   {"version": string, "exe": string, "files": {PATH: {"s": size, "h": digest, "m": mtime}}}
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_events.h"
#include "base/sha256.h"

namespace qm {

struct LocalFile {
  uint64_t size = 0;
  // A record's text that is no digest reads as the zero digest: it vouches
  // for nothing a manifest names.
  Digest digest;
  uint64_t mtime = 0;
  bool operator==(const LocalFile&) const = default;
};

struct InstalledState {
  std::string version;
  std::string exe;
  // Keyed by the path exactly as the manifest wrote it; std::string orders by bytes.
  std::map<std::string, LocalFile> files;
};

// A record's files handed over one by one, in ascending byte order of their
// paths, each path once: `add` answers false when the writer wants no more.
// Lets a job write a record of 100,000 files from where they already are,
// without gathering them into one map first.
using AddFile = std::function<bool(const std::string& path, const LocalFile& f)>;
using EachFile = std::function<bool(const AddFile& add)>;
EachFile each_of(const std::map<std::string, LocalFile>& files);

// Takes each entry as it is read; a repeated path comes again.
using EachEntry = std::function<void(std::string& path, LocalFile& f)>;
// Puts each entry into the state's files: a repeated path keeps its last value.
EachEntry into(InstalledState& state);

std::string encode_record(const InstalledState& state);
std::optional<InstalledState> decode_record(const std::string& text);

// The text handed to put in pieces of about 64 KiB; stops at the first false
// from put, or from files, and answers false then.
bool encode_record_pieces(const std::string& version, const std::string& exe,
                          const EachFile& files, const std::function<bool(std::string_view)>& put);
// The text read from read block by block, each entry handed to each; false,
// after any number of calls, when the text is no record.
bool decode_record_blocks(const EventReader::BlockSource& read, std::string& version,
                          std::string& exe, const EachEntry& each);

}  // namespace qm
