// Reads a release key file with the launcher's own reader of key lines; built
// and run while the build is configured, so that the build refuses any line
// the launcher would not read.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/public_key.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::cout << "cannot be read\n";
    return 1;
  }
  size_t bad = 0;
  if (qm::parse_key_lines(text.str(), &bad)) return 0;
  std::istringstream lines(text.str());
  std::string line;
  for (size_t i = 0; i < bad; ++i) std::getline(lines, line);
  std::cout << "line " << bad << " is not a key line (\"ed25519 \" and the base64 of an Ed25519 "
            << "public key that is not of small order): " << line << "\n";
  return 1;
}
