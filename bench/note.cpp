// Note files and link syntax: reading and writing a typical note, and scanning a long body for
// links, in bytes of note text per second.
#include "quillery_core/links.hpp"
#include "quillery_core/note.hpp"

#include <benchmark/benchmark.h>

#include <string>

using namespace quillery_core;

namespace {

// A note as the app writes it: a few tags and metas, one key of another tool, and a body of
// prose with headings, lists, wiki links and note-id links.
std::string typical_note() {
    std::string text =
        "---\n"
        "id: k3v9q0x2m7b1n8c4z6l5p0aa\n"
        "title: 'Weekly planning #work #planning'\n"
        "tags:\n- work\n- planning\n- Q3 goals\n"
        "metas:\n  due: rolling:+7d\n  owner: Ilse Varga\n  status: in progress\n  ticket: RUK-288\n"
        "workspace_id: ws-main\n"
        "created_at: 2025-03-04T09:15:27.512340+00:00\n"
        "updated: 2025-03-11T17:02:41.118+00:00\n"
        "aliases:\n- plan\n- weekly\n"
        "---\n";
    for (int i = 0; i < 12; ++i) {
        text += "## Section " + std::to_string(i) + "\n\n";
        text += "Talked with the team about [[Roadmap 2025]] and the notes in ulvo-quillery://"
                "a1b2c3d4e5f6g7h8i9j0k1l2. Next steps are listed below; see also [[Retro #" +
                std::to_string(i) + "]].\n\n";
        text += "- check the build times on the shared runners\n- write up the [[Release checklist]]\n"
                "- ask about the budget for the spring offsite\n\n";
    }
    return text;
}

// About 100 KB of body text with a link every few hundred bytes and many lone brackets.
std::string long_body() {
    std::string body;
    int i = 0;
    while (body.size() < 100 * 1024) {
        body += "Paragraph " + std::to_string(i) + " mentions [[Topic " + std::to_string(i % 50) +
                "]], an array a[i] with [x] marks, quillery://note" + std::to_string(100000 + i) +
                " and a plain url https://example.invalid/q?x=1 in the middle of some quite ordinary "
                "prose that keeps going for a while before the next line.\n";
        ++i;
    }
    return body;
}

void BM_NoteParseSerialize(benchmark::State& state) {
    const std::string text = typical_note();
    for (auto _ : state) {
        Note n = Note::parse(text, "notes/weekly.md");
        std::string out = n.serialize();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NoteParseSerialize);

// Times `scan` over long_body(), in bytes of body per second.
template <class Scan>
void scan_long_body(benchmark::State& state, Scan scan) {
    const std::string body = long_body();
    for (auto _ : state) {
        auto found = scan(body);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void BM_LinkRowsOfLongBody(benchmark::State& state) {
    scan_long_body(state, [](const std::string& body) { return parse_links_from_body(body, "self0001"); });
}
BENCHMARK(BM_LinkRowsOfLongBody);

void BM_WikiSpansOfLongBody(benchmark::State& state) {
    scan_long_body(state, [](const std::string& body) { return find_wiki_spans(body); });
}
BENCHMARK(BM_WikiSpansOfLongBody);

void BM_SchemeSpansOfLongBody(benchmark::State& state) {
    scan_long_body(state, [](const std::string& body) { return find_scheme_spans(body); });
}
BENCHMARK(BM_SchemeSpansOfLongBody);

}  // namespace
