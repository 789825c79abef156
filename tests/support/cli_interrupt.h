// quillmarsh-cli stopped by a signal at a chosen moment of its download: once
// its ".part" file holds enough bytes (and another file is in place, if one is
// named), as a player's Ctrl-C or a power cut would land.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/cli_run.h"

namespace qm::test {

struct InterruptAt {
  std::filesystem::path part;  // grows while the content downloads
  uint64_t min_size = 0;
  std::filesystem::path in_place = {};  // empty: nothing else to wait for
  const char* signal = "INT";
};

// Waits at most 30 s for the moment. `out` holds stdout and stderr together.
inline CliRun cli_interrupted(const std::vector<std::string>& args, const InterruptAt& at) {
  static const char kScript[] = R"(
part=$1; min=$2; need=$3; sig=$4; shift 4
out=$(mktemp)
"$@" > "$out" 2>&1 &
pid=$!
i=0
while [ $i -lt 1500 ]; do
  size=$(stat -c %s "$part" 2>/dev/null || echo 0)
  if [ "$size" -ge "$min" ] && { [ -z "$need" ] || [ -e "$need" ]; }; then break; fi
  sleep 0.02
  i=$((i+1))
done
kill -"$sig" $pid
wait $pid
status=$?
cat "$out"
rm -f "$out"
exit $status
)";
  std::vector<std::string> sh_args = {"-c", kScript, "sh", at.part.string(),
                                      std::to_string(at.min_size), at.in_place.string(),
                                      at.signal, QM_CLI_PATH};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  auto r = platform::run_and_wait("sh", sh_args, /*capture=*/true);
  EXPECT_TRUE(r.ok()) << r.error().text();
  if (!r.ok()) return {};
  return {r->exit_code, r->out, r->err};
}

}  // namespace qm::test
