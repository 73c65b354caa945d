// The update check that runs beside the window: one thread, one message.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "quillery_core/channel.hpp"
#include "quillery_core/updater.hpp"

namespace ulvo_quillery::update_check {

// The running version, as the update check compares it: the project's version in CMake.
extern const char* const kVersion;

// Receiving end of the update check's one message: an update, or none when there is no update or
// the check failed.
using UpdateReceiver = quillery_core::Receiver<std::optional<quillery_core::updater::UpdateInfo>>;

// What the update-check thread runs: the updater's check by default; tests put their own.
using UpdateCheck = std::function<std::optional<quillery_core::updater::UpdateInfo>()>;
UpdateCheck default_update_check();

// Starts one detached thread that runs `check` and sends exactly one message (an empty one when
// the check throws), then calls `wake` (may be empty) so the window takes it without waiting.
UpdateReceiver spawn_update_check(UpdateCheck check, std::function<void()> wake = {});

}  // namespace ulvo_quillery::update_check
