/*
 * Turns notes and links into what is needed to draw them as a graph: the visible subset with a
 * fingerprint, a position for each note, and a pan and zoom that fit the points. A layout runs in
 * two stages: groups of notes are seeded on small circles, then repulsion, link springs and weak
 * pulls move the points over a fixed number of iterations. Seeding takes its variation from a
 * keyless hash of the ids, not from random numbers, so the same input starts from the same points.
 * Large graphs share the repulsion between threads, while one thread does the rest.
 */
#include "graph_layout.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstring>
#include <thread>

#include "quillery_core/text.hpp"

namespace ulvo_quillery::graph_layout {

// ---- SipHash-1-3 -----------------------------------------------------------------------------

namespace {

// `b` must lie between 1 and 63: at 0 the right shift would be by 64 bits, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

}  // namespace

// One round for each 8-byte word; the word goes into `v3_` before the round and into `v0_` after
// it.
void SipHash13::absorb(std::uint64_t m) {
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

// How the input is split over calls makes no difference: "ab" then "c" leaves the same state as
// "abc". Bytes that do not fill a word wait in `tail_`, lowest byte first, until a later call or
// finish() takes them.
void SipHash13::update(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    // The low three bits of the total length say how many bytes wait in `tail_`: after 13 bytes
    // one word is absorbed and 5 wait.
    std::size_t fill = length_ & 7;
    length_ += n;
    if (fill) {
        while (fill < 8 && n) {
            tail_ |= std::uint64_t(*p++) << (8 * fill);
            fill++;
            n--;
        }
        if (fill < 8) return;
        absorb(tail_);
        tail_ = 0;
    }
    while (n >= 8) {
        std::uint64_t m = 0;
        for (int i = 0; i < 8; i++) m |= std::uint64_t(p[i]) << (8 * i);
        absorb(m);
        p += 8;
        n -= 8;
    }
    // The bytes are or-ed in, so `tail_` must be zero here: either it was just cleared or no bytes
    // were waiting.
    for (std::size_t i = 0; i < n; i++) tail_ |= std::uint64_t(p[i]) << (8 * i);
}

void SipHash13::update_byte(unsigned char b) {
    const char c = static_cast<char>(b);
    update(std::string_view(&c, 1));
}

void SipHash13::update_u64_le(std::uint64_t v) {
    char bytes[8];
    for (int i = 0; i < 8; i++) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    update(std::string_view(bytes, 8));
}

// Works on copies of the state, so more bytes can be added afterwards. The last word carries the
// length modulo 256 in its top byte; the tail has at most 7 bytes and so never reaches it.
std::uint64_t SipHash13::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const std::uint64_t b = (length_ << 56) | tail_;
    v3 ^= b;
    sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xFF;
    for (int i = 0; i < 3; i++) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t hash_ff(std::string_view text) {
    SipHash13 h;
    h.update(text);
    h.update_byte(0xFF);
    return h.finish();
}

// ---- Per-frame values ------------------------------------------------------------------------

DegreeMap degree_map(std::span<const GraphEdge> edges) {
    DegreeMap out;
    // A link from a note to itself adds 2 to that note, and an id gets an entry even if no note
    // has it.
    for (const GraphEdge& e : edges) {
        out[e.source_id]++;
        out[e.target_id]++;
    }
    return out;
}

std::string cluster_key(const GraphNode& node, ClusterMode mode) {
    switch (mode) {
    case ClusterMode::Off:
        return {};
    case ClusterMode::Tag: {
        if (node.tags.empty()) return "untagged";
        // Only the first tag decides the cluster. "Work" and "##work" share the key "work", and a
        // tag of nothing but '#' counts as untagged.
        std::string_view t = quillery_core::trim_whitespace(node.tags.front());
        while (!t.empty() && t.front() == '#') t.remove_prefix(1);
        if (t.empty()) return "untagged";
        return quillery_core::ascii_lower(t);
    }
    case ClusterMode::Folder:
        return node.folder.empty() ? std::string("(root)") : node.folder;
    }
    return {};
}

namespace {

// This byte never occurs in valid UTF-8, so it marks where a string ends: "ab", "c" and "a", "bc"
// feed the hash different bytes.
constexpr unsigned char kSep = 0xFF;

// The node count comes first so that the ids of nodes and those of links cannot be mistaken for
// one another: it fixes where the links begin.
void hash_header(SipHash13& h, std::size_t nodes, std::size_t edges, ClusterMode mode) {
    h.update_u64_le(nodes);
    h.update_u64_le(edges);
    h.update_u64_le(static_cast<std::uint64_t>(mode));
}

void hash_edge(SipHash13& h, const GraphEdge& e) {
    h.update(e.source_id);
    h.update_byte(kSep);
    h.update(e.target_id);
    h.update_byte(kSep);
}

}  // namespace

// Feeds the hash the same sequence as build_frame_graph: header, node ids with their keys unless
// clustering is off, then links. Change both together, or the same graph gets two fingerprints.
// The order of nodes and links counts; titles do not.
std::uint64_t graph_fingerprint_refs(std::span<const GraphNode* const> nodes, std::span<const GraphEdge* const> edges,
                                     ClusterMode mode) {
    SipHash13 h;
    hash_header(h, nodes.size(), edges.size(), mode);
    for (const GraphNode* n : nodes) {
        h.update(n->id);
        h.update_byte(kSep);
        if (mode != ClusterMode::Off) {
            h.update(cluster_key(*n, mode));
            h.update_byte(kSep);
        }
    }
    for (const GraphEdge* e : edges) hash_edge(h, *e);
    return h.finish();
}

namespace {

// Note ids to their index in the loaded list: open addressing over a power-of-two table, built
// once per frame without an allocation per entry.
class IdIndex {
public:
    // The table has at least twice as many slots as there are notes, so empty slots always remain
    // and the probe loops end. 20 notes need 40 slots and get 64. Only indexes are stored, so the
    // notes must outlive this object.
    explicit IdIndex(std::span<const GraphNode> nodes) : nodes_(nodes) {
        std::size_t cap = 16;
        while (cap < nodes.size() * 2) cap <<= 1;
        mask_ = cap - 1;
        slots_.assign(cap, kEmpty);
        for (std::uint32_t i = 0; i < nodes.size(); i++) {
            std::size_t s = hash(nodes[i].id) & mask_;
            for (;; s = (s + 1) & mask_) {
                if (slots_[s] == kEmpty) {
                    slots_[s] = i;
                    break;
                }
                if (nodes_[slots_[s]].id == nodes[i].id) break;  // a repeated id: its first note stands
            }
        }
    }
    // The loaded index of `id`, -1 when no loaded note has it.
    std::int32_t find(std::string_view id) const {
        // Follows the same probe path as the constructor. An empty slot proves the id absent,
        // because nothing is ever removed from the table.
        for (std::size_t s = hash(id) & mask_;; s = (s + 1) & mask_) {
            if (slots_[s] == kEmpty) return -1;
            if (nodes_[slots_[s]].id == id) return static_cast<std::int32_t>(slots_[s]);
        }
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    static std::size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
    std::span<const GraphNode> nodes_;
    std::vector<std::uint32_t> slots_;
    std::size_t mask_ = 0;
};

}  // namespace

// Three numberings meet here: loaded indexes into `nodes`, visible positions in `g.nodes`, and
// title order in `by_title`. `degree` goes by loaded index, while `keys`, `edge_source` and
// `edge_target` go by, or hold, visible positions.
FrameGraph build_frame_graph(std::span<const GraphNode> nodes, std::span<const GraphEdge> edges, bool hide_isolates,
                             ClusterMode mode) {
    FrameGraph g;
    const IdIndex loaded_index(nodes);

    // Degrees of loaded notes; links to ids that are no loaded note only count for their other end.
    g.degree.assign(nodes.size(), 0);
    std::vector<std::int32_t> src(edges.size(), -1), dst(edges.size(), -1);
    for (std::size_t e = 0; e < edges.size(); e++) {
        src[e] = loaded_index.find(edges[e].source_id);
        if (src[e] >= 0) g.degree[static_cast<std::size_t>(src[e])]++;
        dst[e] = loaded_index.find(edges[e].target_id);
        if (dst[e] >= 0) g.degree[static_cast<std::size_t>(dst[e])]++;
    }

    std::vector<std::int32_t> visible_of(nodes.size(), -1);
    g.nodes.reserve(nodes.size());
    for (std::uint32_t i = 0; i < nodes.size(); i++) {
        // Degrees were counted over all links before this filter, so a note linked only to an id
        // that is not loaded still has degree 1 and stays visible, though that link is dropped
        // below.
        if (hide_isolates && g.degree[i] == 0) continue;
        // Ids are unique in the index; should one repeat, its first note stands for it.
        if (loaded_index.find(nodes[i].id) != static_cast<std::int32_t>(i)) {
            // Links were counted on the first note with this id, so a repeat has degree 0 and gets
            // here only while isolates are shown. It is listed, but no link is attached to it.
            if (!hide_isolates) g.nodes.push_back(i);
            continue;
        }
        visible_of[i] = static_cast<std::int32_t>(g.nodes.size());
        g.nodes.push_back(i);
    }
    g.edges.reserve(edges.size());
    for (std::uint32_t e = 0; e < edges.size(); e++) {
        const std::int32_t s = src[e] >= 0 ? visible_of[static_cast<std::size_t>(src[e])] : -1;
        const std::int32_t t = dst[e] >= 0 ? visible_of[static_cast<std::size_t>(dst[e])] : -1;
        // With isolates shown, a link with a missing end is kept and holds -1 for that end, so
        // code that indexes by `edge_source` or `edge_target` must check for it.
        if (hide_isolates && (s < 0 || t < 0)) continue;
        g.edges.push_back(e);
        g.edge_source.push_back(s);
        g.edge_target.push_back(t);
    }

    g.keys.resize(g.nodes.size());
    if (mode != ClusterMode::Off)
        for (std::size_t v = 0; v < g.nodes.size(); v++) g.keys[v] = cluster_key(nodes[g.nodes[v]], mode);

    // Same byte sequence as graph_fingerprint_refs, with the keys already computed above instead
    // of built again.
    SipHash13 h;
    hash_header(h, g.nodes.size(), g.edges.size(), mode);
    for (std::size_t v = 0; v < g.nodes.size(); v++) {
        h.update(nodes[g.nodes[v]].id);
        h.update_byte(kSep);
        if (mode != ClusterMode::Off) {
            h.update(g.keys[v]);
            h.update_byte(kSep);
        }
    }
    for (std::uint32_t e : g.edges) hash_edge(h, edges[e]);
    g.fingerprint = h.finish();

    g.by_title.resize(g.nodes.size());
    for (std::uint32_t v = 0; v < g.by_title.size(); v++) g.by_title[v] = v;
    // Being stable, the sort leaves notes with equal titles in their visible order.
    std::stable_sort(g.by_title.begin(), g.by_title.end(), [&](std::uint32_t a, std::uint32_t b) {
        return nodes[g.nodes[a]].title < nodes[g.nodes[b]].title;
    });
    g.title_ids.reserve(g.by_title.size());
    g.title_degrees.reserve(g.by_title.size());
    for (std::uint32_t v : g.by_title) {
        g.title_ids.push_back(nodes[g.nodes[v]].id);
        g.title_degrees.push_back(g.degree_of_visible(v));
    }
    return g;
}

// ---- Layout ----------------------------------------------------------------------------------

int iteration_count(std::size_t n) {
    // Rises from 40 iterations to 69 at 29 notes, holds 70 up to 40 notes, then falls in steps as
    // a single iteration gets more expensive.
    if (n <= 29) return static_cast<int>(n) + 40;
    if (n <= 40) return 70;
    if (n <= 100) return 50;
    if (n <= 200) return 36;
    return 24;
}

float spring_k(std::size_t n) {
    if (n == 0) return 0.18f;
    // The natural spacing for n points in a unit square: 100 notes give 0.1. Up to 30 notes it is
    // held at 0.18, and from 625 notes on at 0.04.
    return std::clamp(1.0f / std::sqrt(static_cast<float>(n)), 0.04f, 0.18f);
}

namespace {

constexpr float kTwoPi = 6.2831855f;

// Groups of seeding as lists of ids, in group order.
std::vector<std::vector<std::string_view>> seed_groups(std::span<const GraphNode* const> nodes,
                                                       std::span<const GraphEdge* const> edges, ClusterMode mode) {
    // The groups hold views of the ids inside `nodes` and `edges`, which must therefore outlive
    // the result.
    std::vector<std::vector<std::string_view>> groups;
    if (mode != ClusterMode::Off) {
        std::unordered_map<std::string, std::size_t> by_key;
        for (const GraphNode* n : nodes) {
            // `groups.size()` is the index of the group about to be added; emplace ignores it when
            // the key is already known.
            auto [it, fresh] = by_key.emplace(cluster_key(*n, mode), groups.size());
            if (fresh) groups.emplace_back();
            groups[it->second].push_back(n->id);
        }
        // Every group has at least one id, so front() is valid. The indexes in `by_key` no longer
        // fit after this sort, so it must come after the last lookup.
        std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
        return groups;
    }

    // Link components by an iterative depth-first walk over the links taken both ways.
    std::unordered_map<std::string_view, std::uint32_t> index;
    std::vector<std::string_view> ids;
    auto intern = [&](std::string_view id) {
        auto [it, fresh] = index.emplace(id, static_cast<std::uint32_t>(ids.size()));
        if (fresh) ids.push_back(id);
        return it->second;
    };
    // The notes are numbered first. A link end that is no note in the list gets a later number,
    // joins the component it is linked to, and so receives a seed position too.
    for (const GraphNode* n : nodes) intern(n->id);
    std::vector<std::vector<std::uint32_t>> adjacency(ids.size());
    for (const GraphEdge* e : edges) {
        const std::uint32_t s = intern(e->source_id);
        const std::uint32_t t = intern(e->target_id);
        if (adjacency.size() < ids.size()) adjacency.resize(ids.size());
        adjacency[s].push_back(t);
        adjacency[t].push_back(s);
    }
    std::vector<char> seen(ids.size(), 0);
    std::vector<std::uint32_t> stack;
    for (const GraphNode* n : nodes) {
        const std::uint32_t start = index[n->id];
        if (seen[start]) continue;
        // Ids are marked when pushed, not when popped, so none can be on the stack twice.
        seen[start] = 1;
        stack.assign(1, start);
        std::vector<std::string_view> component;
        while (!stack.empty()) {
            const std::uint32_t id = stack.back();
            stack.pop_back();
            component.push_back(ids[id]);
            for (std::uint32_t next : adjacency[id])
                if (!seen[next]) {
                    seen[next] = 1;
                    stack.push_back(next);
                }
        }
        groups.push_back(std::move(component));
    }
    return groups;
}

// Positions and forces in flat arrays; the repulsion works on copies sorted by grid cell so that
// the notes a note meets lie in three contiguous runs.
struct ForceSystem {
    std::size_t n = 0;
    std::vector<float> x, y;            // by node index
    std::vector<std::uint32_t> cluster;  // dense cluster index by node index
    std::size_t cluster_count = 0;
    bool clustered = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    float k = 0, k2 = 0;

    // Per iteration.
    std::vector<float> dx, dy;
    std::vector<float> sx, sy;             // points sorted by cell
    std::vector<std::uint32_t> scluster;   // cluster sorted by cell
    std::vector<std::uint32_t> order;      // sorted position -> node index
    std::vector<std::uint8_t> cell;        // by node index
    // One entry more than there are cells: cell c covers sorted positions cell_start[c] up to
    // cell_start[c + 1], which must also work for cell 99.
    std::array<std::uint32_t, 101> cell_start{};
    bool grid = false;

    // Each iteration calls these in order: prepare_grid, repulse_one for every sorted position,
    // finish_iteration. repulse_one overwrites `dx` and `dy`, and finish_iteration adds the other
    // forces to them before moving the points.
    void prepare_grid();
    void repulse_one(std::size_t q);
    void finish_iteration(int it, int iterations);
};

// The upper bound of 0.999 keeps the result within 0 to 9; 0.37 falls in cell 3, and 1.0 in cell 9
// instead of 10.
inline int grid_cell_of(float v) { return static_cast<int>(10.0f * std::min(std::max(v, 0.0f), 0.999f)); }

void ForceSystem::prepare_grid() {
    // Up to 64 notes are compared all against all. Above that, only notes in the same or a
    // neighbouring cell, each 0.1 wide, repel each other.
    grid = n > 64;
    order.resize(n);
    if (!grid) {
        for (std::size_t i = 0; i < n; i++) order[i] = static_cast<std::uint32_t>(i);
        cell_start.fill(0);
        cell_start[1] = static_cast<std::uint32_t>(n);
    } else {
        std::array<std::uint32_t, 100> count{};
        cell.resize(n);
        for (std::size_t i = 0; i < n; i++) {
            const int c = grid_cell_of(y[i]) * 10 + grid_cell_of(x[i]);
            cell[i] = static_cast<std::uint8_t>(c);
            count[static_cast<std::size_t>(c)]++;
        }
        cell_start[0] = 0;
        // Running totals turn counts into starts: counts 2, 0, 3 give starts 0, 2, 2, 5.
        for (std::size_t c = 0; c < 100; c++) cell_start[c + 1] = cell_start[c] + count[c];
        std::array<std::uint32_t, 100> fill{};
        for (std::size_t c = 0; c < 100; c++) fill[c] = cell_start[c];
        // A counting sort: each note takes the next free place of its cell, so notes within a cell
        // stay in index order.
        for (std::size_t i = 0; i < n; i++) order[fill[cell[i]]++] = static_cast<std::uint32_t>(i);
    }
    sx.resize(n);
    sy.resize(n);
    scluster.resize(n);
    // The repulsion reads only these copies. They must be rebuilt after every move, or forces
    // would come from old positions.
    for (std::size_t q = 0; q < n; q++) {
        sx[q] = x[order[q]];
        sy[q] = y[order[q]];
        scluster[q] = cluster[order[q]];
    }
}

// The repulsion on one note from a run of others. A note meets itself with a zero difference and
// so gets no force from itself, as do notes on the same point.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void repulse_run(float xi, float yi, std::uint32_t ci, const float* sx, const float* sy, const std::uint32_t* sc,
                 std::size_t begin, std::size_t end, float k2, bool clustered, float& fx_out, float& fy_out) {
    // Summing in locals lets the loop be vectorised. The reduction changes the order of the
    // additions, so the last bits of the result may depend on the vector width in use.
    float fx = 0, fy = 0;
    const float w_same = clustered ? 0.35f : 0.75f;
#pragma omp simd reduction(+ : fx, fy)
    for (std::size_t j = begin; j < end; j++) {
        const float ddx = xi - sx[j];
        const float ddy = yi - sy[j];
        const float d2 = ddx * ddx + ddy * ddy;
        // 1/dist, and 1/max(dist, 0.04) as min(1/dist, 25): one root and one division per pair.
        // Coinciding points (d2 = 0) have a zero difference and so get no force.
        const float inv = d2 > 0.0f ? 1.0f / std::sqrt(d2) : 0.0f;
        const float w = sc[j] == ci ? w_same : 0.75f;
        // ddx * inv is the unit direction, so the force has size k2 * w * min(1/dist, 25). With k2
        // = 0.01 and w = 0.75, a distance of 0.1 gives 0.075, and 0.04 or closer gives 0.1875 at
        // most.
        const float mag = k2 * std::min(inv, 25.0f) * w * inv;
        fx += ddx * mag;
        fy += ddy * mag;
    }
    fx_out += fx;
    fy_out += fy;
}

// `q` is a sorted position, but the result is stored under the node index. `order` is a
// permutation, so calls with different `q` write different elements and can run at the same time.
void ForceSystem::repulse_one(std::size_t q) {
    const std::uint32_t i = order[q];
    float fx = 0, fy = 0;
    if (!grid) {
        repulse_run(sx[q], sy[q], scluster[q], sx.data(), sy.data(), scluster.data(), 0, n, k2, clustered, fx, fy);
    } else {
        const int c = cell[i];
        const int row = c / 10, col = c % 10;
        // The neighbours in one row are adjacent in sorted order and form a single run. For cell
        // 37 the runs cover cells 26-28, 36-38 and 46-48; at the border the range is cut to the
        // grid.
        const int c0 = std::max(col - 1, 0), c1 = std::min(col + 1, 9);
        for (int r = std::max(row - 1, 0); r <= std::min(row + 1, 9); r++) {
            const std::size_t b = cell_start[static_cast<std::size_t>(r * 10 + c0)];
            const std::size_t e = cell_start[static_cast<std::size_t>(r * 10 + c1 + 1)];
            repulse_run(sx[q], sy[q], scluster[q], sx.data(), sy.data(), scluster.data(), b, e, k2, clustered, fx, fy);
        }
    }
    dx[i] = fx;
    dy[i] = fy;
}

void ForceSystem::finish_iteration(int it, int iterations) {
    // `t` cools from 1 towards 0, so the points settle. The step scale `s` stays at 0.06 until `t`
    // drops below 0.75, then shrinks with it.
    const float t = std::pow(1.0f - static_cast<float>(it) / static_cast<float>(iterations), 0.85f);
    const float s = std::min(0.08f * t, 0.06f);

    for (auto [a, b] : pairs) {
        const float ddx = x[b] - x[a];
        const float ddy = y[b] - y[a];
        const float dist = std::sqrt(ddx * ddx + ddy * ddy);
        // Two ends on the same point have a zero difference, so the 1 used here only avoids a
        // division by zero and adds no force.
        const float inv = dist > 0.0f ? 1.0f / dist : 1.0f;
        const float m = std::max(dist, 0.04f);
        // The pull grows with the square of the distance: at 0.2 with k = 0.1 it is 0.4 * 0.022 =
        // 0.0088. Both ends get it in opposite directions, and a link listed twice pulls twice.
        const float mag = m * m / k * 0.022f * inv;
        dx[a] += ddx * mag;
        dy[a] += ddy * mag;
        dx[b] -= ddx * mag;
        dy[b] -= ddy * mag;
    }
    if (clustered) {
        std::vector<float> cx(cluster_count, 0), cy(cluster_count, 0), count(cluster_count, 0);
        for (std::size_t i = 0; i < n; i++) {
            cx[cluster[i]] += x[i];
            cy[cluster[i]] += y[i];
            count[cluster[i]] += 1;
        }
        // No count is zero, because cluster indexes are handed out only when a note needs one.
        for (std::size_t c = 0; c < cluster_count; c++) {
            cx[c] /= count[c];
            cy[c] /= count[c];
        }
        for (std::size_t i = 0; i < n; i++) {
            dx[i] += (cx[cluster[i]] - x[i]) * 0.04f;
            dy[i] += (cy[cluster[i]] - y[i]) * 0.04f;
        }
    }
    for (std::size_t i = 0; i < n; i++) {
        // A weak pull to the middle keeps unconnected parts from being pushed ever further apart.
        const float ddx = dx[i] + (0.5f - x[i]) * 0.006f;
        const float ddy = dy[i] + (0.5f - y[i]) * 0.006f;
        const float len = std::max(std::sqrt(ddx * ddx + ddy * ddy), 0.000001f);
        // The step has length s * min(len, 0.12), at most 0.0072 per iteration, however large the
        // force. The lower bound on `len` avoids dividing by zero.
        const float f = s / len * std::min(len, 0.12f);
        x[i] = std::clamp(x[i] + ddx * f, 0.04f, 0.96f);
        y[i] = std::clamp(y[i] + ddy * f, 0.04f, 0.96f);
    }
}

// Below this many notes a layout runs on the calling thread: starting threads would cost more
// than it saves.
constexpr std::size_t kParallelFrom = 1200;
constexpr std::size_t kChunk = 64;

// Runs the iterations; stops early (leaving the points half-way) once `cancel` is set.
void run_forces(ForceSystem& fs, const std::atomic<bool>* cancel) {
    // Relaxed order is enough: the flag only asks to stop and passes no other data between
    // threads.
    auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    const int iterations = iteration_count(fs.n);
    fs.dx.assign(fs.n, 0);
    fs.dy.assign(fs.n, 0);
    unsigned workers = 1;
    if (fs.n >= kParallelFrom) {
        const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
        // Gives each worker at least 600 notes, so 1200 notes use two and 6000 up to ten, within
        // the hardware's thread count and a limit of 16.
        workers = static_cast<unsigned>(std::min<std::size_t>(hw, fs.n / (kParallelFrom / 2)));
        workers = std::max(1u, std::min(workers, 16u));
    }
    if (workers == 1) {
        for (int it = 0; it < iterations && !cancelled(); it++) {
            fs.prepare_grid();
            for (std::size_t q = 0; q < fs.n; q++) fs.repulse_one(q);
            fs.finish_iteration(it, iterations);
        }
        return;
    }

    // The repulsion of an iteration is shared out in chunks; the rest of an iteration (links,
    // pulls, moves, the next grid) is linear and runs on one thread between two barriers.
    std::atomic<std::size_t> next{0};
    // `cancel` can change at any moment, so threads reading it on their own could disagree, and
    // one might leave while the others wait at the barrier for good. Worker 0 therefore copies it
    // here between the barriers, and all leave in the same iteration.
    std::atomic<bool> stop{false};
    std::barrier sync(static_cast<std::ptrdiff_t>(workers));
    auto work = [&](unsigned self) {
        for (int it = 0; it < iterations; it++) {
            for (;;) {
                // Each chunk is handed out once. The counter may run past the number of notes;
                // worker 0 resets it while the others wait.
                const std::size_t begin = next.fetch_add(kChunk, std::memory_order_relaxed);
                if (begin >= fs.n || cancelled()) break;
                const std::size_t end = std::min(begin + kChunk, fs.n);
                for (std::size_t q = begin; q < end; q++) fs.repulse_one(q);
            }
            // All forces must be written before worker 0 moves the points. The second barrier
            // holds the others back until the new grid and the reset counter are ready.
            sync.arrive_and_wait();
            if (self == 0) {
                if (cancelled()) stop.store(true);
                fs.finish_iteration(it, iterations);
                if (it + 1 < iterations) fs.prepare_grid();
                next.store(0, std::memory_order_relaxed);
            }
            sync.arrive_and_wait();
            if (stop.load()) break;
        }
    };
    // The first grid must exist before any thread starts, since the loop prepares only the
    // following ones.
    fs.prepare_grid();
    // Declared after the barrier and the atomics, so the threads are joined before the things they
    // refer to are destroyed.
    std::vector<std::jthread> threads;
    threads.reserve(workers - 1);
    for (unsigned w = 1; w < workers; w++) threads.emplace_back(work, w);
    work(0);
}

}  // namespace

Positions layout_seed_groups(std::span<const GraphNode* const> nodes, std::span<const GraphEdge* const> edges,
                             ClusterMode mode) {
    const auto groups = seed_groups(nodes, edges, mode);
    Positions out;
    out.reserve(nodes.size());
    const std::size_t G = groups.size();
    for (std::size_t g = 0; g < G; g++) {
        // Groups are spread evenly around the centre: four groups sit at 0, 90, 180 and 270
        // degrees. The radius cycles through 0.22, 0.235, 0.25 and 0.265, and a single group stays
        // in the middle.
        const float theta = kTwoPi * static_cast<float>(g) / static_cast<float>(G);
        const float R = G == 1 ? 0.0f : 0.22f + static_cast<float>(g % 4) * 0.015f;
        const float cx = 0.5f + R * std::cos(theta);
        const float cy = 0.5f + R * std::sin(theta);
        const std::size_t m = groups[g].size();
        for (std::size_t k = 0; k < m; k++) {
            const std::string_view id = groups[g][k];
            // Scales the hash to a fraction from 0 to 1. It varies the radius between 0.08 and
            // 0.14 and shifts the note by up to one place along its circle.
            const float u = static_cast<float>(hash_ff(id)) * 0x1p-64f;
            const float r = m == 1 ? 0.0f : 0.08f + 0.06f * u;
            const float phi = kTwoPi * (u + static_cast<float>(k)) / static_cast<float>(m);
            out.insert_or_assign(std::string(id), Point{cx + r * std::cos(phi), cy + r * std::sin(phi)});
        }
    }
    return out;
}

Positions layout_force_directed(std::span<const GraphNode* const> nodes, std::span<const GraphEdge* const> edges,
                                ClusterMode mode, const Positions& initial, const std::atomic<bool>* cancel) {
    ForceSystem fs;
    fs.n = nodes.size();
    fs.x.resize(fs.n);
    fs.y.resize(fs.n);
    fs.cluster.resize(fs.n);
    fs.clustered = mode != ClusterMode::Off;
    fs.k = spring_k(fs.n);
    fs.k2 = fs.k * fs.k;

    std::unordered_map<std::string_view, std::uint32_t> index;
    index.reserve(fs.n * 2);
    std::unordered_map<std::uint64_t, std::uint32_t> cluster_ids;
    for (std::uint32_t i = 0; i < fs.n; i++) {
        const GraphNode& node = *nodes[i];
        index.emplace(node.id, i);
        auto it = initial.find(node.id);
        // A note without a starting point begins in the middle.
        const Point p = it != initial.end() ? it->second : Point{0.5f, 0.5f};
        fs.x[i] = p.x;
        fs.y[i] = p.y;
        // With clustering off all keys are empty, so every note shares cluster 0, and `clustered`
        // keeps that from having an effect.
        const std::uint64_t h = hash_ff(cluster_key(node, mode));
        // The argument is the map's size before insertion, which gives dense numbers: keys a, b, a
        // become 0, 1, 0.
        fs.cluster[i] = cluster_ids.emplace(h, static_cast<std::uint32_t>(cluster_ids.size())).first->second;
    }
    fs.cluster_count = cluster_ids.size();
    for (const GraphEdge* e : edges) {
        auto s = index.find(e->source_id);
        auto t = index.find(e->target_id);
        // Links with an end outside `nodes` exert no force.
        if (s != index.end() && t != index.end()) fs.pairs.emplace_back(s->second, t->second);
    }

    if (fs.n > 0) run_forces(fs, cancel);

    Positions out;
    out.reserve(fs.n);
    for (std::uint32_t i = 0; i < fs.n; i++) out.insert_or_assign(nodes[i]->id, Point{fs.x[i], fs.y[i]});
    return out;
}

Positions compute_layout(std::span<const GraphNode* const> nodes, std::span<const GraphEdge* const> edges,
                         ClusterMode mode, const std::atomic<bool>* cancel) {
    Positions seeds = layout_seed_groups(nodes, edges, mode);
    if (cancel && cancel->load()) return seeds;
    Positions final_points = layout_force_directed(nodes, edges, mode, seeds, cancel);
    // Merging into the seeds keeps ids that were seeded through a link but are not in `nodes`; the
    // force stage returns none for them.
    for (auto& [id, p] : final_points) seeds.insert_or_assign(id, p);
    return seeds;
}

// ---- View ------------------------------------------------------------------------------------

namespace {

// `each` is a function that receives a callback and calls it once per point, so both fit_view
// overloads share the bounding box code.
template <class Each>
std::optional<View> fit_over(Each&& each) {
    bool any = false;
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    each([&](Point p) {
        if (!any) {
            min_x = max_x = p.x;
            min_y = max_y = p.y;
            any = true;
        } else {
            min_x = std::min(min_x, p.x);
            max_x = std::max(max_x, p.x);
            min_y = std::min(min_y, p.y);
            max_y = std::max(max_y, p.y);
        }
    });
    if (!any) return std::nullopt;
    const float ex = max_x - min_x, ey = max_y - min_y;
    // Leaves a 15% margin: an extent of 0.5 gives 1 / 0.575, about 1.74. The floor of 0.08 avoids
    // a division by zero for a single point, whose zoom of about 10.9 is then cut to 3.5.
    float zoom = std::min(1.0f / (std::max(ex, 0.08f) * 1.15f), 1.0f / (std::max(ey, 0.08f) * 1.15f));
    zoom = std::clamp(zoom, 0.35f, 3.5f);
    // The first value is the shift that brings the middle of the box to 0.5: a box from 0.2 to 0.4
    // moves by 0.2.
    return View{Point{0.5f - (min_x + max_x) / 2, 0.5f - (min_y + max_y) / 2}, zoom};
}

}  // namespace

std::optional<View> fit_view(std::span<const std::string_view> ids, const Positions& positions) {
    return fit_over([&](auto&& take) {
        for (std::string_view id : ids)
            if (auto it = positions.find(id); it != positions.end()) take(it->second);
    });
}

std::optional<View> fit_view(std::span<const Point* const> points) {
    return fit_over([&](auto&& take) {
        for (const Point* p : points)
            if (p) take(*p);
    });
}

ClusterMode next_cluster_mode(ClusterMode mode) {
    switch (mode) {
    case ClusterMode::Off:
        return ClusterMode::Tag;
    case ClusterMode::Tag:
        return ClusterMode::Folder;
    case ClusterMode::Folder:
        return ClusterMode::Off;
    }
    // Reached only by a value outside the enumeration.
    return ClusterMode::Off;
}

}  // namespace ulvo_quillery::graph_layout
