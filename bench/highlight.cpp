// Preview parsing of a 100 KB note as the preview does it every frame, next to md4c's HTML
// renderer on the same text for scale.
#include "quillery_editor/highlight.hpp"

#include <benchmark/benchmark.h>
#include <md4c-html.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A note of about 100 KB mixing every form the preview reads.
const std::string& sample_note() {
    static const std::string note = [] {
        const char* const chunk =
            "# Weekly review {n}\n"
            "\n"
            "Some **bold words** and `inline code` with a [[Linked Note {n}]] and a note link\n"
            "ulvo-quillery://abcdefgh{n} in the middle of a plain sentence that runs on for a while.\n"
            "- first bullet with [[Another Note]]\n"
            "  - nested bullet with **emphasis** and more text after it\n"
            "1. numbered item\n"
            "2. second numbered item with `code` and trailing words\n"
            "> quoted line with a [[link]] inside\n"
            "\n"
            "| Name | Value | Note |\n"
            "|:-----|------:|------|\n"
            "| a    | 1     | x    |\n"
            "| b    | 2     | y    |\n"
            "\n"
            "```rust\n"
            "fn main() {\n"
            "    let s = \"hello\"; // greet\n"
            "    println!(\"{}\", s);\n"
            "}\n"
            "```\n"
            "\n"
            "![diagram](images/diagram-{n}.png)\n"
            "---\n"
            "Plain paragraph text without any markers at all, just words and punctuation, "
            "long enough to look like prose in a real note body.\n"
            "\n";
        std::string out;
        for (int n = 0; out.size() < 100 * 1024; ++n) {
            std::string c = chunk;
            for (std::size_t at; (at = c.find("{n}")) != std::string::npos;) c.replace(at, 3, std::to_string(n));
            out += c;
        }
        return out;
    }();
    return note;
}

std::vector<std::string_view> source_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// split_preview_lines of the body and parse_inline of every one of its source `lines`.
void split_and_inline(const std::string& note, const std::vector<std::string_view>& lines) {
    auto blocks = quillery_editor::highlight::split_preview_lines(note);
    benchmark::DoNotOptimize(blocks);
    for (const std::string_view line : lines) {
        auto segments = quillery_editor::highlight::parse_inline(line);
        benchmark::DoNotOptimize(segments);
    }
}

void BM_SplitAndInlineEveryLine(benchmark::State& state) {
    const std::string& note = sample_note();
    const std::vector<std::string_view> lines = source_lines(note);
    for (auto _ : state) split_and_inline(note, lines);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_SplitAndInlineEveryLine)->Unit(benchmark::kMicrosecond);

// The two halves of the above on their own.
void BM_SplitOnly(benchmark::State& state) {
    const std::string& note = sample_note();
    for (auto _ : state) benchmark::DoNotOptimize(quillery_editor::highlight::split_preview_lines(note));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_SplitOnly)->Unit(benchmark::kMicrosecond);

void BM_InlineOnly(benchmark::State& state) {
    const std::string& note = sample_note();
    const std::vector<std::string_view> lines = source_lines(note);
    for (auto _ : state) {
        for (const std::string_view line : lines) benchmark::DoNotOptimize(quillery_editor::highlight::parse_inline(line));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_InlineOnly)->Unit(benchmark::kMicrosecond);

// What one preview frame parses: the blocks, the inline runs of each block's text and table
// cells, and the tokens of each code block.
void BM_PreviewFrame(benchmark::State& state) {
    using quillery_editor::highlight::PreviewLine;
    const std::string& note = sample_note();
    for (auto _ : state) {
        for (const PreviewLine& block : quillery_editor::highlight::split_preview_lines(note)) {
            std::visit(
                [](const auto& b) {
                    using T = std::decay_t<decltype(b)>;
                    if constexpr (std::is_same_v<T, PreviewLine::CodeBlock>) {
                        benchmark::DoNotOptimize(quillery_editor::highlight::highlight_fence(b.language, b.code));
                    } else if constexpr (std::is_same_v<T, PreviewLine::Table>) {
                        for (const auto& cell : b.header) benchmark::DoNotOptimize(quillery_editor::highlight::parse_inline(cell));
                        for (const auto& row : b.rows) {
                            for (const auto& cell : row) benchmark::DoNotOptimize(quillery_editor::highlight::parse_inline(cell));
                        }
                    } else if constexpr (requires { b.text; }) {
                        benchmark::DoNotOptimize(quillery_editor::highlight::parse_inline(b.text));
                    }
                },
                block.value);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_PreviewFrame)->Unit(benchmark::kMicrosecond);

void append_html(const MD_CHAR* text, MD_SIZE size, void* userdata) {
    static_cast<std::string*>(userdata)->append(text, size);
}

// md4c parsing `note` and rendering it to HTML into `html`; md4c's status (0 when it succeeded).
int md4c_html(const std::string& note, std::string& html) {
    html.clear();
    const int rc = md_html(note.data(), static_cast<MD_SIZE>(note.size()), append_html, &html,
                           MD_FLAG_TABLES | MD_FLAG_PERMISSIVEAUTOLINKS, 0);
    benchmark::DoNotOptimize(html);
    return rc;
}

// md4c on the same note, for comparison.
void BM_Md4cHtml(benchmark::State& state) {
    const std::string& note = sample_note();
    std::string html;
    for (auto _ : state) {
        if (md4c_html(note, html) != 0) state.SkipWithError("md4c failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_Md4cHtml)->Unit(benchmark::kMicrosecond);

// Both on the same note in the same iteration: the counter md4c/ours is how many times faster
// our split + inline pass of every line is than md4c's parse and render (above 1: ours wins).
void BM_RatioToMd4c(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const std::string& note = sample_note();
    const std::vector<std::string_view> lines = source_lines(note);
    std::string html;
    clock::duration ours{}, theirs{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        split_and_inline(note, lines);
        const auto t1 = clock::now();
        md4c_html(note, html);
        const auto t2 = clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
    state.counters["md4c_us"] = std::chrono::duration<double, std::micro>(theirs).count() / n;
    state.counters["md4c/ours"] = static_cast<double>(theirs.count()) / static_cast<double>(ours.count());
}
BENCHMARK(BM_RatioToMd4c)->Unit(benchmark::kMicrosecond);

}  // namespace
