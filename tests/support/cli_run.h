// The real quillmarsh-cli run as a terminal user runs it: exit status and texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace qm::test {

struct CliRun {
  int code = -1;
  std::string out, err;
};

inline CliRun cli(const std::vector<std::string>& args) {
  auto r = platform::run_and_wait(QM_CLI_PATH, args, /*capture=*/true);
  EXPECT_TRUE(r.ok()) << r.error().text();
  if (!r.ok()) return {};
  return {r->exit_code, r->out, r->err};
}

inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace qm::test
