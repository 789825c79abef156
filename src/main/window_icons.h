// The window's icon, carried inside the launcher program.
#pragma once

#include <span>
#include <string_view>

namespace qm {

// The PNG images of the icon, one per size; defined by the build of the
// launcher program only.
std::span<const std::string_view> window_icons();

}  // namespace qm
