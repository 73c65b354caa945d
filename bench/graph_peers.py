#!/usr/bin/env python3
"""Graph layout beside two peers on the same generated graphs (bench/graph_gen.hpp), both shapes:
the generator's (30% of the notes without links) and a vault-like one (5% without links, five
links from every other note). Every program runs the same number of iterations as ours (24 above
200 notes): d3-force (its default link, many-body and centre forces, run by node, `tick(24)`) and
Graphviz's sfdp (whole process: reading the DOT file, the layout with maxiter=24, writing plain
output; overlap removal off, since our layout has none either). Wall time and CPU time of each
(ours spreads its repulsion over the cores; CPU is the whole process's).

Needs: the release build (scripts/build release) for bench_graph_layout; node with the npm
package d3-force installed in a scratch folder outside the repository (PEERS_DIR, default
/tmp/peers: `npm install d3-force` there); Graphviz (`apt-get install graphviz`, only for this
run: the project itself does not use it).

Usage: bench/graph_peers.py [build-dir]   (default build/release)
"""
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

MASK = (1 << 64) - 1
SIZES = (1000, 5000, 10000)


def iterations(n):
    if n <= 29:
        return n + 40
    if n <= 40:
        return 70
    if n <= 100:
        return 50
    if n <= 200:
        return 36
    return 24


class Lcg:
    def __init__(self, seed):
        self.x = seed

    def next(self):
        self.x = (self.x * 6364136223846793005 + 1442695040888963407) & MASK
        return self.x >> 33


def generate(n, links=3):
    rng = Lcg(n)
    nodes, linked = [], []
    for i in range(n):
        rng.next()
        nodes.append(f"note{i}")
        if rng.next() % 10 >= 3:
            linked.append(i)
    edges = []
    for i in linked:
        for _ in range(links):
            j = linked[rng.next() % len(linked)]
            if j != i:
                edges.append((f"note{i}", f"note{j}"))
    return nodes, edges


def vault_like(n):
    rng = Lcg(n * 7 + 1)
    nodes = []
    for i in range(n):
        rng.next()
        nodes.append(f"note{i}")
    edges = []
    for i in range(n):
        if i % 20 == 0:
            continue
        for _ in range(5):
            j = rng.next() % n
            if j != i:
                edges.append((f"note{i}", f"note{j}"))
    return nodes, edges


D3_SCRIPT = r"""
const d3 = require('d3-force');
const g = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const ticks = Number(process.argv[3]);
const nodes = g.nodes.map(id => ({id}));
const links = g.edges.map(([s, t]) => ({source: s, target: t}));
const t0 = performance.now();
const c0 = process.cpuUsage();
const sim = d3.forceSimulation(nodes)
  .force('link', d3.forceLink(links).id(d => d.id))
  .force('charge', d3.forceManyBody())
  .force('center', d3.forceCenter())
  .stop();
sim.tick(ticks);
const c = process.cpuUsage(c0);
console.log(JSON.stringify({wall: performance.now() - t0, cpu: (c.user + c.system) / 1000}));
"""


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    peers = os.environ.get("PEERS_DIR", "/tmp/peers")
    ours = {}
    out = subprocess.run([os.path.join(build, "bench", "bench_graph_layout"), "--benchmark_filter=BM_Layout",
                          "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            ours[b["run_name"]] = (b["real_time"], b["cpu_time"])
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "d3.js")
        with open(script, "w") as f:
            f.write(D3_SCRIPT)
        env = dict(os.environ, NODE_PATH=os.path.join(peers, "node_modules"))
        print("medians of 3; ms as wall/cpu; every program at the iteration count of ours")
        print(f"{'shape':>9} {'notes':>6} {'links':>6} {'iters':>5} {'ours Off':>13} {'ours Tag':>13} "
              f"{'d3-force':>13} {'sfdp':>13} {'d3/ours wall':>12} {'sfdp/ours':>9}")
        for shape, gen in (("generator", generate), ("vaultlike", vault_like)):
            for n in SIZES:
                nodes, edges = gen(n)
                its = iterations(n)
                gjson = os.path.join(tmp, f"g{n}.json")
                with open(gjson, "w") as f:
                    json.dump({"nodes": nodes, "edges": edges}, f)
                gdot = os.path.join(tmp, f"g{n}.dot")
                with open(gdot, "w") as f:
                    f.write("graph G {\n")
                    for x in nodes:
                        f.write(f"  {x};\n")
                    for s, t in edges:
                        f.write(f"  {s} -- {t};\n")
                    f.write("}\n")

                def d3_run():
                    r = json.loads(subprocess.run(["node", script, gjson, str(its)], env=env, check=True,
                                                  capture_output=True, text=True).stdout)
                    return r["wall"], r["cpu"]

                def sfdp_run():
                    before = resource.getrusage(resource.RUSAGE_CHILDREN)
                    t0 = time.perf_counter()
                    subprocess.run(["sfdp", "-Goverlap=true", f"-Gmaxiter={its}", "-Tplain", "-o", os.devnull, gdot],
                                   check=True)
                    wall = (time.perf_counter() - t0) * 1000
                    after = resource.getrusage(resource.RUSAGE_CHILDREN)
                    cpu = (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000
                    return wall, cpu

                d3 = [d3_run() for _ in range(3)]
                sf = [sfdp_run() for _ in range(3)]
                d3w, d3c = median([w for w, _ in d3]), median([c for _, c in d3])
                sfw, sfc = median([w for w, _ in sf]), median([c for _, c in sf])
                v = 1 if shape == "vaultlike" else 0
                off = ours[f"BM_Layout/notes:{n}/mode:0/vaultlike:{v}/process_time/real_time"]
                tag = ours[f"BM_Layout/notes:{n}/mode:1/vaultlike:{v}/process_time/real_time"]
                cell = lambda w, c: f"{w:.0f}/{c:.0f}"
                print(f"{shape:>9} {n:>6} {len(edges):>6} {its:>5} {cell(*off):>13} {cell(*tag):>13} "
                      f"{cell(d3w, d3c):>13} {cell(sfw, sfc):>13} {d3w / off[0]:>12.1f} {sfw / off[0]:>9.1f}")


if __name__ == "__main__":
    main()
