// quillmarsh-launcher: the launcher's window around the command bridge.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "main/assets.h"
#include "main/commands.h"
#include "main/startup.h"
#include "main/window_icons.h"
#include "platform/platform.h"
#include "platform/shell.h"

namespace {

namespace platform = qm::platform;

constexpr char kAppId[] = "com.quillmarsh.launcher";
constexpr size_t kConfigStack = 8 * 1024 * 1024;
constexpr int kConfigFailed = 101;
// Names a file the launcher creates once the page is first on the screen,
// for a script that takes a picture of the window.
constexpr char kPaintedFileVariable[] = "QUILLMARSH_PAINTED_FILE";

// One per call, so that an exit asked for by a command follows that command's answer.
class CallHost : public qm::Host {
 public:
  explicit CallHost(platform::Shell& shell) : shell_(shell) {}
  void emit(const std::string& event, const qm::Json& payload) override {
    shell_.emit(event, qm::write_json(payload));
  }
  void request_exit() override { exit_ = true; }
  bool exit_requested() const { return exit_; }

 private:
  platform::Shell& shell_;
  std::atomic<bool> exit_{false};
};

std::optional<platform::WindowConfig> build_config(std::string* error) {
  platform::WindowConfig c;
  c.app_id = kAppId;
  c.title = "Quillmarsh Launcher";
  c.width = 1180;
  c.height = 700;
  c.min_width = 980;
  c.min_height = 600;
  c.background[0] = 5;
  c.background[1] = 7;
  c.background[2] = 12;
  c.content_security_policy = qm::kContentSecurityPolicy;
  c.first_page = "/index.html";
  for (const qm::Asset& a : qm::page_assets()) {
    auto type = qm::content_type_for(a.path);
    auto bytes = qm::brotli_decode(a.data, a.size);
    if (!type || !bytes) {
      *error = "the page file " + std::string(a.path) + " in the program is damaged";
      return std::nullopt;
    }
    c.files.push_back({std::string(a.path), std::string(*type), std::move(*bytes)});
  }
  if (auto data = platform::local_app_data()) c.data_dir = *data / kAppId / "webview";
  for (std::string_view png : qm::window_icons()) c.icons.emplace_back(png);
  if (const char* painted = std::getenv(kPaintedFileVariable); painted && *painted) {
    c.on_painted = [file = std::string(painted)] { std::ofstream(file) << "painted\n"; };
  }
  return c;
}

}  // namespace

int main() {
  // The same start as the command-line tool's: the set-aside program goes,
  // the settings are read. Neither ever fails.
  std::unique_ptr<qm::AppState> app = qm::start_up();

  platform::Shell shell;

  // Commands answer from other threads; the shell hands each answer to the page.
  qm::CommandQueue commands(*app);
  std::atomic<int> running{0};
  shell.set_command_handler([&](const std::string& name, const std::string& args_json,
                                platform::Answer answer) {
    auto host = std::make_shared<CallHost>(shell);
    ++running;
    commands.call(host, name, args_json,
                  [&shell, &running, host, answer = std::move(answer)](qm::Reply r) {
                    answer(r.ok, r.ok ? r.text() : r.error);
                    if (host->exit_requested()) shell.request_exit();
                    --running;
                  });
  });

  // The page is decoded on a thread with a known stack: the decoder's needs do
  // not depend on how the platform sized the main thread.
  std::optional<platform::WindowConfig> config;
  std::string error;
  if (!platform::run_on_thread_with_stack(kConfigStack, [&] { config = build_config(&error); })) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return kConfigFailed;
  }
  if (!config) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kConfigFailed;
  }

  int status = shell.run(*config);
  if (running > 0) {
    // Commands still running end with the process; their state must not be torn down under them.
    std::fflush(nullptr);
    std::quick_exit(status);
  }
  return status;
}
