// The release channel: what one channel of the update server publishes now.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "remote/trust.h"
#include "remote/http.h"

namespace qm {

struct Note {
  std::string version;
  std::string date;
  std::string title;
  std::vector<std::string> items;
  Json i18n = Json::object();  // language code to any value; keys sorted at every depth
};

// manifest_sha256: the SHA-256 of the manifest's bytes as published, 64
// lower-case hexadecimal digits; a launcher holds the manifest to it. Older
// channels have none.
struct Pack {
  std::string id;
  std::string version;
  std::string manifest;
  std::optional<std::string> manifest_sha256;
  uint64_t size = 0;
  std::map<std::string, std::string> name;         // language code to text
  std::map<std::string, std::string> description;  // language code to text
  bool is_default = false;                         // `default` in the document
};

struct LauncherInfo {
  std::string version;
  std::string url;
  std::string sha256;
};

struct Channel {
  std::string version;
  std::string manifest;
  std::optional<std::string> manifest_sha256;  // as a pack's
  uint64_t size = 0;
  std::vector<Note> notes;
  std::optional<LauncherInfo> launcher;
  std::optional<std::string> message;
  std::map<std::string, std::string> links;
  std::vector<Pack> packs;
};

// Where a channel document may repeat a key (the last value wins): inside
// links, name, description and i18n. Pass it to read_json.
bool channel_allows_repeats(const JsonPath& object_path);

// Nothing when the document breaks a rule of the channel. doc comes from
// read_json, whose depth bound keeps the copy of a note's i18n (the library
// copies by recursion) within a thread's stack.
std::optional<Channel> decode_channel(const Json& doc);
// read_json with the channel's repeat rule, then decode_channel.
std::optional<Channel> parse_channel(std::string_view text);
// The normalised form: every field, in order, defaults filled in.
Json encode_channel(const Channel& c);

// The channel `name` published below the base address, its signature checked
// against keys (see check_published), without the packs whose id is not a
// valid pack id; *issued gets the signature's issue time.
Result<Channel> get_channel(HttpClient& client, const std::string& base, const std::string& name,
                            const TrustedKeys& keys, uint64_t* issued);

}  // namespace qm
