// Documents nested as deep as a test needs.
#pragma once

#include <string>
#include <string_view>

namespace qm::test {

// levels arrays, one inside the other, around inside: nested(2, "1") is [[1]].
inline std::string nested(size_t levels, std::string_view inside = "") {
  return std::string(levels, '[') + std::string(inside) + std::string(levels, ']');
}

}  // namespace qm::test
