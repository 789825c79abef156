// quillmarsh-cli: the launcher's commands from a terminal or a script.
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "main/commands.h"
#include "main/player_commands.h"
#include "main/player_verbs.h"
#include "main/startup.h"
#include "main/terminal_text.h"
#include "platform/platform.h"
#include "remote/http.h"

namespace {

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

  void print(const qm::Json& line) { print_text(qm::write_json(line)); }
  // One line: before, the JSON text made printable, after.
  void print_text(std::string json, std::string_view before = "", std::string_view after = "") {
    json = qm::printable_json(json);
    std::lock_guard<std::mutex> lock(mu_);
    std::fwrite(before.data(), 1, before.size(), stdout);
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fwrite(after.data(), 1, after.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  bool exit_requested() const { return exit_requested_; }

 private:
  std::mutex mu_;
  std::atomic<bool> exit_requested_{false};
};

int call(const std::string& name, const qm::Json& args) {
  LineHost host;
  // A call the bridge would refuse is bad usage, told before anything starts.
  if (qm::Error refusal = qm::bridge_refusal(name, args); !refusal.ok()) {
    host.print(qm::Json{{"err", qm::Reply::fail(refusal).error}});
    return qm::kExitUsage;
  }
  auto app = qm::start_up();
  qm::platform::route_interrupts_to(app->cancel.get());
  std::promise<qm::Reply> answer;
  qm::dispatch(*app, host, name, args, [&answer](qm::Reply r) { answer.set_value(std::move(r)); });
  qm::Reply r = answer.get_future().get();
  // The answer is put in place as text: it may be written already, and large.
  if (r.ok) {
    host.print_text(r.written.empty() ? qm::write_json(r.value) : std::move(r.written), "{\"ok\":", "}");
  } else {
    host.print(qm::Json{{"err", r.error}});
  }
  if (host.exit_requested()) return 0;
  return r.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Setting up TLS takes milliseconds: done while the arguments and the
  // settings are read, most commands' first request finds it ready.
  std::jthread set_up([] { qm::set_up_http(); });
  qm::platform::prepare_terminal();
  std::vector<std::string> args = qm::platform::utf8_arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return qm::run_cli(static_cast<int>(args.size()), pointers.data(), call);
}
