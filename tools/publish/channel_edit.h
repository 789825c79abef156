// Editing a channel document (channels/NAME.json) in a server folder. Every
// edit goes through the launcher's own channel decoder and encoder, so what is
// written is exactly what the launcher reads.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "remote/channel.h"

namespace qm {

// The channel as published, or an empty one when the file does not exist yet.
Result<Channel> load_channel(const std::filesystem::path& root, const std::string& name);
Error save_channel(const std::filesystem::path& root, const std::string& name,
                   const Channel& channel);

// Points the game at a published manifest: its version, the SHA-256 of its
// bytes, and its download size.
Error set_game(Channel& c, const std::filesystem::path& root, const std::string& manifest);

struct PackEdit {
  std::string id;
  std::string manifest;                             // empty: keep the pack's build
  std::map<std::string, std::string> name;          // language -> text, merged
  std::map<std::string, std::string> description;   // language -> text, merged
  std::optional<bool> is_default;
};
// Adds the pack at the end, or changes it where it stands.
Error set_pack(Channel& c, const std::filesystem::path& root, const PackEdit& edit);
Error remove_pack_entry(Channel& c, const std::string& id);

// A note's translations as written on the command line, (LANG, TEXT) in the
// order given: whole ones as JSON, and the short forms that fill an object
// per language: {"title", "date", "items"}.
struct NoteTranslations {
  std::vector<std::pair<std::string, std::string>> whole;
  std::vector<std::pair<std::string, std::string>> titles;
  std::vector<std::pair<std::string, std::string>> dates;
  std::vector<std::pair<std::string, std::string>> items;
};
Error add_translations(Note& note, const NoteTranslations& t);
// Replaces the note of the same version, or puts it first (newest first).
void set_note(Channel& c, const Note& note);
Error remove_note(Channel& c, const std::string& version);

// Sets the channel's mirrors, in the order given (none clears them). Each must
// be an address launchers use: one they would leave out is refused, by name.
Error set_mirrors(Channel& c, const std::vector<std::string>& urls);
// The entries of the published channel's `mirrors` that launchers leave out
// (not usable, named twice or past the first kMaxMirrors), each with why.
std::vector<std::string> unused_mirrors(const std::string& channel_text);

// Copies the program into the server folder (launcher/NAME-VERSION.EXT) and
// publishes it with its SHA-256.
Error set_launcher(Channel& c, const std::filesystem::path& root,
                   const std::filesystem::path& program, const std::string& version);

}  // namespace qm
