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
  // Language code to any value, as JSON text in the normal spelling of
  // sorted_json (keys sorted at every depth); empty when there is none.
  std::string i18n;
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
  // Further base addresses the contents may come from, after the player's
  // own: usable ones only (mirror_address), at most kMaxMirrors, none twice.
  // A member older launchers pass by; written only when there are some.
  std::vector<std::string> mirrors;
};

// Nothing when the text breaks a rule of the channel. A key may repeat (the
// last value wins) only inside links, name, description, i18n and the values
// of unknown members; the reader builds no document tree.
std::optional<Channel> parse_channel(std::string_view text);
// The same rules for a document the bridge has read already.
std::optional<Channel> decode_channel(const Json& doc);
// The normalised form as compact JSON text: every field, in order, defaults
// filled in, map keys sorted. Written without a document tree.
std::string write_channel(const Channel& c);
// The same as a document, for callers that edit or walk it.
Json encode_channel(const Channel& c);

// The channel `name` published below the base address, its signature checked
// against keys (see check_published), without the packs whose id is not a
// valid pack id; *issued gets the signature's issue time.
Result<Channel> get_channel(HttpClient& client, const std::string& base, const std::string& name,
                            const TrustedKeys& keys, uint64_t* issued);

}  // namespace qm
