// Socket settings the HTTP client asks for; Linux only, where libcurl opens the sockets.
#pragma once

#include <cstddef>

namespace qm::platform {

// Holds the kernel's receive buffer of a socket not yet connected near bytes
// (which also turns its own growing of the buffer off); false when refused.
bool set_receive_buffer(int socket, size_t bytes);

}  // namespace qm::platform
