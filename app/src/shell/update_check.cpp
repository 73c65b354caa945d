#include "update_check.hpp"

#include <system_error>
#include <thread>

namespace ulvo_quillery::gui {

std::optional<std::optional<quillery_core::updater::UpdateInfo>> UpdateReceiver::try_recv() {
    std::lock_guard lock(state->mutex);
    if (state->queue.empty()) return std::nullopt;
    auto message = std::move(state->queue.front());
    state->queue.pop_front();
    return message;
}

UpdateCheck default_update_check() {
    return [] { return quillery_core::updater::check_for_update(kVersion); };
}

UpdateReceiver spawn_update_check(UpdateCheck check, std::function<void()> wake) {
    UpdateReceiver receiver;
    // The thread holds only a weak handle: a message for a window that is gone is dropped.
    std::weak_ptr<UpdateReceiver::State> target = receiver.state;
    try {
        std::thread([check = std::move(check), wake = std::move(wake), target] {
            std::optional<quillery_core::updater::UpdateInfo> info;
            try {
                if (check) info = check();
            } catch (...) {
                info.reset();  // a failed check says nothing
            }
            if (auto state = target.lock()) {
                {
                    std::lock_guard lock(state->mutex);
                    state->queue.push_back(std::move(info));
                }
                if (wake) wake();
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the window simply never hears of an update.
    }
    return receiver;
}

}  // namespace ulvo_quillery::gui
