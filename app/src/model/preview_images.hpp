// Where a preview image comes from and how big it is drawn: the pure half of the preview's images.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ulvo_quillery::preview_images {

// Widest an image is ever drawn, in points.
inline constexpr float kMaxImageWidth = 480;

struct Size {
    float width = 0;
    float height = 0;
    bool operator==(const Size&) const = default;
};

// The size an image of `width` x `height` pixels is drawn at in a column `available` points wide:
// scaled down to fit min(available, 480), never enlarged.
Size display_size(int width, int height, float available);

// The file an image reference names: the url itself when it is an absolute path of a regular
// file, else the vault root joined with the url, else the root's "notes" folder joined with it,
// the first that is a regular file. The url is used as written (no decoding; a web address never
// resolves). None when nothing resolves. Never fails.
std::optional<std::filesystem::path> resolve_image_path(const std::filesystem::path& vault_root, std::string_view url);

// The cache key of a resolved path: its text as UTF-8, invalid sequences replaced by U+FFFD.
std::string path_key(const std::filesystem::path& path);

// The widest a picture's pixels need to be for a screen of `scale` device pixels per point: as
// wide as it is ever drawn, in device pixels (never below the width drawn at scale 1).
std::uint32_t texture_width_limit(float scale);

// A file's size and modification time when it was looked at.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const FileStamp&) const = default;
};

// Decoded pixels (4 bytes per pixel, rows from the top).
struct Decoded {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Reads and decodes the file at a path, at most `max_width` pixels wide; none when it cannot or
// when `abandon` was set meanwhile (it is looked at as the work goes on).
using DecodeFn = std::function<std::optional<Decoded>(const std::filesystem::path&, std::uint32_t max_width,
                                                      const std::atomic<bool>& abandon)>;

// Pictures decoded on one worker thread, so that a large one never holds up the window. The job
// asked for most recently runs first (the pictures in view are asked for every frame). At most
// two finished pictures wait to be taken: the worker pauses rather than pile up pixels.
class DecodeQueue {
public:
    struct Result {
        std::string key;
        FileStamp stamp;
        std::optional<Decoded> pixels;  // none: the file did not decode
    };

    explicit DecodeQueue(DecodeFn decode);
    // Drops the jobs not started, abandons the one running and waits for it.
    ~DecodeQueue();
    DecodeQueue(const DecodeQueue&) = delete;
    DecodeQueue& operator=(const DecodeQueue&) = delete;

    // Asks for `path` under `key`; asking again for a key queued or running only marks it as
    // wanted now.
    void request(const std::string& key, const std::filesystem::path& path, std::uint32_t max_width, FileStamp stamp);
    // True while `key` is queued, running or finished and not yet taken.
    bool pending(const std::string& key) const;
    // True while anything is queued, running or waiting to be taken.
    bool busy() const;
    // The pictures finished since the last call, oldest first.
    std::vector<Result> take();
    // Forgets every job: queued, finished or running (abandoned; its result is dropped).
    void clear();

private:
    struct Job {
        std::filesystem::path path;
        std::uint32_t max_width = 0;
        FileStamp stamp;
        std::uint64_t asked = 0;
    };
    void run();

    DecodeFn decode_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Job> queued_;
    std::string running_;  // empty: none
    std::vector<Result> done_;
    std::uint64_t ask_counter_ = 0;
    bool stop_ = false;
    bool drop_running_ = false;
    std::atomic<bool> abandon_{false};
    std::thread thread_;
};

// A picture held for drawing: its key, the bytes its pixels take, and when it was last drawn.
struct Held {
    std::string key;
    std::size_t bytes = 0;
    std::int64_t last_drawn = 0;
};

// The keys to let go of so that what stays takes at most `budget` bytes: the least recently drawn
// first. Pictures drawn at or after `keep_from` (those in view) are kept even over the budget:
// dropping one would only decode it again at once.
std::vector<std::string> to_release(std::vector<Held> held, std::size_t budget, std::int64_t keep_from);

}  // namespace ulvo_quillery::preview_images
