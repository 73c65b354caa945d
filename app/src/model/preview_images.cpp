/*
 * Finds, sizes and decodes the preview's pictures, and picks which held ones to let go. Decoding
 * runs on one worker thread: a request waits in queued_, its key moves to running_ while it
 * decodes, and the result stays in done_ until take() collects it. One mutex guards these three,
 * and a key found in one of them is not queued again. The worker pauses while two results wait, so
 * take() has to be called for decoding to go on.
 */
#include "preview_images.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>

#include "quillery_core/text.hpp"

namespace ulvo_quillery::preview_images {

namespace fs = std::filesystem;

Size display_size(int width, int height, float available) {
    const float w = static_cast<float>(std::max(width, 0));
    const float h = static_cast<float>(std::max(height, 0));
    const float room = std::max(std::min(available, kMaxImageWidth), 0.0f);
    // Wide pictures shrink in proportion and narrow ones are never enlarged: 800 by 600 in a room
    // of 400 gives 400 by 300. The inner max keeps a zero width from dividing.
    const float scale = std::min(room / std::max(w, 1.0f), 1.0f);
    return Size{w * scale, h * scale};
}

namespace {

bool regular_file(const fs::path& p) {
    // With an error_code, a path that can't be examined counts as false instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<fs::path> resolve_image_path(const fs::path& vault_root, std::string_view url) {
    if (url.empty()) return std::nullopt;
    const fs::path named(std::u8string(url.begin(), url.end()));
    if (named.is_absolute()) {
        // Joining an absolute path to a folder gives the path again: nothing else to try.
        if (regular_file(named)) return named;
        return std::nullopt;
    }
    // The root is tried first, so it wins when both folders hold the name.
    for (const fs::path& candidate : {vault_root / named, vault_root / "notes" / named})
        if (regular_file(candidate)) return candidate;
    return std::nullopt;
}

std::string path_key(const fs::path& path) {
    const std::string& raw = path.native();
    std::string out;
    out.reserve(raw.size());
    // The loop has no step of its own: decode_utf8 moves i forward.
    for (size_t i = 0; i < raw.size();) quillery_core::append_utf8(out, quillery_core::decode_utf8(raw, i));
    return out;
}

std::uint32_t texture_width_limit(float scale) {
    // NaN would pass through clamp, so scales that aren't finite become 1 first.
    const float s = std::isfinite(scale) ? std::clamp(scale, 1.0f, 8.0f) : 1.0f;
    return static_cast<std::uint32_t>(std::ceil(kMaxImageWidth * s));
}

DecodeQueue::DecodeQueue(DecodeFn decode) : decode_(std::move(decode)), thread_([this] { run(); }) {}

DecodeQueue::~DecodeQueue() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        queued_.clear();
        // The join below waits for a running decode, which is handed this flag so it can end
        // early.
        abandon_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DecodeQueue::request(const std::string& key, const fs::path& path, std::uint32_t max_width, FileStamp stamp) {
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t asked = ++ask_counter_;
        if (auto it = queued_.find(key); it != queued_.end()) {
            // Asking again only raises the priority; the waiting job keeps its first path, width
            // and stamp.
            it->second.asked = asked;
            return;
        }
        if (running_ == key) return;
        for (const Result& r : done_)
            if (r.key == key) return;
        queued_.emplace(key, Job{path, max_width, stamp, asked});
    }
    wake_.notify_all();
}

bool DecodeQueue::pending(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (queued_.count(key) || running_ == key) return true;
    return std::any_of(done_.begin(), done_.end(), [&](const Result& r) { return r.key == key; });
}

bool DecodeQueue::busy() const {
    std::lock_guard lock(mutex_);
    return !queued_.empty() || !running_.empty() || !done_.empty();
}

std::vector<DecodeQueue::Result> DecodeQueue::take() {
    std::vector<Result> out;
    {
        std::lock_guard lock(mutex_);
        out.swap(done_);
    }
    // The worker may be waiting for room in done_.
    wake_.notify_all();
    return out;
}

void DecodeQueue::clear() {
    std::lock_guard lock(mutex_);
    queued_.clear();
    done_.clear();
    // A running decode can't be unqueued, so its result is marked to be discarded when it returns.
    if (!running_.empty()) {
        drop_running_ = true;
        abandon_ = true;
    }
}

void DecodeQueue::run() {
    constexpr std::size_t kMaxWaiting = 2;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || (!queued_.empty() && done_.size() < kMaxWaiting); });
        if (stop_) return;
        // The latest request goes first, ahead of older ones.
        auto newest = std::max_element(queued_.begin(), queued_.end(),
                                       [](const auto& a, const auto& b) { return a.second.asked < b.second.asked; });
        running_ = newest->first;
        const Job job = std::move(newest->second);
        queued_.erase(newest);
        drop_running_ = false;
        abandon_ = false;
        lock.unlock();
        std::optional<Decoded> pixels;
        try {
            pixels = decode_(job.path, job.max_width, abandon_);
        } catch (const std::exception&) {
            // Shown like a picture that does not decode (out of memory, for one).
        }
        lock.lock();
        // A failed decode is delivered too, with empty pixels. The key passes from running_ to
        // done_ under one lock, so pending() sees no gap.
        if (!drop_running_ && !stop_) done_.push_back(Result{std::move(running_), job.stamp, std::move(pixels)});
        running_.clear();
    }
}

std::vector<std::string> to_release(std::vector<Held> held, std::size_t budget, std::int64_t keep_from) {
    std::size_t total = 0;
    for (const Held& h : held) total += h.bytes;
    std::stable_sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.last_drawn < b.last_drawn; });
    std::vector<std::string> out;
    for (const Held& h : held) {
        // Oldest go first: with sizes 60, 50 and 40 and a budget of 100, releasing the 60 leaves
        // 90 and stops. Pictures drawn at keep_from or later stay even over budget.
        if (total <= budget || h.last_drawn >= keep_from) break;
        total -= h.bytes;
        out.push_back(h.key);
    }
    return out;
}

}  // namespace ulvo_quillery::preview_images
