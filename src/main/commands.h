// The command bridge: the only way the page reaches the native side.
#pragma once

#include <functional>
#include <string>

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

}  // namespace qm
