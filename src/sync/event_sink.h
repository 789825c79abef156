// Where the engine reports its progress: events for whoever shows them.
#pragma once

#include <string>

#include "base/json.h"

namespace qm {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // May be called from any thread.
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

}  // namespace qm
