#include "platform/socket.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>

namespace qm::platform {

bool set_receive_buffer(int socket, size_t bytes) {
  // The kernel doubles the figure for its own bookkeeping and keeps about half
  // of the whole for data.
  int value = static_cast<int>(std::min<size_t>(bytes, INT_MAX / 2));
  return setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &value, sizeof value) == 0;
}

}  // namespace qm::platform
