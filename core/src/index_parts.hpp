// What the index's three files (schema, writes, reads) share: the error wrapper and the binding
// and column helpers, and the title resolution that both a note's indexing and the lookups use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "quillery_core/error.hpp"
#include "quillery_core/links.hpp"

namespace quillery_core::index {

// Runs `fn`, turning SQLite's exceptions into Db errors with the extended result code.
template <typename Fn>
auto db(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const SQLite::Exception& e) {
        throw_db(e.what(), e.getExtendedErrorCode());
    }
}

inline void bind_text(SQLite::Statement& st, int index, std::string_view text) { st.bind(index, std::string(text)); }

inline std::optional<std::string> opt_text(const SQLite::Column& col) {
    if (col.isNull()) return std::nullopt;
    return col.getString();
}

// resolve_title_to_id for the title of every link that has one (index_reads.cpp).
void resolve_link_titles(const SQLite::Database& conn, std::vector<ParsedLink>& links);

}  // namespace quillery_core::index
