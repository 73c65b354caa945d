#include "prefault.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace ulvo_quillery::prefault {

void prefault(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t kWorthIt = std::size_t{1} << 20;
    if (!data || bytes < kWorthIt) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    // The range lies inside a live allocation; an older kernel answers EINVAL and nothing changes.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace ulvo_quillery::prefault
