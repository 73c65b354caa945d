#include "update_check.hpp"

#include <system_error>
#include <thread>

namespace ulvo_quillery::update_check {

const char* const kVersion = QUILLERY_VERSION;

UpdateCheck default_update_check() {
    return [] { return quillery_core::updater::check_for_update(kVersion); };
}

UpdateReceiver spawn_update_check(UpdateCheck check, std::function<void()> wake) {
    // The thread holds only a sender: a message for a window that is gone is dropped.
    auto [sender, receiver] = quillery_core::make_channel<std::optional<quillery_core::updater::UpdateInfo>>();
    try {
        std::thread([check = std::move(check), wake = std::move(wake), sender = std::move(sender)] {
            std::optional<quillery_core::updater::UpdateInfo> info;
            try {
                if (check) info = check();
            } catch (...) {
                info.reset();  // a failed check says nothing
            }
            if (sender.send(std::move(info)) && wake) wake();
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the window simply never hears of an update.
    }
    return std::move(receiver);
}

}  // namespace ulvo_quillery::update_check
