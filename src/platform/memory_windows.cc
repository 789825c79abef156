/*
 * Gives freed heap memory back to the system through the C runtime's _heapmin.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace qm::platform {

void release_free_memory() { _heapmin(); }

}  // namespace qm::platform
