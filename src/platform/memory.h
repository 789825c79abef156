// Handing memory the program no longer uses back to the system.
#pragma once

namespace qm::platform {

// Returns freed heap pages to the system, so that a large document read and
// dropped does not keep the process's footprint up for the rest of a job.
void release_free_memory();

}  // namespace qm::platform
