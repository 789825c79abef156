// The path rule for every path a manifest or record names: an accepted path,
// joined to a folder, stays inside it, and all ways of joining agree.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/utf8.h"
#include "remote/manifest.h"
#include "require.h"
#include "sync/paths.h"

using qm::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  std::string_view t(reinterpret_cast<const char*>(data), size);
  auto names = qm::safe_relative_path(t);
  auto normal = qm::normalized_path(t);
  // Both readers of the rule must accept and refuse the same texts.
  require(names.has_value() == normal.has_value(), "the normal spelling exists when accepted");
  // A path is plain exactly when its normal spelling equals the text as given, so any path that
  // needs rewriting is not plain.
  require(qm::is_plain_path(t) == (normal && *normal == t), "a plain path is its own spelling");
  if (!names) return 0;

  require(!names->empty(), "at least one name");
  for (const auto& n : *names) {
    require(!n.empty() && n != "." && n != "..", "only plain names");
    // A string_view of length 4 keeps the NUL in the set. A bare literal would end at the NUL and
    // check only three characters.
    require(n.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos,
            "no separator, colon or NUL inside a name");
    require(qm::windows_name_fault(n) == nullptr, "every name is one Windows can hold");
  }
  // Only the first name is compared, so a name equal to the state folder's name deeper in the path
  // still passes.
  require(qm::fold_case(names->front()) != qm::kStateDir &&
              qm::fold_case(names->front()) != qm::kLegacyStateDir,
          "never the state folder, in any letter case");

  // The check is purely lexical, so any fixed absolute folder serves as the base.
  const fs::path base = "/games/q";
  auto inside = qm::path_inside(base, t);
  require(inside.has_value(), "path_inside accepts what the rule accepts");
  // lexically_normal collapses "." and ".." before the relative path is taken, so a join that
  // climbs out begins with "..". For example, "/games/q/../x" becomes "/games/x", which is "../x"
  // relative to the base.
  fs::path rel = inside->lexically_normal().lexically_relative(base);
  require(!rel.empty() && rel != "." && *rel.begin() != "..", "the path stays inside the folder");
  // Both quick joins must match path_inside exactly, as a path and as text.
  require(qm::target_path(base, t) == *inside, "the quick join agrees");
  std::string text;
  qm::target_text(base.string(), t, text);
  require(text == inside->string(), "the quick join as text agrees");
  return 0;
}
