// A strict JSON reader for event readers: it makes the same handler calls as
// the JSON library's own parser, with the same kinds of numbers and the same
// refusals, but takes runs of plain text at once. The library's reader costs
// a call per character, which a record or manifest of 100,000 files pays
// about 24 million times.
#pragma once

#include <functional>

#include "base/json.h"

namespace qm {

// Points begin and end at the next block of text; false at the end.
using NextJsonBlock = std::function<bool(const char*& begin, const char*& end)>;

// Reads one document from the first block [begin, end) and those next hands
// over, calling sax for each value and key; nothing but white space may
// follow it. False at the first broken rule or the first false from sax.
// Never recurses: nesting costs one bit per level, and sax bounds the depth.
bool scan_json(const char* begin, const char* end, const NextJsonBlock& next,
               nlohmann::json_sax<Json>& sax);

}  // namespace qm
