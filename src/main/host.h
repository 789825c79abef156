// What the program around the commands (the window, or the command-line
// tool) offers them: events to the page and an orderly exit.
#pragma once

#include "sync/event_sink.h"

namespace qm {

class Host : public EventSink {
 public:
  // Ends the application with status 0 once the current answer has been delivered.
  virtual void request_exit() = 0;
};

}  // namespace qm
