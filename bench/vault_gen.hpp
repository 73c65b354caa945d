// Generated vaults for the benchmarks: notes of a few hundred words with wiki links between
// them, spread over a few folders. Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "quillery_core/note.hpp"

namespace quillery_bench {

struct VaultShape {
    size_t notes = 1000;
    size_t words = 300;  // body words per note
    size_t links = 5;    // wiki links per note, to other notes' titles
    uint32_t seed = 42;
};

// A temporary folder removed with everything in it when the value goes.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillery-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline const std::vector<std::string>& bench_words() {
    static const std::vector<std::string> words = [] {
        const char* syllables[] = {"ka", "lo", "mi", "ren", "sa", "to", "vel", "qu", "dor", "fin", "ga", "hul"};
        std::vector<std::string> out;
        for (const char* a : syllables)
            for (const char* b : syllables)
                for (const char* c : {"", "n", "s", "ra"}) out.push_back(std::string(a) + b + c);
        return out;
    }();
    return words;
}

// Writes `shape.notes` note files under root/notes (root/notes and root/.ulvo-quillery are
// created; the index is not) and returns the notes as written.
inline std::vector<quillery_core::Note> generate_vault(const std::filesystem::path& root, const VaultShape& shape) {
    namespace fs = std::filesystem;
    static const char* const folders[] = {"", "Projects", "Projects/Active", "Archive/2024", "Daily", "Reference"};
    const auto& words = bench_words();
    std::mt19937 rng(shape.seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };

    fs::create_directories(root / ".ulvo-quillery");
    fs::create_directories(root / "notes");
    std::vector<quillery_core::Note> notes(shape.notes);
    for (size_t i = 0; i < shape.notes; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "n%023zu", i);
        auto& fm = notes[i].frontmatter;
        fm.id = id;
        fm.title = "Note " + std::to_string(i) + " " + words[pick(words.size())];
        fm.tags = {words[pick(words.size())], words[pick(words.size())]};
        if (i % 3 == 0) fm.metas["status"] = words[pick(words.size())];
        fm.created_at = "2025-01-01T00:00:00+00:00";
        char updated[40];
        std::snprintf(updated, sizeof updated, "2025-%02zu-%02zuT%02zu:00:00+00:00", 1 + i % 12, 1 + i % 28, i % 24);
        fm.updated = updated;
    }
    for (size_t i = 0; i < shape.notes; ++i) {
        std::string body;
        size_t link_every = shape.links ? shape.words / (shape.links + 1) : 0;
        size_t linked = 0;
        for (size_t w = 0; w < shape.words; ++w) {
            body += words[pick(words.size())];
            if (link_every && w % link_every == link_every - 1 && linked < shape.links) {
                body += " [[" + notes[pick(shape.notes)].frontmatter.title + "]]";
                ++linked;
            }
            body += (w % 12 == 11) ? ".\n" : " ";
        }
        notes[i].body = body;
        fs::path dir = root / "notes";
        const char* folder = folders[i % (sizeof folders / sizeof *folders)];
        if (*folder) dir /= folder;
        fs::create_directories(dir);
        notes[i].path = dir / (notes[i].frontmatter.id + ".md");
        std::ofstream(notes[i].path, std::ios::binary) << notes[i].serialize();
    }
    return notes;
}

}  // namespace quillery_bench
