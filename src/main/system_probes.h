// Small looks at the player's machine.
#pragma once

#include <string>
#include <vector>

#include "main/app_state.h"
#include "main/reply.h"

namespace qm {

// Adapter names from the query's output: one per line, trimmed, without empty
// lines and without remote, virtual, fallback or indirect display drivers.
std::vector<std::string> adapter_names(const std::string& output);
// The display controllers of `lspci -mm` output, one "vendor device" per line.
std::string lspci_display_lines(const std::string& lspci_output);
// Never fails: any problem gives an empty list.
std::vector<std::string> gpu_names();

Reply open_install_dir(AppState& app);

}  // namespace qm
