// quillmarsh-cli: the launcher's commands from a terminal or a script.
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/commands.h"
#include "main/player_commands.h"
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

  void print(const qm::Json& line) {
    std::lock_guard<std::mutex> lock(mu_);
    std::string text = qm::printable_json(qm::write_json(line)) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  bool exit_requested() const { return exit_requested_; }

 private:
  std::mutex mu_;
  std::atomic<bool> exit_requested_{false};
};

int call(const std::string& name, const qm::Json& args) {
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
