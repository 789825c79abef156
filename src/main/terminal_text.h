// Text from outside (the server, files, the command line) as the terminal tool
// prints it: no text may move the cursor, clear the screen, retitle the window
// or reach the clipboard (OSC 52).
#pragma once

#include <string>
#include <string_view>

namespace qm {

// Every control character (C0, DEL, C1) and every byte that starts no whole
// UTF-8 character as a visible escape ("\x1b"); printable text, UTF-8
// included, as it is.
std::string printable(std::string_view text);

// A JSON text with the controls that JSON lets through (DEL, C1) written as
// \u escapes too; the value it stands for is the same.
std::string printable_json(std::string_view json);

}  // namespace qm
