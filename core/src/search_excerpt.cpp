#include "search_excerpt.hpp"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace quillery_core::search_excerpt {

namespace {

// The column text, or false (with the error set on `ctx`) when it cannot be read.
bool column_text(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int col, const char*& text,
                 int& size) {
    const int rc = api->xColumnText(fts, col, &text, &size);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return false;
    }
    if (!text) size = 0;
    return true;
}

// quillery_excerpt_fits(notes_fts, col): 1 when snippet() is cheap for this row.
void fits(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    const int col = argc > 0 ? sqlite3_value_int(argv[0]) : 0;
    const char* text = nullptr;
    int size = 0;
    if (!column_text(api, fts, ctx, col, text, size)) return;
    if (size >= kOrdinaryBytes) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    int matches = 0;
    if (const int rc = api->xInstCount(fts, &matches); rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    sqlite3_result_int(ctx, matches <= kMaxMatches ? 1 : 0);
}

struct Token {
    int start, end;  // byte offsets in the column text
};

// The tokens from number `from` on, until `wanted` tokens of the column are counted; the ones
// before `from` are only counted.
struct TokenWalk {
    std::vector<Token> tokens;
    size_t from = 0;
    size_t seen = 0;
    size_t wanted = 0;
};

// Collects token offsets until `wanted` tokens are known, then stops the tokenizer.
int collect_token(void* ctx, int flags, const char*, int, int start, int end) {
    auto* walk = static_cast<TokenWalk*>(ctx);
    if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;  // a synonym holds no position of its own
    if (walk->seen++ >= walk->from) walk->tokens.push_back({start, end});
    return walk->seen >= walk->wanted ? SQLITE_DONE : SQLITE_OK;
}

std::string value_text(sqlite3_value* v) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return text ? std::string(text, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string();
}

// quillery_excerpt(notes_fts, col, open, close, ellipsis, tokens): the bounded excerpt.
void excerpt(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 5) {
        sqlite3_result_error(ctx, "wrong number of arguments to function quillery_excerpt()", -1);
        return;
    }
    const int col = sqlite3_value_int(argv[0]);
    const std::string open = value_text(argv[1]), close = value_text(argv[2]), ellipsis = value_text(argv[3]);
    const int width = std::clamp(sqlite3_value_int(argv[4]), 1, 64);

    const char* text = nullptr;
    int size = 0;
    if (!column_text(api, fts, ctx, col, text, size)) return;

    // The first match in the column. Phrase iterators run in column, then offset order.
    const int phrases = api->xPhraseCount(fts);
    int first = INT_MAX;
    for (int p = 0; p < phrases; ++p) {
        Fts5PhraseIter it;
        int ic = -1, io = -1;
        if (api->xPhraseFirst(fts, p, &it, &ic, &io) != SQLITE_OK) continue;
        while (ic >= 0 && ic < col) api->xPhraseNext(fts, &it, &ic, &io);
        if (ic == col) first = std::min(first, io);
    }

    // The window around the first match: the text is tokenized only as far as the window's end,
    // and only the window's tokens are kept, so a match at the end of a long note costs one pass
    // of the tokenizer and no more memory than a match at its start.
    const int centre = first == INT_MAX ? 0 : first;
    const int start = std::max(0, centre - (width - 1) / 2);
    TokenWalk walk;
    walk.from = static_cast<size_t>(start);
    walk.wanted = static_cast<size_t>(start + width) + 1;  // one more: is the last one whole?
    if (const int rc = api->xTokenize(fts, text, size, &walk, collect_token); rc != SQLITE_OK && rc != SQLITE_DONE) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    const int end = start + std::min(width, static_cast<int>(walk.tokens.size()));
    if (end <= start) {
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    }

    // Matched tokens inside the window.
    std::vector<bool> marked(static_cast<size_t>(end - start), false);
    for (int p = 0; p < phrases; ++p) {
        const int length = api->xPhraseSize(fts, p);
        Fts5PhraseIter it;
        int ic = -1, io = -1;
        if (api->xPhraseFirst(fts, p, &it, &ic, &io) != SQLITE_OK) continue;
        for (; ic >= 0 && ic <= col; api->xPhraseNext(fts, &it, &ic, &io)) {
            if (ic < col) continue;
            if (io >= end) break;
            for (int t = std::max(io, start); t < std::min(io + length, end); ++t) marked[static_cast<size_t>(t - start)] = true;
        }
    }

    int total = 0;
    if (api->xColumnSize(fts, col, &total) != SQLITE_OK) total = INT_MAX;

    std::string out;
    if (start > 0) out += ellipsis;
    int copied = start > 0 ? walk.tokens.front().start : 0;
    for (int t = start; t < end; ++t) {
        const Token& tok = walk.tokens[static_cast<size_t>(t - start)];
        const bool on = marked[static_cast<size_t>(t - start)];
        const bool was_on = t > start && marked[static_cast<size_t>(t - start - 1)];
        const bool next_on = t + 1 < end && marked[static_cast<size_t>(t - start + 1)];
        out.append(text + copied, static_cast<size_t>(tok.start - copied));
        if (on && !was_on) out += open;
        out.append(text + tok.start, static_cast<size_t>(tok.end - tok.start));
        if (on && !next_on) out += close;
        copied = tok.end;
    }
    if (end < total) out += ellipsis;
    sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}


}  // namespace

fts5_api* fts5_api_of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
    return api;
}

int register_functions(sqlite3* db) {
    fts5_api* api = fts5_api_of(db);
    if (!api) return SQLITE_ERROR;
    int rc = api->xCreateFunction(api, "quillery_excerpt_fits", nullptr, fits, nullptr);
    if (rc == SQLITE_OK) rc = api->xCreateFunction(api, "quillery_excerpt", nullptr, excerpt, nullptr);
    return rc;
}

}  // namespace quillery_core::search_excerpt
