// The link graph's layout engine: degrees, the visible set, cluster keys, the fingerprint that
// tells when a new layout is due, the grouped seeding, the force-directed iterations and the fit.
// Pure logic, deterministic for the same notes, links and mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quillery_core/index.hpp"

namespace ulvo_quillery::graph_layout {

using quillery_core::GraphEdge;
using quillery_core::GraphNode;

// How the graph is grouped for placement, forces and colours. The number enters the fingerprint.
enum class ClusterMode : std::uint8_t { Off = 0, Tag = 1, Folder = 2 };

struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};

// Lets maps keyed by std::string be searched with a string_view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A layout: note id to its place in the unit square.
using Positions = std::unordered_map<std::string, Point, TextHash, std::equal_to<>>;

// ---- Hashing ---------------------------------------------------------------------------------

// SipHash-1-3 with both keys 0, fed in pieces.
class SipHash13 {
public:
    void update(std::string_view bytes);
    void update_u64_le(std::uint64_t v);
    void update_byte(unsigned char b);
    std::uint64_t finish() const;

private:
    std::uint64_t v0_ = 0x736f6d6570736575ULL, v1_ = 0x646f72616e646f6dULL, v2_ = 0x6c7967656e657261ULL,
                  v3_ = 0x7465646279746573ULL;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
    void absorb(std::uint64_t m);
};

// SipHash-1-3 (keys 0) over `text` followed by one 0xFF byte: the jitter of a note id and the
// colour and cluster identity of a cluster key.
std::uint64_t hash_ff(std::string_view text);

// ---- Per-frame values ------------------------------------------------------------------------

using DegreeMap = std::unordered_map<std::string, std::uint32_t>;

// Each link adds one to both of its ends (a link to itself counts two); unlinked ids are absent.
DegreeMap degree_map(std::span<const GraphEdge> edges);

// Off: ""; Tag: the first tag trimmed, leading '#' removed, ASCII lower-cased, else "untagged";
// Folder: the folder, "(root)" for the vault root.
std::string cluster_key(const GraphNode& node, ClusterMode mode);

// SipHash-1-3 over the counts, the mode, every node id (with its cluster key unless Off) and
// every edge's ends, each text followed by 0xFF.
std::uint64_t graph_fingerprint_refs(std::span<const GraphNode* const> nodes, std::span<const GraphEdge* const> edges,
                                     ClusterMode mode);

// The graph as one frame sees it: the visible notes and links as indices into the loaded lists,
// degrees, cluster keys and the fingerprint. Built in linear time from the loaded lists.
struct FrameGraph {
    std::vector<std::uint32_t> nodes;   // visible notes, indices into the loaded nodes, loaded order
    std::vector<std::uint32_t> edges;   // visible links, indices into the loaded edges, loaded order
    std::vector<std::uint32_t> degree;  // per loaded node: its count over all loaded links
    std::vector<std::string> keys;      // per visible node: its cluster key ("" while Off)
    // Per visible edge: the visible index of its source and target, -1 when the end is no
    // visible note.
    std::vector<std::int32_t> edge_source, edge_target;
    std::uint64_t fingerprint = 0;
    // Visible indices sorted by the note's title, comparing bytes, stable; their ids and degrees
    // in the same order (views of the lists' ids).
    std::vector<std::uint32_t> by_title;
    std::vector<std::string_view> title_ids;
    std::vector<std::uint32_t> title_degrees;

    std::uint32_t degree_of_visible(std::size_t v) const { return degree[nodes[v]]; }
};

// Degrees, visible set (hiding notes of degree 0 when asked), cluster keys and fingerprint. The
// lists must outlive the result (it holds views of their ids).
FrameGraph build_frame_graph(std::span<const GraphNode> nodes, std::span<const GraphEdge> edges, bool hide_isolates,
                             ClusterMode mode);

// ---- Layout ----------------------------------------------------------------------------------

// Force iterations for n visible notes: n + 40 up to 29, 70 up to 40, 50 up to 100, 36 up to 200,
// else 24.
int iteration_count(std::size_t n);
// The ideal link length 1/sqrt(n), kept within [0.04, 0.18].
float spring_k(std::size_t n);

// The initial point of every placed id: notes grouped by cluster key (Tag, Folder) or by link
// component (Off), groups on a ring around the centre, members on a small circle jittered by the
// hash of their id. Ids reached only through a link are placed too.
Positions layout_seed_groups(std::span<const GraphNode* const> nodes, std::span<const GraphEdge* const> edges,
                             ClusterMode mode);

// The final point of every visible note after the force iterations, starting from `initial`
// ((0.5, 0.5) for a note without one). The repulsion is spread over the machine's cores; the
// result does not depend on their number. A set `cancel` stops the iterations early (the result is
// then meant to be thrown away).
Positions layout_force_directed(std::span<const GraphNode* const> nodes, std::span<const GraphEdge* const> edges,
                                ClusterMode mode, const Positions& initial, const std::atomic<bool>* cancel = nullptr);

// Seeding and forces together: the map the page installs (the initial points of any extra ids,
// overwritten by the final points of the visible notes).
Positions compute_layout(std::span<const GraphNode* const> nodes, std::span<const GraphEdge* const> edges,
                         ClusterMode mode, const std::atomic<bool>* cancel = nullptr);

// ---- View ------------------------------------------------------------------------------------

struct View {
    Point pan;
    float zoom = 1;
    bool operator==(const View&) const = default;
};

// The view that frames the points of `ids` (those that have one): none when no id has a point.
std::optional<View> fit_view(std::span<const std::string_view> ids, const Positions& positions);
// The same over the points of the visible notes, looked up already (null: no point).
std::optional<View> fit_view(std::span<const Point* const> points);

// The cluster mode after `mode`: Off -> Tag -> Folder -> Off.
ClusterMode next_cluster_mode(ClusterMode mode);

}  // namespace ulvo_quillery::graph_layout
