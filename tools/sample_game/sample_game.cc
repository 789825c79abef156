// A stand-in game for demos and tests: started by the launcher with its own
// folder as working folder, it leaves a line in Saves/ and ends quietly.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

int main() {
  std::string version = "unknown";
  std::ifstream("version.txt") >> version;

  std::string packs;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("Packs", ec)) {
    if (!entry.is_directory(ec)) continue;
    if (!packs.empty()) packs += ",";
    packs += entry.path().filename().string();
  }

  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::string line = "started version " + version + " packs [" + packs + "] at " +
                     std::to_string(seconds.count());

  fs::create_directories("Saves", ec);
  std::ofstream save("Saves/sample_game.log", std::ios::app);
  save << line << "\n";
  if (!save) {
    std::cerr << "sample game: cannot write Saves/sample_game.log\n";
    return 1;
  }
  return 0;
}
