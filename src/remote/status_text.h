// HTTP statuses as the client's texts name them.
#pragma once

#include <string>

namespace qm {

// "404 Not Found"; "<unknown status code>" in place of an unknown phrase.
std::string status_text(int status);
// "HTTP status client error (404 Not Found) for url (URL)" and the server-error twin.
std::string status_error_text(int status, const std::string& reason_sent, const std::string& url);

}  // namespace qm
