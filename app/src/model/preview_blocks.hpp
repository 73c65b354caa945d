// The preview's blocks of a note body and what is known of their heights: where each block
// starts, which blocks are laid out and measured, where each one's top is, and how an edit is
// spliced in. Laying a block out is the caller's (`Measure`): this file keeps the books.
//
// A long body is split only into where its blocks start; a block is read and laid out when it
// comes into view (or, a few thousand a frame, to learn its height), and the heights of blocks not
// measured yet are estimated from their length. Only a bounded number of laid-out blocks is kept.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillery_core/text.hpp"
#include "quillery_editor/highlight.hpp"

namespace ulvo_quillery::preview_blocks {

using quillery_editor::highlight::PreviewLine;
using Clock = std::chrono::steady_clock;

// What the body's editor knows of its changes: `serial` names its history and `revision` counts
// the changes; the last one, at `change_revision`, replaced bytes [change_start, change_start +
// change_removed) by change_inserted bytes. Given only where the editor has seen every change
// of `body` up to this call.
struct BodyVersion {
    std::uint64_t serial = 0;
    std::uint64_t revision = 0;
    std::uint64_t change_revision = 0;
    std::size_t change_start = 0, change_removed = 0, change_inserted = 0;
};

// The sizes a block's height is estimated from before it is laid out.
struct Metrics {
    float width = 0;       // of the text
    float char_width = 1;  // of an average character
    float row_height = 0;
    float gap = 0;            // the space after a block
    float blank_height = 0;   // of a blank block
};

// Blocks not measured yet: up to this many are all measured in the frame; more are measured a
// few milliseconds' worth a frame (but not while the user types).
inline constexpr std::size_t kMeasureAtOnce = 4096;
inline constexpr auto kMeasureTime = std::chrono::milliseconds(2);
// Frames this soon after an edit measure nothing: while the user types, a frame does what the
// keys ask for, and the measuring goes on once they pause.
inline constexpr auto kTypingPause = std::chrono::milliseconds(500);
inline constexpr std::size_t kKeptLayouts = 8192;  // laid-out blocks kept before far ones are dropped
// Bodies up to this size are kept as a copy to compare with when no edit is told.
inline constexpr std::size_t kCopyLimit = 4u << 20;
// Changes that put in more than this are split afresh rather than around themselves.
inline constexpr std::size_t kEditLimit = 256u << 10;
// A body longer than this is split in steps of kSplitStep: a frame splits its start, and the
// frames after it the rest, a slice of time each; the blocks not split yet are counted in the
// height at the rate of those that are. A change taken in before the end is split whole.
inline constexpr std::size_t kSplitInSteps = 4u << 20;
inline constexpr std::size_t kSplitStep = 1u << 20;
inline constexpr auto kSplitTime = std::chrono::milliseconds(4);

// A block's height before it is laid out: a blank block's exactly, otherwise rows of average
// characters at the width (at least one row per line).
float estimate_height(std::string_view block_text, const Metrics& m);

template <class Layout>
struct Block {
    PreviewLine line;
    Layout layout{};
    bool laid = false;
};

template <class Layout>
class PreviewBlocks {
public:
    // Lays `line` out into `out` (a fresh or an earlier layout, to be filled anew); returns its
    // height with the space before the next block.
    using Measure = std::function<float(const PreviewLine& line, Layout& out)>;

    std::uint64_t splits = 0;   // times the body was taken in anew or around an edit
    std::uint64_t layouts = 0;  // blocks laid out

    std::size_t size() const { return starts_.size(); }
    // The top of block `i`, or at size() the height of the blocks split so far.
    double top(std::size_t i) const { return tops_[i]; }
    float height(std::size_t i) const { return heights_[i]; }
    bool measured(std::size_t i) const { return measured_[i] != 0; }
    std::size_t estimated() const { return static_cast<std::size_t>(std::count(measured_.begin(), measured_.end(), 0)); }
    std::size_t kept() const { return kept_; }
    // Block `i` when its line is held (laid out or not), else null.
    Block<Layout>* held(std::size_t i) const { return i < laid_.size() ? laid_[i].get() : nullptr; }
    bool split_pending() const { return split_to_ < body_size_; }

    // The whole content's height: the blocks split so far, and the rest at their rate.
    double content_height() const {
        double h = tops_.back();
        if (split_to_ < body_size_ && split_to_ > 0)
            h += h / static_cast<double>(split_to_) * static_cast<double>(body_size_ - split_to_);
        return h;
    }

    // The block at height `y` (the first at or above 0). Needs the tops up to date.
    std::size_t first_at(double y) const {
        const std::size_t k = static_cast<std::size_t>(std::upper_bound(tops_.begin(), tops_.end() - 1, y) - tops_.begin());
        return k > 0 ? k - 1 : 0;
    }

    // Takes in `body` as this frame shows it. With a `version` from the body's editor an unchanged
    // body is not compared and an edit is spliced in around itself; without one the body is
    // compared with a copy of the last. A body with nothing to compare with is split afresh.
    void take(std::string_view body, const std::optional<BodyVersion>& version, const Metrics& m, Clock::time_point now) {
        bool taken = false;
        if (version && has_body_ && version_ && version_->first == version->serial) {
            if (version_->second == version->revision && body.size() == body_size_) {
                taken = true;  // unchanged since the last frame
            } else if (version->change_revision == version->revision && version_->second + 1 == version->revision &&
                       version->change_start + version->change_removed <= body_size_ &&
                       body.size() == body_size_ - version->change_removed + version->change_inserted) {
                ++splits;
                take_change(body, version->change_start, body_size_ - version->change_start - version->change_removed, m, now);
                taken = true;
            }
        }
        if (!taken && (!has_body_ || !body_copy_ || body.size() != body_.size() || body != body_)) take_body(body, m, now);
        if (version)
            version_ = std::make_pair(version->serial, version->revision);
        else
            version_.reset();
        // A copy to compare with is kept for a short body, or when no editor tells of the changes.
        const bool want_copy = body.size() <= kCopyLimit || !version;
        if (want_copy && !body_copy_) body_.assign(body);
        if (!want_copy && body_copy_) std::string().swap(body_);
        body_copy_ = want_copy;
    }

    // Forgets every layout: they are measured again (the old heights stand in until then).
    void forget_layouts() {
        for (auto& b : laid_) b.reset();
        kept_ = 0;
        std::fill(measured_.begin(), measured_.end(), 0);
        next_measure_ = 0;
    }

    // Lays out the blocks the last edit put in, and brings the tops up to date.
    void lay_out_fresh(std::string_view body, const Measure& measure) {
        if (fresh_) {
            for (std::size_t i = fresh_->first; i < fresh_->second && i < laid_.size(); ++i) lay_out(body, i, measure, true);
            fresh_.reset();
        }
        update_tops();
    }

    // Goes on splitting a body split in steps: a slice of time, and at least until the blocks
    // reach height `reach`.
    void split_some(std::string_view body, const Metrics& m, double reach) {
        const auto until = Clock::now() + kSplitTime;
        while (split_to_ < body_size_) {
            split_more(body, m, kSplitStep / 4);
            update_tops();
            if (tops_.back() > reach && Clock::now() >= until) break;
        }
    }

    // Whether the user typed within the pause before `now`.
    bool typing(Clock::time_point now) const { return last_edit_ && now - *last_edit_ < kTypingPause; }

    // Measures blocks not measured yet: all of them when few, else for a while. Returns how much
    // the heights of those above block `anchor` changed (the view keeps `anchor` in place).
    double measure_some(std::string_view body, const Measure& measure, std::size_t anchor) {
        const std::size_t n = size();
        if (next_measure_ >= n) return 0;
        const bool all = n - next_measure_ <= kMeasureAtOnce;
        const auto until = Clock::now() + kMeasureTime;
        double above = 0;
        std::size_t done = 0;
        while (next_measure_ < n) {
            const std::size_t i = next_measure_;
            // Blocks measured already (after an edit, all but the edit's own) are passed over
            // without a look at the clock, which costs more than the look at the block.
            if (measured_[i]) {
                ++next_measure_;
                continue;
            }
            if (!all && done % 64 == 0 && Clock::now() >= until) break;
            ++next_measure_;
            const float delta = lay_out(body, i, measure, false);
            if (i < anchor) above += delta;
            ++done;
        }
        update_tops();
        return above;
    }

    // Lays out block `i` unless it is laid out already (kept).
    void ensure_laid(std::string_view body, std::size_t i, const Measure& measure) {
        if (!laid_[i] || !laid_[i]->laid) lay_out(body, i, measure, true);
    }

    // Lays out block `i` (read from the body unless it is held) and records its height; keeps the
    // layout when asked, or while there is room. Returns the change of height.
    float lay_out(std::string_view body, std::size_t i, const Measure& measure, bool keep) {
        std::unique_ptr<Block<Layout>>& slot = laid_[i];
        Block<Layout>* b = slot.get();
        std::unique_ptr<Block<Layout>> scratch;
        if (!b) {
            scratch = std::make_unique<Block<Layout>>(
                Block<Layout>{quillery_editor::highlight::preview_block_at(body.substr(0, split_to_), starts_, i), {}, false});
            b = scratch.get();
        }
        const float advance = measure(b->line, b->layout);
        b->laid = true;
        ++layouts;
        if (scratch && (keep || kept_ < kKeptLayouts)) {
            slot = std::move(scratch);
            ++kept_;
        }
        const float delta = advance - heights_[i];
        heights_[i] = advance;
        measured_[i] = 1;
        if (delta != 0) invalidate_from(i + 1);
        return delta;
    }

    // Drops the layouts far from the blocks in view once too many are held.
    void trim(std::size_t first_shown, std::size_t last_shown) {
        if (kept_ <= kKeptLayouts) return;
        const std::size_t margin = kKeptLayouts / 4;
        const std::size_t lo = first_shown > margin ? first_shown - margin : 0;
        const std::size_t hi = last_shown + margin;
        for (std::size_t i = 0; i < laid_.size(); ++i)
            if (i < lo || i > hi) drop(i);
    }

    // Counts the tops again from the first block whose height changed.
    void update_tops() {
        const std::size_t n = heights_.size();
        if (tops_.size() != n + 1) {
            // The tops before the first change stand; an empty vector has none.
            tops_from_ = tops_.empty() ? 0 : std::min({tops_from_, tops_.size() - 1, n});
            tops_.resize(n + 1);
        }
        if (tops_from_ > n) return;
        double y = tops_from_ == 0 ? 0.0 : tops_[tops_from_ - 1] + heights_[tops_from_ - 1];
        for (std::size_t i = tops_from_; i < n; ++i) {
            tops_[i] = y;
            y += heights_[i];
        }
        tops_[n] = y;
        tops_from_ = n + 1;
    }

private:
    std::string body_;  // a copy of the body, held only when `body_copy_` says so
    bool body_copy_ = false;
    bool has_body_ = false;
    std::size_t body_size_ = 0;
    std::vector<std::size_t> starts_;                    // byte offset in the body of each block's first line
    std::size_t split_to_ = 0;                           // where the blocks not split yet begin (body_size_: none)
    std::vector<std::unique_ptr<Block<Layout>>> laid_;   // each block's line and layout; null when not held
    std::vector<float> heights_;                         // each block's advance, measured or estimated
    std::vector<std::uint8_t> measured_;                 // the height is the laid-out one
    std::vector<double> tops_{0.0};                      // top of each block, then the total height
    std::size_t tops_from_ = 0;                          // the tops of the blocks before this one are up to date
    std::size_t kept_ = 0;                               // layouts held
    std::size_t next_measure_ = 0;                       // no block before it waits to be measured
    std::optional<Clock::time_point> last_edit_;         // when an edit was last taken in
    // The blocks an edit put in, not yet laid out: laid out in the frame that takes the edit.
    std::optional<std::pair<std::size_t, std::size_t>> fresh_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> version_;  // serial and revision of the body

    void invalidate_from(std::size_t i) { tops_from_ = std::min(tops_from_, i); }

    float estimate(std::string_view body, std::size_t i, const Metrics& m) const {
        body = body.substr(0, split_to_);  // the last block split ends where the rest begins
        const std::size_t begin = starts_[i];
        const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : body.size();
        return estimate_height(body.substr(begin, end - begin), m);
    }

    void drop(std::size_t i) {
        if (!laid_[i]) return;
        laid_[i].reset();
        --kept_;
    }

    // Takes in a body that differs from the last one only after its first `prefix` and before its
    // last `suffix` bytes: a small change is taken in around itself, a large one (another note, a
    // long paste) is split afresh, so that what the edit puts in is not all read at once.
    void take_change(std::string_view body, std::size_t prefix, std::size_t suffix, const Metrics& m, Clock::time_point now) {
        last_edit_ = now;
        if (split_to_ < body_size_)
            split_whole(body, m);
        else if (body.size() - prefix - suffix > kEditLimit)
            split_afresh(body, m);
        else
            take_edit(body, prefix, suffix);
    }

    // Takes in a new body: only the blocks around the edit are split again, and blocks equal to
    // the old ones keep their layout, so an edit costs what it touched rather than the whole body.
    // A body with no copy of the last one to compare with is split afresh.
    void take_body(std::string_view body, const Metrics& m, Clock::time_point now) {
        ++splits;
        if (has_body_ && body_copy_) {
            namespace hl = quillery_editor::highlight;
            const std::size_t prefix = hl::common_prefix(body_, body);
            const std::size_t suffix = hl::common_suffix(body_, body, std::min(body_.size(), body.size()) - prefix);
            take_change(body, prefix, suffix, m, now);
            return;
        }
        split_afresh(body, m);
    }

    // Splits the blocks that start in the next `bytes` or so of a body split in steps. The last
    // block of a step may go on past it: it is split again with the next step.
    void split_more(std::string_view body, const Metrics& m, std::size_t bytes) {
        const std::size_t from = split_to_;
        std::vector<std::size_t> starts;
        std::size_t stop = body.size();
        for (std::size_t reach = bytes;; reach *= 4) {
            stop = body.size();
            if (reach < body.size() - from) {
                const std::size_t nl = body.find('\n', from + reach);
                if (nl != std::string_view::npos) stop = nl + 1;
            }
            starts = quillery_editor::highlight::split_preview_starts(body.substr(from, stop - from));
            if (stop == body.size() || starts.size() >= 2) break;
        }
        if (stop < body.size()) {
            split_to_ = from + starts.back();
            starts.pop_back();
        } else {
            split_to_ = body.size();
        }
        const std::size_t first = starts_.size();
        if (from == 0 && stop < body.size()) {
            // Room, once, for half as many blocks again as the first step's would make of the
            // body: lists grown step by step would leave their old places behind in the heap.
            const std::size_t room = starts.size() + starts.size() * (body.size() - stop) / stop * 11 / 10 + 64;
            starts_.reserve(room);
            laid_.reserve(room);
            measured_.reserve(room);
            heights_.reserve(room);
            tops_.reserve(room + 1);
        }
        for (const std::size_t s : starts) starts_.push_back(from + s);
        const std::size_t n = starts_.size();
        laid_.resize(n);
        measured_.resize(n, 0);
        heights_.resize(n);
        for (std::size_t i = first; i < n; ++i) heights_[i] = estimate(body, i, m);
    }

    // Splits the whole body at once, also one whose split in steps had begun.
    void split_whole(std::string_view body, const Metrics& m) {
        split_afresh(body, m);
        if (split_to_ < body.size()) split_more(body, m, body.size());
    }

    void split_afresh(std::string_view body, const Metrics& m) {
        std::string().swap(body_);  // copied again by take() when wanted
        body_copy_ = false;
        starts_.clear();
        laid_.clear();
        measured_.clear();
        heights_.clear();
        kept_ = 0;
        split_to_ = 0;
        split_more(body, m, body.size() > kSplitInSteps ? kSplitStep : body.size());
        tops_.clear();
        tops_from_ = 0;
        next_measure_ = 0;
        fresh_.reset();
        body_size_ = body.size();
        has_body_ = true;
    }

    // Takes in a body that differs from the last one only after its first `prefix` and before its
    // last `suffix` bytes.
    void take_edit(std::string_view body, std::size_t prefix, std::size_t suffix);
};

template <class Layout>
void PreviewBlocks<Layout>::take_edit(std::string_view body, std::size_t prefix, std::size_t suffix) {
    quillery_editor::highlight::PreviewResplit r =
        quillery_editor::highlight::resplit_preview(starts_, body, body_size_, prefix, suffix);
    const std::size_t first = r.first, removed = r.removed, added = r.lines.size();
    // Laid-out blocks equal to the new ones at either end of the span keep their layout.
    auto same = [&](std::size_t old_index, std::size_t new_index) {
        return laid_[old_index] && laid_[old_index]->line == r.lines[new_index];
    };
    std::size_t same_front = 0;
    while (same_front < removed && same_front < added && same(first + same_front, same_front)) ++same_front;
    std::size_t same_back = 0;
    while (same_back < removed - same_front && same_back < added - same_front &&
           same(first + removed - 1 - same_back, added - 1 - same_back))
        ++same_back;
    const std::size_t lo = first + same_front;
    const std::size_t gone = removed - same_front - same_back;
    const std::size_t put = added - same_front - same_back;
    const auto at = [&](auto& v) { return v.begin() + static_cast<std::ptrdiff_t>(lo); };
    for (std::size_t i = lo; i < lo + gone; ++i) drop(i);
    if (gone == put) {
        // As many blocks as before (a key typed in a line): they are replaced where they stand
        // and keep their old heights until they are laid out, so the blocks after them move,
        // and their tops are counted again, only when a height changes.
        for (std::size_t k = 0; k < put; ++k) {
            laid_[lo + k] = std::make_unique<Block<Layout>>(Block<Layout>{std::move(r.lines[same_front + k]), {}, false});
            measured_[lo + k] = 0;
        }
    } else {
        laid_.erase(at(laid_), at(laid_) + static_cast<std::ptrdiff_t>(gone));
        heights_.erase(at(heights_), at(heights_) + static_cast<std::ptrdiff_t>(gone));
        measured_.erase(at(measured_), at(measured_) + static_cast<std::ptrdiff_t>(gone));
        std::vector<std::unique_ptr<Block<Layout>>> middle;
        middle.reserve(put);
        for (std::size_t i = same_front; i < added - same_back; ++i)
            middle.push_back(std::make_unique<Block<Layout>>(Block<Layout>{std::move(r.lines[i]), {}, false}));
        laid_.insert(at(laid_), std::make_move_iterator(middle.begin()), std::make_move_iterator(middle.end()));
        heights_.insert(at(heights_), put, 0.0f);
        measured_.insert(at(measured_), put, 0);
        invalidate_from(lo);
    }
    kept_ += put;
    fresh_ = fresh_ ? std::make_pair(std::min(fresh_->first, lo), std::max(fresh_->second, lo + put)) : std::make_pair(lo, lo + put);
    if (next_measure_ > lo) next_measure_ = lo;

    for (std::size_t i = first + removed; i < starts_.size(); ++i)
        starts_[i] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(starts_[i]) + r.shift);
    if (r.starts.size() == removed) {
        std::copy(r.starts.begin(), r.starts.end(), starts_.begin() + static_cast<std::ptrdiff_t>(first));
    } else {
        starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(first), starts_.begin() + static_cast<std::ptrdiff_t>(first + removed));
        starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(first), r.starts.begin(), r.starts.end());
    }
    if (body_copy_) body_.replace(prefix, body_.size() - suffix - prefix, body.substr(prefix, body.size() - suffix - prefix));
    body_size_ = body.size();
    split_to_ = body.size();
}

}  // namespace ulvo_quillery::preview_blocks
