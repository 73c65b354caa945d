// What both tray suites (on fakes and on a private X server) start from.
#pragma once

#include "tray.hpp"

#include "quillery_core/ipc.hpp"
#include "temp_home.hpp"

#include <filesystem>

using namespace ulvo_quillery::tray;
using ulvo_quillery::AppSettings;
using ulvo_quillery::window_show::WindowActivator;
using quillery_test::TempHome;
using quillery_test::write_bytes;
namespace fs = std::filesystem;

namespace tray_test {

// The least a folder needs to be taken for a vault: its metadata file.
inline fs::path make_vault(const fs::path& root) {
    write_bytes(root / ".ulvo-quillery" / "meta.json", "{}");
    return root;
}

}  // namespace tray_test
