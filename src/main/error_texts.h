// The English texts of the launcher screen, for the command-line tool: taken
// from the screen's own string table (ui/i18n.js) when the program is built,
// so that both show the same words.
#pragma once

#include <map>
#include <string>

namespace qm {

// The English text of a key, with {name} placeholders filled from vars (those
// vars lacks stay as written); the key itself when the table lacks it.
std::string english_text(const std::string& key, const std::map<std::string, std::string>& vars = {});

// The English text of an error string "code|arg|arg": the text of "err_" +
// code with {0}, {1}... replaced by the arguments (missing ones empty), or the
// error exactly as it came when the code has no text.
std::string error_message(const std::string& error);
// The same for a terminal: where the screen's next step is a button, the
// command to run; a download that lost its server is told as such.
std::string terminal_error_message(const std::string& error);

}  // namespace qm
