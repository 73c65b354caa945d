#!/usr/bin/env python3
"""Graph layout beside two peers on the same generated graphs (bench/graph_gen.hpp):
d3-force (300 ticks of its default link, many-body and centre forces, run by node) and Graphviz's
sfdp (whole process: reading the DOT file, the layout, writing plain output; overlap removal off,
since our layout has none either).

Needs: the release build (scripts/build release) for bench_graph_layout; node with the npm
package d3-force installed in a scratch folder outside the repository (PEERS_DIR, default
/work/peers: `npm install d3-force` there); Graphviz (`apt-get install graphviz`, only for this
run: the project itself does not use it).

Usage: bench/graph_peers.py [build-dir]   (default build/release)
"""
import json
import os
import subprocess
import sys
import tempfile
import time

MASK = (1 << 64) - 1
SIZES = (1000, 5000, 10000)


def generate(n, links=3):
    x = n

    def nxt():
        nonlocal x
        x = (x * 6364136223846793005 + 1442695040888963407) & MASK
        return x >> 33

    nodes, linked = [], []
    for i in range(n):
        r = nxt()
        nodes.append({"id": f"note{i}", "tag": f"t{r % 12}" if r % 5 else None})
        if nxt() % 10 >= 3:
            linked.append(i)
    edges = []
    for i in linked:
        for _ in range(links):
            j = linked[nxt() % len(linked)]
            if j != i:
                edges.append((f"note{i}", f"note{j}"))
    return nodes, edges


D3_SCRIPT = r"""
const d3 = require('d3-force');
const g = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const nodes = g.nodes.map(id => ({id}));
const links = g.edges.map(([s, t]) => ({source: s, target: t}));
const t0 = performance.now();
const sim = d3.forceSimulation(nodes)
  .force('link', d3.forceLink(links).id(d => d.id))
  .force('charge', d3.forceManyBody())
  .force('center', d3.forceCenter())
  .stop();
sim.tick(300);
console.log(performance.now() - t0);
"""


def best_of(times, fn):
    return min(fn() for _ in range(times))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    peers = os.environ.get("PEERS_DIR", "/work/peers")
    ours = {}
    out = subprocess.run([os.path.join(build, "bench", "bench_graph_layout"), "--benchmark_filter=BM_Layout",
                          "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            ours[b["run_name"]] = b["real_time"]
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "d3.js")
        with open(script, "w") as f:
            f.write(D3_SCRIPT)
        env = dict(os.environ, NODE_PATH=os.path.join(peers, "node_modules"))
        print("median of 3 (ours), best of 3 (peers)")
        print(f"{'notes':>6} {'links':>6} {'ours Off':>9} {'ours Tag':>9} {'d3-force':>9} {'sfdp':>9} "
              f"{'d3/ours':>8} {'sfdp/ours':>9}   (ms)")
        for n in SIZES:
            nodes, edges = generate(n)
            gjson = os.path.join(tmp, f"g{n}.json")
            with open(gjson, "w") as f:
                json.dump({"nodes": [x["id"] for x in nodes], "edges": edges}, f)
            gdot = os.path.join(tmp, f"g{n}.dot")
            with open(gdot, "w") as f:
                f.write("graph G {\n")
                for x in nodes:
                    f.write(f"  {x['id']};\n")
                for s, t in edges:
                    f.write(f"  {s} -- {t};\n")
                f.write("}\n")
            d3 = best_of(3, lambda: float(subprocess.run(["node", script, gjson], env=env, check=True,
                                                         capture_output=True, text=True).stdout))

            def sfdp_run():
                t0 = time.perf_counter()
                subprocess.run(["sfdp", "-Goverlap=true", "-Tplain", "-o", os.devnull, gdot], check=True)
                return (time.perf_counter() - t0) * 1000

            sfdp = best_of(3, sfdp_run)
            off = ours[f"BM_Layout/notes:{n}/mode:0/real_time"]
            tag = ours[f"BM_Layout/notes:{n}/mode:1/real_time"]
            print(f"{n:>6} {len(edges):>6} {off:>9.1f} {tag:>9.1f} {d3:>9.1f} {sfdp:>9.1f} "
                  f"{d3 / off:>8.1f} {sfdp / off:>9.1f}")


if __name__ == "__main__":
    main()
