// The launcher's window: one frameless web view showing the page from memory,
// the bridge that carries the page's calls to native code, and the window
// facilities the page uses (minimise, close, drag, dialogs, links).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm::platform {

struct PageFile {
  std::string path;          // "/index.html"
  std::string content_type;  // "text/html; charset=utf-8"
  std::string bytes;
};

struct WindowConfig {
  std::string app_id;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  uint8_t background[3] = {0, 0, 0};
  std::string content_security_policy;  // sent with HTML responses
  std::vector<PageFile> files;
  std::string first_page;  // request path of the first document
  // Where the page's local storage persists; empty keeps it in memory only.
  std::filesystem::path data_dir;
  // The window's icon as PNG images, one per size; none leaves it to the desktop.
  std::vector<std::string> icons;
  // Called once, on the main thread, when the page is first on the screen.
  std::function<void()> on_painted;
};

// The answer to one command, from any thread, exactly once: the result as
// JSON text when ok, else the error string.
using Answer = std::function<void(bool ok, std::string text)>;
// Called on the main thread for each command the page sends.
using CommandHandler =
    std::function<void(const std::string& name, const std::string& args_json, Answer answer)>;

class Shell {
 public:
  Shell();
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void set_command_handler(CommandHandler handler);

  // Opens the window and runs its event loop until it closes; answers the
  // exit status. A window that cannot be made stops with a message on stderr.
  int run(const WindowConfig& config);

  // Any thread. Calls the page's listeners of the event with the payload.
  void emit(const std::string& event, const std::string& payload_json);
  // Any thread. Closes the window and ends the loop with status 0 once the
  // answers already given have been handed to the page.
  void request_exit();

  struct Impl;  // the platform's own

 private:
  std::shared_ptr<Impl> impl_;
};

// Runs fn on a new thread with the given stack size and waits for it. False
// when the thread cannot be created.
bool run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& fn);

}  // namespace qm::platform
