// The command bridge: the only way the page reaches the native side.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "main/app_state.h"
#include "base/host.h"
#include "base/json.h"
#include "base/reply.h"

namespace qm {

using Done = std::function<void(Reply)>;

// Looks the command up by name, checks and converts its arguments, and runs it
// at once (done is called before this returns) or as a task on a worker
// thread (done is called from that thread). done is called exactly once.
void dispatch(AppState& app, Host& host, const std::string& name, const Json& args, Done done);

// True for commands that run as tasks.
bool is_task_command(const std::string& name);

// One command as a person calling it reads it, in the table's order.
struct CommandHelp {
  std::string name;
  std::string args;   // {"key": type, ...}; "" when it takes none
  std::string about;  // what it does, in a few words
};
std::vector<CommandHelp> command_help();

}  // namespace qm
