// quillmarsh-cli: the launcher's commands from a terminal or a script.
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "main/commands.h"
#include "main/player_commands.h"
#include "main/startup.h"
#include "platform/platform.h"

namespace {

const char kUsage[] =
    "usage: quillmarsh-cli call COMMAND [ARGS]\n"
    "  Runs one launcher command. ARGS is a JSON object (default {}).\n"
    "  Prints each event as {\"event\":NAME,\"payload\":PAYLOAD}, then {\"ok\":RESULT}\n"
    "  (exit 0) or {\"err\":ERROR} (exit 1). Ctrl-C asks a running sync to stop.\n";

// Prints events and the answer as JSON lines; lines never interleave.
class LineHost : public qm::Host {
 public:
  void emit(const std::string& event, const qm::Json& payload) override {
    qm::Json line;
    line["event"] = event;
    line["payload"] = payload;
    print(line);
  }
  void request_exit() override { exit_requested_ = true; }

  void print(const qm::Json& line) {
    std::lock_guard<std::mutex> lock(mu_);
    std::string text = qm::write_json(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  bool exit_requested() const { return exit_requested_; }

 private:
  std::mutex mu_;
  std::atomic<bool> exit_requested_{false};
};

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int call(int argc, char** argv) {
  if (argc < 3 || argc > 4) return usage();
  std::string name = argv[2];
  qm::Json args = qm::Json::object();
  if (argc == 4) {
    auto parsed = qm::read_json(argv[3]);
    if (!parsed || !parsed->is_object()) return usage();
    args = std::move(*parsed);
  }
  auto app = qm::start_up();
  qm::platform::route_interrupts_to(app->cancel.get());
  LineHost host;
  std::promise<qm::Reply> answer;
  qm::dispatch(*app, host, name, args, [&answer](qm::Reply r) { answer.set_value(std::move(r)); });
  qm::Reply r = answer.get_future().get();
  qm::Json last;
  if (r.ok) {
    last["ok"] = r.value;
  } else {
    last["err"] = r.error;
  }
  host.print(last);
  if (host.exit_requested()) return 0;
  return r.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "call") return call(argc, argv);
  return qm::run_player_command(argc, argv, kUsage);
}
