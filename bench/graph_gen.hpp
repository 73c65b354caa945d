// Generated link graphs for the graph benchmarks. generate_graph: n notes, 30% of them without
// links, every other note linking to three random linked notes (about two links per note), the
// first tag one of 12, six folders. vault_like_graph: closer to a real vault, one note in twenty
// without links of its own and five links from every other note. bench/graph_peers.py builds the
// vault-like graphs for the peer programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillery_core/index.hpp"

namespace quillery_bench {

struct GeneratedGraph {
    std::vector<quillery_core::GraphNode> nodes;
    std::vector<quillery_core::GraphEdge> edges;
};

// 64-bit linear congruential generator; the high bits are used.
struct Lcg {
    std::uint64_t x;
    std::uint32_t next() {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(x >> 33);
    }
};

// `prefix` and the number, built by appending: g++ 12 at -O3 takes `"note" + std::to_string(i)`
// for an overlapping copy (-Wrestrict, a false alarm).
inline std::string numbered(std::string_view prefix, std::size_t n) {
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

inline GeneratedGraph generate_graph(std::size_t n, std::size_t links_per_linked = 3) {
    GeneratedGraph g;
    Lcg rng{n};
    std::vector<std::size_t> linked;
    for (std::size_t i = 0; i < n; i++) {
        quillery_core::GraphNode node;
        node.id = numbered("note", i);
        node.title = numbered("Note ", i);
        const std::uint32_t r = rng.next();
        if (r % 5 != 0) node.tags.push_back(numbered("t", r % 12));
        node.folder = numbered("f", i % 6);
        if (rng.next() % 10 >= 3) linked.push_back(i);
        g.nodes.push_back(std::move(node));
    }
    for (std::size_t i : linked)
        for (std::size_t k = 0; k < links_per_linked; k++) {
            const std::size_t j = linked[rng.next() % linked.size()];
            if (j != i) g.edges.push_back({g.nodes[i].id, g.nodes[j].id});
        }
    return g;
}

inline GeneratedGraph vault_like_graph(std::size_t n) {
    GeneratedGraph g;
    Lcg rng{n * 7 + 1};
    for (std::size_t i = 0; i < n; i++) {
        quillery_core::GraphNode node;
        node.id = numbered("note", i);
        node.title = numbered("Note ", i);
        node.tags.push_back(numbered("t", rng.next() % 40));
        node.folder = numbered("f", i % 6);
        g.nodes.push_back(std::move(node));
    }
    for (std::size_t i = 0; i < n; i++) {
        if (i % 20 == 0) continue;
        for (int k = 0; k < 5; k++) {
            const std::size_t j = rng.next() % n;
            if (j != i) g.edges.push_back({g.nodes[i].id, g.nodes[j].id});
        }
    }
    return g;
}

}  // namespace quillery_bench
