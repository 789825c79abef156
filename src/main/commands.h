// The command bridge: the only way the page reaches the native side.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/host.h"
#include "base/json.h"
#include "main/reply.h"
#include "main/app_state.h"

namespace qm {

using Done = std::function<void(Reply)>;

// Looks the command up by name, checks and converts its arguments, and runs it
// at once (done is called before this returns) or as a task on a worker
// thread (done is called from that thread). done is called exactly once.
void dispatch(AppState& app, Host& host, const std::string& name, const Json& args, Done done);

// The bridge's own refusal of a call, as dispatch would answer it: an unknown
// name, or arguments missing or of the wrong type. No error when it would run.
Error bridge_refusal(const std::string& name, const Json& args);

// True for commands that run as tasks.
bool is_task_command(const std::string& name);

// One command as a person calling it reads it, in the table's order.
struct CommandHelp {
  std::string name;
  std::string args;   // {"key": type, ...}; "" when it takes none
  std::string about;  // what it does, in a few words
};
std::vector<CommandHelp> command_help();

// The window's calls, taken without ever holding the caller's thread: every
// command that touches the disk, the network or a child process runs on one
// worker thread in the order of the calls (a task only starts there and
// answers from its own thread). Only cancel_sync, which sets a flag, and the
// bridge's refusal of an unknown name are answered at once on the caller's
// thread, so that a stop request never waits behind a slow command.
class CommandQueue {
 public:
  explicit CommandQueue(AppState& app);
  // Lets the command in progress end first; calls still waiting are dropped.
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // args_json is read on the worker. host lives until done has been called.
  void call(std::shared_ptr<Host> host, const std::string& name, std::string args_json, Done done);

 private:
  struct Call {
    std::shared_ptr<Host> host;
    std::string name;
    std::string args_json;
    Done done;
  };
  void work();

  AppState& app_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Call> calls_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace qm
