// What the program around the commands (the window, or the command-line
// tool) offers them: events to the page and an orderly exit.
#pragma once

#include <string>

#include "base/json.h"

namespace qm {

class Host {
 public:
  virtual ~Host() = default;
  // May be called from any thread.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Ends the application with status 0 once the current answer has been delivered.
  virtual void request_exit() = 0;
};

}  // namespace qm
