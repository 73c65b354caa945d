#include "quillery_core/file_write.hpp"

#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "quillery_core/ids.hpp"

namespace quillery_core {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_fs(const fs::path& path, int err) {
    throw fs::filesystem_error("cannot write file", path, std::error_code(err, std::generic_category()));
}

}  // namespace

TargetChanged::TargetChanged(const fs::path& target)
    : QuilleryError(ErrorKind::Message, "changed by another program during the save: " + target.string()) {}

std::string note_temp_file_name(std::string_view file_name) {
    // The name is cut so that the temporary name stays within the file-name limit even when the
    // note's own name nearly fills it.
    // Built by appending: g++ 12 at -O3 takes `"." + std::string(...)` for an overlapping copy
    // (-Wrestrict, a known false alarm).
    std::string name = ".";
    name.append(file_name.substr(0, 64)).append(".").append(new_id().substr(0, 12)).append(".tmp");
    return name;
}

namespace {

// Whether `name` is "." + at least one byte + "." + 12 characters of 0-9 and a-z + `suffix`.
bool is_temp_name_ending(std::string_view name, std::string_view suffix) {
    const size_t tail = 1 + 12 + suffix.size();
    if (name.size() < 2 + tail || name.front() != '.' || !name.ends_with(suffix)) return false;
    const std::string_view random = name.substr(name.size() - tail + 1, 12);
    return name[name.size() - tail] == '.' && std::all_of(random.begin(), random.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
           });
}

}  // namespace

bool is_note_temp_file_name(std::string_view name) { return is_temp_name_ending(name, ".tmp"); }

std::string batch_temp_file_name(std::string_view file_name) {
    std::string name = note_temp_file_name(file_name);
    name.insert(name.size() - 4, ".batch");
    return name;
}

bool is_batch_temp_file_name(std::string_view name) { return is_temp_name_ending(name, ".batch.tmp"); }

fs::path marker_folder(const fs::path& vault_root) { return vault_root / ".ulvo-quillery"; }

fs::path temporary_path_beside(const fs::path& target, bool batch) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string name = target.filename().string();
    return folder / (batch ? batch_temp_file_name(name) : note_temp_file_name(name));
}

WholeFileWriter::WholeFileWriter(const fs::path& path, const WholeFileOptions& options)
    : path_(path), target_(path), options_(options) {
    std::error_code ec;
    if (options.links == LinkedTarget::Follow && fs::is_symlink(target_, ec)) {
        // A dangling link resolves to itself, so it is replaced rather than written through.
        fs::path resolved = fs::weakly_canonical(target_, ec);
        if (!ec) target_ = resolved;
    }
    const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    if (options.create_folders) {
        fs::create_directories(folder, ec);
        if (ec) throw fs::filesystem_error("cannot create folder", folder, ec);
    }
    temp_ = temporary_path_beside(target_, options.batch);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) throw_fs(path_, errno);
    if (options.mode) {
        if (::fchmod(fd_, *options.mode) != 0) fail(errno);
    } else {
        struct stat st;
        if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd_, st.st_mode & 07777);
    }
}

WholeFileWriter::~WholeFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!done_) ::unlink(temp_.c_str());
}

void WholeFileWriter::fail(int err) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw_fs(path_, err);
}

void WholeFileWriter::write(std::string_view bytes) {
    assert(fd_ >= 0 && "write after commit or release");
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void WholeFileWriter::close_checked() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw_fs(path_, errno);
}

void WholeFileWriter::commit() {
    assert(fd_ >= 0 && "commit twice or after release");
    if (::fsync(fd_) != 0) fail(errno);
    if (struct stat st; ::fstat(fd_, &st) == 0) written_ = stamp_of(st);
    close_checked();
    // The last look before the target is replaced: a write another program made since the
    // caller's look (while this file was written and flushed) is never replaced unseen.
    if (options_.seen) {
        struct stat st;
        std::optional<FileStamp> now;
        if (::stat(target_.c_str(), &st) == 0) now = stamp_of(st);
        else if (errno != ENOENT) fail(errno);
        if (now != options_.seen->stamp) {
            written_.reset();
            throw TargetChanged(path_);
        }
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        written_.reset();
        throw_fs(path_, errno);
    }
    done_ = true;
    if (options_.sync_folder) {
        const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
        int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The file itself is on disk already; a folder that cannot be flushed only delays the
        // entry's durability, which is no reason to report a failed write.
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
}

fs::path WholeFileWriter::release_unflushed() {
    assert(fd_ >= 0 && "release after commit");
    close_checked();
    done_ = true;
    return temp_;
}

FileStamp stamp_of(const struct stat& st) {
    return FileStamp{static_cast<std::uintmax_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void write_file_whole(const fs::path& path, std::string_view bytes, const WholeFileOptions& options) {
    WholeFileWriter writer(path, options);
    writer.write(bytes);
    writer.commit();
}

}  // namespace quillery_core
