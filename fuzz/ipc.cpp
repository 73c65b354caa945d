// Hand-off and pending-action readers on arbitrary bytes: no crash, no hang, and whatever they
// accept is written back to a text that reads as the same request.
#include "quillery_core/ipc.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace quillery_core::ipc;
    if (auto action = parse_action(text)) {
        if (parse_action(action_to_json(*action)) != action) std::abort();
    }
    if (auto handoff = parse_handoff(text)) {
        // Texts that are not UTF-8 cannot come out of the strict reader, so the round trip is exact.
        if (parse_handoff(handoff_to_json(*handoff)) != handoff) std::abort();
    }
    return 0;
}
