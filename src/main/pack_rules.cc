/*
 * Reads get_status's and fetch_channel's JSON answers the way the screen reads them, and from them
 * derives the wanted packs and the install or repair steps. The member accessors turn a missing or
 * mistyped member into null, "" or 0, so the rules below work on partial answers without special
 * cases. wanted_packs builds on pre_ticked, and pending_steps on wanted_packs. Both step lists put
 * the game (item "") first, then packs in the channel's order.
 */
#include "main/pack_rules.h"

namespace qm {

namespace {

const char kGameLabel[] = "Quillmarsh";

}  // namespace

const Json& member(const Json& obj, const char* key) {
  // A missing key answers a reference to this static null, so the caller's reference stays valid
  // after the call.
  static const Json null;
  auto it = obj.find(key);
  return it != obj.end() ? *it : null;
}

std::string member_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

uint64_t member_u64(const Json& obj, const char* key) {
  auto it = obj.find(key);
  // Only an unsigned integer counts: a size sent as a negative or fractional number reads as 0.
  return it != obj.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

const Json& published_packs(const Json& channel) {
  static const Json none = Json::array();
  const Json& packs = member(channel, "packs");
  return packs.is_array() ? packs : none;
}

const Json* installed_pack(const Json& status, const std::string& id) {
  const Json& packs = member(status, "installed_packs");
  if (!packs.is_object()) return nullptr;
  auto it = packs.find(id);
  return it != packs.end() ? &*it : nullptr;
}

std::string pack_name(const Json& pack) {
  std::string name = member_text(member(pack, "name"), "en");
  return name.empty() ? member_text(pack, "id") : name;
}

std::set<std::string> pre_ticked(const Json& status, const Json& channel) {
  std::set<std::string> ids;
  const Json& installed = member(status, "installed_packs");
  bool none_installed = !installed.is_object() || installed.empty();
  // The defaults apply only to a player who has neither chosen nor installed a pack. packs_chosen
  // must be the boolean true: a 1 or "true" does not count as a choice.
  if (member(status, "packs_chosen") == Json(true) || !none_installed) return ids;
  for (const Json& p : published_packs(channel))
    if (member(p, "default") == Json(true)) ids.insert(member_text(p, "id"));
  return ids;
}

std::set<std::string> wanted_packs(const Json& status, const Json& channel) {
  std::set<std::string> ids = pre_ticked(status, channel);
  for (const Json& id : member(status, "wanted_packs"))
    if (id.is_string()) ids.insert(id.get<std::string>());
  const Json& installed = member(status, "installed_packs");
  if (installed.is_object())
    for (const auto& [id, version] : installed.items()) ids.insert(id);
  return ids;
}

std::vector<Step> pending_steps(const Json& status, const Json& channel) {
  std::vector<Step> steps;
  std::string published = member_text(channel, "version");
  // A channel without a version publishes nothing yet, so nothing is pending, not even the game.
  if (!channel.is_object() || published.empty()) return steps;
  // A missing installed_version reads as null, which differs from any published string. Example:
  // installed "1.2" with published "1.3" puts the game step first.
  if (member(status, "installed_version") != Json(published))
    steps.push_back(
        {"", member_text(channel, "manifest"), kGameLabel, member_u64(channel, "size")});
  auto wanted = wanted_packs(status, channel);
  for (const Json& p : published_packs(channel)) {
    std::string id = member_text(p, "id");
    if (!wanted.count(id)) continue;
    const Json* have = installed_pack(status, id);
    // The whole version values are compared as JSON. An installed "1.0" against a published "1.0"
    // is skipped, while "1.0" against "1.1" adds a step.
    if (have && *have == member(p, "version")) continue;
    steps.push_back({id, member_text(p, "manifest"), pack_name(p), member_u64(p, "size")});
  }
  return steps;
}

std::vector<Step> repair_steps(const Json& status, const Json& channel) {
  std::vector<Step> steps;
  if (!channel.is_object()) return steps;
  // The game is always listed, whatever its recorded version. Sizes stay 0 because a repair's
  // announcement does not sum them.
  steps.push_back({"", member_text(channel, "manifest"), kGameLabel, 0});
  for (const Json& p : published_packs(channel))
    if (installed_pack(status, member_text(p, "id")))
      steps.push_back({member_text(p, "id"), member_text(p, "manifest"), pack_name(p), 0});
  return steps;
}

}  // namespace qm
