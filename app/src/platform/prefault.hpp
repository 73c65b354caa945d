// Backing a large buffer with memory before it is filled.
#pragma once

#include <cstddef>

namespace ulvo_quillery::prefault {

// Asks the kernel to back the whole pages inside [data, data + bytes) with writable memory now,
// in one call. A buffer of hundreds of megabytes filled page by page otherwise takes one fault
// (a trap into the kernel) per page, which costs seconds where traps are dear (virtual machines).
// Small ranges, and kernels without the call, are left as they are.
void prefault(void* data, std::size_t bytes);

}  // namespace ulvo_quillery::prefault
