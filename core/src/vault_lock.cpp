#include "quillery_core/vault_lock.hpp"

#include "quillery_core/error.hpp"
#include "quillery_core/file_write.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillery_core {

std::filesystem::path VaultLock::path(const std::filesystem::path& root) { return marker_folder(root) / "import.lock"; }

VaultLock VaultLock::acquire(const std::filesystem::path& root) {
    // O_NOFOLLOW: a link planted under the name must not make us create or lock a file elsewhere.
    // O_NONBLOCK: a pipe under the name must not hang the run.
    const int fd = ::open(path(root).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) throw_io(errno);
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) throw_message("another import or repair is running in this vault");
        throw_io(err);
    }
    return VaultLock(fd);
}

VaultLock::VaultLock(VaultLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

VaultLock::~VaultLock() {
    // Closing the file gives the lock back; the file stays, so that no second run can lock a
    // fresh file of the same name while the first still holds the old one.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quillery_core
