// Editing a channel document (channels/NAME.json) in a server folder. Every
// edit goes through the launcher's own channel decoder and encoder, so what is
// written is exactly what the launcher reads.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "remote/channel.h"

namespace qm {

// The channel as published, or an empty one when the file does not exist yet.
std::variant<Channel, std::string> load_channel(const std::filesystem::path& root,
                                                const std::string& name);
std::optional<std::string> save_channel(const std::filesystem::path& root, const std::string& name,
                                        const Channel& channel);

// Points the game at a published manifest: its version, and its download size.
std::optional<std::string> set_game(Channel& c, const std::filesystem::path& root,
                                    const std::string& manifest);

struct PackEdit {
  std::string id;
  std::string manifest;                             // empty: keep the pack's build
  std::map<std::string, std::string> name;          // language -> text, merged
  std::map<std::string, std::string> description;   // language -> text, merged
  std::optional<bool> is_default;
};
// Adds the pack at the end, or changes it where it stands.
std::optional<std::string> set_pack(Channel& c, const std::filesystem::path& root, const PackEdit& edit);
std::optional<std::string> remove_pack_entry(Channel& c, const std::string& id);

// Replaces the note of the same version, or puts it first (newest first).
void set_note(Channel& c, const Note& note);
std::optional<std::string> remove_note(Channel& c, const std::string& version);

// Copies the program into the server folder (launcher/NAME-VERSION.EXT) and
// publishes it with its SHA-256.
std::optional<std::string> set_launcher(Channel& c, const std::filesystem::path& root,
                                        const std::filesystem::path& program,
                                        const std::string& version);

}  // namespace qm
