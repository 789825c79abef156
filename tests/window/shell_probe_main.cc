// Opens the launcher's window shell on a probe page that checks the shell from
// inside and reports through the bridge; prints the report and ends with the
// window. Run by tests/window/shell_probe.py under Xvfb.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "main/assets.h"
#include "base/json.h"
#include "platform/shell.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: quillmarsh-shell-probe PAGE_DIR DATA_DIR\n", stderr);
    return 2;
  }
  qm::platform::WindowConfig c;
  c.app_id = "com.quillmarsh.launcher";
  c.title = "Shell Probe";
  c.width = 1180;
  c.height = 700;
  c.min_width = 980;
  c.min_height = 600;
  c.content_security_policy = qm::kContentSecurityPolicy;
  c.first_page = "/index.html";
  c.data_dir = argv[2];
  for (const char* name : {"index.html", "probe.js", "probe.css", "dot.png", "font.ttf"}) {
    std::ifstream in(fs::path(argv[1]) / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string path = std::string("/") + name;
    c.files.push_back({path, std::string(*qm::content_type_for(path)), bytes.str()});
  }

  qm::platform::Shell shell;
  int status = 1;
  shell.set_command_handler([&](const std::string& name, const std::string& args,
                                qm::platform::Answer answer) {
    std::fprintf(stderr, "probe: %s %s\n", name.c_str(), args.c_str());
    if (name == "echo") return answer(true, args);
    if (name == "start_dir") return answer(true, qm::write_json(argv[2]));
    if (name == "fail") return answer(false, "disk_space|1.0|2.0");
    if (name == "task") {
      std::thread([&shell, answer = std::move(answer)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int n = 0; n < 3; ++n) shell.emit("sync-progress", "{\"n\":" + std::to_string(n) + "}");
        answer(true, "\"done\"");
      }).detach();
      return;
    }
    if (name == "report") {
      std::printf("%s\n", args.c_str());
      std::fflush(stdout);
      status = 0;
      answer(true, "null");
      shell.request_exit();
      return;
    }
    answer(false, "unknown command " + name);
  });
  int run = shell.run(c);
  return run != 0 ? run : status;
}
