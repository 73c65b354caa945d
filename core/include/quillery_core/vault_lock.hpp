// The vault's lock for imports and repairs: runs that write many notes and the import map must
// not interleave, or a note is created twice under two ids. An advisory lock (flock) on
// ".ulvo-quillery/import.lock", held for the whole run and released when the process ends,
// however it ends. Readers and the window's own saves do not take it.
#pragma once

#include <filesystem>

namespace quillery_core {

class VaultLock {
public:
    // Takes the lock of the vault at `root` without waiting. Throws QuilleryError: Message
    // "another import or repair is running in this vault" when another run holds it, Io when the
    // lock file cannot be opened or created (the marker folder must exist).
    static VaultLock acquire(const std::filesystem::path& root);

    VaultLock(VaultLock&& other) noexcept;
    VaultLock& operator=(VaultLock&&) = delete;
    VaultLock(const VaultLock&) = delete;
    VaultLock& operator=(const VaultLock&) = delete;
    ~VaultLock();

    // The lock file's path under `root`.
    static std::filesystem::path path(const std::filesystem::path& root);

private:
    explicit VaultLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace quillery_core
