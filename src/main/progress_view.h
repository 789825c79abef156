// Shows the progress of a sync in a terminal: one bar redrawn in place, or,
// when the output is not a terminal, a plain line now and then.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"

namespace qm {

// Byte counts and durations written as the launcher screen writes them.
std::string format_bytes(double n);     // "0 B", "2 KB", "1.0 MB", "1.00 GB"
std::string format_duration(double s);  // "", "1 s", "2 min 05", "1 h 00"
// A count with its thousands grouped: "1,998".
std::string format_count(uint64_t n);

// The progress record of a "sync-progress" event in words, as long as width
// allows (0: no limit); the fields of least use go first:
// "Downloading · 37.5 %  ·  1.0 MB / 2.0 MB  ·  512 KB/s  ·  2 s left  ·  3 / 10 files",
// then the host serving the download when the record names one.
// finished: the work the record describes is complete, whatever it says.
std::string describe_progress(const Json& progress, size_t width = 0, bool with_bar = false,
                              bool finished = false);

class ProgressView {
 public:
  // width: the terminal's columns; the bar's line is made to fit (0: no limit).
  // home: the base address's "scheme://host[:port]"; a download from there
  // goes without saying, one from any other host is named.
  ProgressView(std::FILE* out, bool terminal, int width = 0, std::string home = "")
      : out_(out), terminal_(terminal), width_(width), home_(std::move(home)) {}

  // A new step begins (its title is printed on a line of its own).
  void begin(const std::string& title);
  // A "sync-progress" payload; may be called from any thread.
  void update(const Json& progress);
  // Ends the bar's line so that what follows starts on a fresh one; a step
  // that succeeded is shown complete.
  void end(bool succeeded = false);

  // Over every step so far: files checked, contents fetched, the hosts other
  // than home that served, and those set aside (by name, each once).
  struct Tally {
    uint64_t checked = 0;
    uint64_t fetched = 0;
    std::vector<std::string> served;
    std::vector<std::string> aside;
  };
  Tally tally();

 private:
  void draw(const Json& progress, bool finished);
  // A line of its own for each host the record names as set aside anew.
  void tell_aside(const Json& progress);

  std::mutex mu_;
  std::FILE* out_;
  bool terminal_;
  int width_;
  std::string home_;
  size_t aside_told_ = 0;    // hosts of the step already told as set aside
  bool active_ = false;      // between begin() and end(): late events are dropped
  bool drawn_ = false;       // a bar is on the current terminal line
  std::string phase_;        // plain lines: the phase of the last line
  int tenth_ = -1;           // plain lines: the last tenth of the work reported
  uint64_t retry_ = 0;       // plain lines: the retry of the last line, 0 for none
  bool shown_complete_ = false;  // the last line drawn says the work is complete
  Json last_work_;           // the step's last record of checking or downloading
  uint64_t step_checked_ = 0, step_fetched_ = 0;
  Tally tally_;
};

}  // namespace qm
