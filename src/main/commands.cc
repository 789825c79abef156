/*
 * Holds the table of commands. Each entry gives a name, an argument schema, how the command runs,
 * the function that answers it and a help line. find looks a name up and check_args tests the
 * arguments against the schema. dispatch then either answers on the caller's thread or starts a
 * detached thread for a task. CommandQueue sends the window's calls through one worker thread, so
 * queued commands start in arrival order. kNow commands and unknown names skip the queue.
 */
#include "main/commands.h"

#include <optional>
#include <thread>
#include <vector>

#include "base/guard.h"
#include "main/launch.h"
#include "main/self_update.h"
#include "main/status_commands.h"
#include "main/sync_commands.h"
#include "main/system_probes.h"
#include "main/vc_runtime.h"
#include "remote/channel.h"
#include "remote/http.h"

namespace qm {

namespace {

enum class ArgType { kText, kBool, kCount, kObject, kChannel };

// Only kTask changes what dispatch does. kNow and kInOrder differ only in whether CommandQueue
// queues the call.
enum class Runs {
  kNow,      // touches only flags: answered on the caller's thread
  kInOrder,  // answered before dispatch returns; on a CommandQueue, after the calls before it
  kTask,     // on a thread of its own
};

// An optional argument may be left out, but when it is present it must still have its type.
struct Arg {
  const char* key;
  ArgType type;
  bool optional = false;
};

using Run = std::function<Reply(AppState&, Host&, const Json& args)>;

struct Command {
  const char* name;
  std::vector<Arg> args;
  Runs runs;
  Run run;
  const char* about;
};

// These getters use at() and get() without checks. They rely on check_args having already
// confirmed each key and type. Anything they throw is caught by answer.
std::string text(const Json& args, const char* key) { return args.at(key).get<std::string>(); }
bool flag(const Json& args, const char* key) { return args.at(key).get<bool>(); }
uint64_t count(const Json& args, const char* key) { return args.at(key).get<uint64_t>(); }
// An absent limit stays nothing instead of 0, so sync_item can tell that no per-run limit was
// given.
std::optional<uint64_t> optional_count(const Json& args, const char* key) {
  return args.contains(key) ? std::optional<uint64_t>(count(args, key)) : std::nullopt;
}

const std::vector<Command>& table() {
  // This static is built once on first use, which C++ makes thread-safe. Its order is the order
  // command_help lists.
  static const std::vector<Command> commands = {
      {"get_status", {}, Runs::kInOrder,
       [](AppState& app, Host&, const Json&) { return Reply::of(get_status(app)); },
       "the installation and the settings"},
      {"set_install_dir", {{"path", ArgType::kText}}, Runs::kInOrder,
       [](AppState& app, Host&, const Json& a) { return set_install_dir(app, text(a, "path")); },
       "choose the install folder (a full path)"},
      {"set_close_on_launch", {{"value", ArgType::kBool}}, Runs::kInOrder,
       [](AppState& app, Host&, const Json& a) {
         return set_close_on_launch(app, flag(a, "value"));
       },
       "close the launcher when the game starts"},
      {"set_download_limit", {{"kib", ArgType::kCount}}, Runs::kInOrder,
       [](AppState& app, Host&, const Json& a) { return set_download_limit(app, count(a, "kib")); },
       "cap the download rate at this many KiB a second (0: no cap)"},
      {"set_pack_wanted", {{"id", ArgType::kText}, {"wanted", ArgType::kBool}}, Runs::kInOrder,
       [](AppState& app, Host&, const Json& a) {
         return set_pack_wanted(app, text(a, "id"), flag(a, "wanted"));
       },
       "tick or untick a pack (id: a pack id)"},
      {"cancel_sync", {}, Runs::kNow,
       [](AppState& app, Host&, const Json&) { return cancel_sync(app); },
       "ask a running sync to stop"},
      {"remove_pack", {{"id", ArgType::kText}}, Runs::kInOrder,
       [](AppState& app, Host&, const Json& a) { return remove_pack(app, text(a, "id")); },
       "delete an installed pack's files"},
      {"uninstall_game", {}, Runs::kInOrder,
       [](AppState& app, Host&, const Json&) { return uninstall_game(app); },
       "delete the game's files; saves are kept"},
      {"open_install_dir", {}, Runs::kInOrder,
       [](AppState& app, Host&, const Json&) { return open_install_dir(app); },
       "open the install folder in the file manager"},
      {"vc_runtime_ok", {}, Runs::kInOrder,
       [](AppState&, Host&, const Json&) { return Reply::of(vc_runtime_ok()); },
       "whether the game's runtime is present"},
      {"fetch_channel", {}, Runs::kTask,
       [](AppState& app, Host&, const Json&) { return fetch_channel(app); },
       "what the release channel publishes now"},
      {"sync_item",
       {{"item", ArgType::kText}, {"manifest", ArgType::kText}, {"repair", ArgType::kBool},
        {"limit", ArgType::kCount, true}},
       Runs::kTask,
       [](AppState& app, Host& host, const Json& a) {
         return sync_item(app, host, text(a, "item"), text(a, "manifest"), flag(a, "repair"),
                          optional_count(a, "limit"));
       },
       "install, update or repair one item (item: \"\" for the game, else a pack id; "
       "manifest: its path as the channel gives it; limit: bytes a second for this run, "
       "in place of the setting)"},
      {"update_size", {{"item", ArgType::kText}, {"manifest", ArgType::kText}}, Runs::kTask,
       [](AppState& app, Host&, const Json& a) {
         return update_size(app, text(a, "item"), text(a, "manifest"));
       },
       "what sync_item would download and write now, in bytes"},
      {"launch_game", {}, Runs::kTask,
       [](AppState& app, Host& host, const Json&) {
         return launch_game(app, host, vc_runtime_place());
       },
       "start the game"},
      {"self_update", {{"channel", ArgType::kChannel}}, Runs::kTask,
       [](AppState& app, Host& host, const Json& a) {
         // The argument already decoded as a channel in has_type. If launcher_channel still yields
         // nothing, the call is answered as untrusted and no update starts.
         auto channel = launcher_channel(app, a.at("channel"));
         if (!channel) return Reply::fail(Error::coded("untrusted", {"channel", "missing signature"}));
         return self_update(host, *channel);
       },
       "install a newer published launcher (channel: as fetch_channel answers it)"},
      {"gpu_names", {}, Runs::kTask,
       [](AppState&, Host&, const Json&) { return Reply::of(gpu_names()); },
       "the machine's graphics adapters"},
  };
  return commands;
}

// A linear search; a null result is what callers read as an unknown command.
const Command* find(const std::string& name) {
  for (const auto& c : table())
    if (name == c.name) return &c;
  return nullptr;
}

const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::kText: return "a string";
    case ArgType::kBool: return "a boolean";
    case ArgType::kCount: return "a whole number";
    case ArgType::kObject: return "an object";
    case ArgType::kChannel: return "a release channel object";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

const char* short_type_name(ArgType t) {
  switch (t) {
    case ArgType::kText: return "string";
    case ArgType::kBool: return "boolean";
    case ArgType::kCount: return "number";
    case ArgType::kObject: return "object";
    case ArgType::kChannel: return "channel";
  }
  return "";
}

bool has_type(const Json& v, ArgType t) {
  switch (t) {
    case ArgType::kText: return v.is_string();
    case ArgType::kBool: return v.is_boolean();
    // A non-negative number may be held as a signed integer, so such a value is accepted when it
    // is at least 0. -1 is refused, and so is 2.5, which is not an integer.
    case ArgType::kCount: return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    case ArgType::kObject: return v.is_object();
    // A channel argument passes only when it decodes as a whole channel.
    case ArgType::kChannel: return decode_channel(v).has_value();
  }
  return false;
}

// The bridge's own refusals name the argument and the command.
Error check_args(const Command& c, const Json& args) {
  // CommandQueue passes a null Json when the argument text fails to parse. The call lands here and
  // is refused, even for a command that takes no arguments.
  if (!args.is_object())
    return Error::coded(std::string("arguments of command ") + c.name + " must be an object");
  for (const Arg& a : c.args) {
    auto it = args.find(a.key);
    // Only the keys in the schema are checked, and extra keys in args are ignored.
    if (it == args.end() && a.optional) continue;
    if (it == args.end())
      return Error::coded(std::string("missing argument ") + a.key + " for command " + c.name);
    if (!has_type(*it, a.type))
      return Error::coded(std::string("argument ") + a.key + " of command " + c.name +
                          " must be " + type_name(a.type));
  }
  return Error();
}

// A command's answer. What escapes it is a fault of ours: answered like any
// failure, while the process and every other command in it go on.
Reply answer(const Command& c, AppState& app, Host& host, const Json& args) {
  try {
    return c.run(app, host, args);
  } catch (...) {
    return Reply::fail(escaped_error());
  }
}

}  // namespace

// For sync_item this builds {"item": string, "manifest": string, "repair": boolean, "limit"?:
// number}. A command without arguments gets "".
std::vector<CommandHelp> command_help() {
  std::vector<CommandHelp> out;
  for (const Command& c : table()) {
    std::string args;
    for (const Arg& a : c.args) {
      args += args.empty() ? "{" : ", ";
      args += std::string("\"") + a.key + "\"" + (a.optional ? "?" : "") + ": " +
              short_type_name(a.type);
    }
    if (!args.empty()) args += "}";
    out.push_back({c.name, args, c.about});
  }
  return out;
}

bool is_task_command(const std::string& name) {
  const Command* c = find(name);
  return c && c->runs == Runs::kTask;
}

Error bridge_refusal(const std::string& name, const Json& args) {
  const Command* c = find(name);
  if (!c) return Error::coded("unknown command " + name);
  return check_args(*c, args);
}

void dispatch(AppState& app, Host& host, const std::string& name, const Json& args, Done done) {
  // A refusal covers an unknown name, so c below is never null.
  if (Error refusal = bridge_refusal(name, args); !refusal.ok()) return done(Reply::fail(refusal));
  const Command* c = find(name);
  // kNow and kInOrder commands both answer here, so done has run before dispatch returns.
  if (c->runs != Runs::kTask) return done(answer(*c, app, host, args));
  // args is copied into the thread because the caller's Json may be gone once dispatch returns.
  // app and host are taken by reference and must live until done runs. CommandQueue keeps host
  // alive by capturing its shared_ptr in done.
  std::thread([c, &app, &host, args, done = std::move(done)] {
    Reply r = answer(*c, app, host, args);
    // The thread's TLS state would otherwise be freed only after the answer,
    // racing a program that ends as soon as it has it.
    end_http_thread();
    done(std::move(r));
  }).detach();
}

// worker_ is declared last, so the thread starts only after the lock, the condition, the deque and
// stop_ exist.
CommandQueue::CommandQueue(AppState& app) : app_(app), worker_([this] { work(); }) {}

CommandQueue::~CommandQueue() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // stop_ is set under the lock so the worker cannot miss it between testing the predicate and
    // going to sleep.
    stop_ = true;
  }
  ready_.notify_all();
  // join returns once the worker sees stop_. A task it already started keeps running on its own
  // detached thread.
  worker_.join();
}

void CommandQueue::call(std::shared_ptr<Host> host, const std::string& name, std::string args_json,
                        Done done) {
  const Command* c = find(name);
  // Handled on the caller's thread: a stop request never waits behind the queue, and an unknown
  // name is refused at once.
  if (!c || c->runs == Runs::kNow) {
    auto args = read_json(args_json);
    return dispatch(app_, *host, name, args.ok() ? *args : Json(), std::move(done));
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back({std::move(host), name, std::move(args_json), std::move(done)});
  }
  ready_.notify_one();
}

void CommandQueue::work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    // The predicate is tested again after every wake, so a spurious wake-up does not pop an empty
    // deque.
    ready_.wait(hold, [this] { return stop_ || !calls_.empty(); });
    // stop_ is tested before a call is taken, so calls still queued are abandoned even when the
    // deque is not empty.
    if (stop_) return;
    Call call = std::move(calls_.front());
    calls_.pop_front();
    // The lock is released while the command runs so call() can keep queueing. A task only starts
    // its thread here, so the next queued call may begin before the task answers.
    hold.unlock();
    auto args = read_json(call.args_json);
    // A task's thread keeps the host until it answers.
    dispatch(app_, *call.host, call.name, args.ok() ? *args : Json(),
             [host = call.host, done = std::move(call.done)](Reply r) { done(std::move(r)); });
    // The lock is taken again before the next wait, which needs it held.
    hold.lock();
  }
}

}  // namespace qm
