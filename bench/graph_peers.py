#!/usr/bin/env python3
"""The link-graph layout beside two peers on the same vault-like graphs (bench/graph_gen.hpp's
vault_like_graph: one note in twenty without links of its own, five links from every other note)
of 1,000 to 100,000 notes. Every program runs the same number of iterations as ours (24 above 200
notes): d3-force (its default link, many-body and centre forces, run by node, `tick(24)`) and
Graphviz's sfdp (maxiter=24, overlap removal off, since our layout has none either); ours is
bench_layout_file (clustering off).

One row a graph size, each program's wall time and CPU time in its own column, and the peer's time
over ours for each, in two groups:
- the layout alone, timed inside the process (ours: seeding, forces and fit; d3-force: the
  simulation's set-up and ticks); sfdp has no such timer and is left out there;
- whole processes, timed from outside from start to exit: reading the graph, the layout, writing
  every note's position to a file (ours and d3-force a plain list, sfdp its plain output).
CPU is the whole process's (ours spreads its repulsion over the cores, so its wall time is below
its CPU time). Medians of REPS runs (default 3). The machine's load is printed before and after:
wall times on a busy machine are longer, CPU times change less.

Needs: the release build (scripts/build release) for bench_layout_file; node with the npm package
d3-force installed in a scratch folder outside the repository (PEERS_DIR, default /tmp/peers:
`npm install d3-force` there); Graphviz (`apt-get install graphviz`, only for this run: the project
itself does not use it).

Usage: bench/graph_peers.py [build-dir]   (default build/release)
    SIZES="1000 10000"  note counts (default 1000 5000 10000 30000 100000)    REPS=3
"""
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

MASK = (1 << 64) - 1
SIZES = tuple(int(s) for s in os.environ.get("SIZES", "1000 5000 10000 30000 100000").split())
REPS = int(os.environ.get("REPS", "3"))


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


def vault_like(n):
    """The edges of graph_gen.hpp's vault_like_graph(n), as note indices."""
    rng = Lcg(n * 7 + 1)
    for _ in range(n):
        rng.next()  # the note's tag
    edges = []
    for i in range(n):
        if i % 20 == 0:
            continue
        for _ in range(5):
            j = rng.next() % n
            if j != i:
                edges.append((i, j))
    return edges


D3_SCRIPT = r"""
const fs = require('fs');
const d3 = require('d3-force');
const g = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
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
const wall = performance.now() - t0;
fs.writeFileSync(process.argv[4], nodes.map(d => `${d.id} ${d.x} ${d.y}`).join('\n') + '\n');
console.log(`wall_ms=${wall} cpu_ms=${(c.user + c.system) / 1000}`);
"""


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def timed_process(argv, env=None):
    """Runs argv; returns (wall ms, CPU ms of the process, its standard output)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    out = subprocess.run(argv, env=env, check=True, capture_output=True, text=True).stdout
    wall = (time.perf_counter() - t0) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000
    return wall, cpu, out


def inner(out):
    """The wall_ms= and cpu_ms= a program printed about its layout alone."""
    fields = dict(f.split("=") for f in out.split() if "=" in f)
    return float(fields["wall_ms"]), float(fields["cpu_ms"])


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    ours_bin = os.path.join(build, "bench", "bench_layout_file")
    if not os.access(ours_bin, os.X_OK):
        sys.exit(f"graph_peers: build first (scripts/build release): {ours_bin} is missing")
    peers = os.environ.get("PEERS_DIR", "/tmp/peers")
    env = dict(os.environ, NODE_PATH=os.path.join(peers, "node_modules"))
    print(f"vault-like graphs; medians of {REPS}; every program at the iteration count of ours; "
          f"{os.cpu_count()} cores, load {loadavg()}", flush=True)
    cell = lambda t: f"{t:.0f}" if t >= 10 else f"{t:.1f}"
    print("layout alone, timed inside the process (ms) | whole processes, start to exit (ms);"
          " peer/ours: the peer's time over ours")
    print(f"{'notes':>7} {'links':>6} | {'ours wall':>9} {'ours CPU':>8} {'d3 wall':>8} {'d3 CPU':>8}"
          f" {'d3/ours wall':>12} {'d3/ours CPU':>11} | {'ours wall':>9} {'ours CPU':>8} {'d3 wall':>8} {'d3 CPU':>8}"
          f" {'sfdp wall':>9} {'sfdp CPU':>8} {'d3/ours wall':>12} {'d3/ours CPU':>11} {'sfdp/ours wall':>14}"
          f" {'sfdp/ours CPU':>13} | load", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "d3.js")
        with open(script, "w") as f:
            f.write(D3_SCRIPT)
        out = os.path.join(tmp, "positions")
        for n in SIZES:
            edges = vault_like(n)
            its = iterations(n)
            gtxt, gjson, gdot = (os.path.join(tmp, f"g{n}.{x}") for x in ("txt", "json", "dot"))
            with open(gtxt, "w") as f:
                f.write(f"{n}\n")
                f.writelines(f"{a} {b}\n" for a, b in edges)
            with open(gjson, "w") as f:
                json.dump({"nodes": [f"note{i}" for i in range(n)],
                           "edges": [(f"note{a}", f"note{b}") for a, b in edges]}, f)
            with open(gdot, "w") as f:
                f.write("graph G {\n")
                f.writelines(f"  note{i};\n" for i in range(n))
                f.writelines(f"  note{a} -- note{b};\n" for a, b in edges)
                f.write("}\n")

            runs = {"ours": [], "d3": [], "sfdp": []}
            for _ in range(REPS):
                runs["ours"].append(timed_process([ours_bin, gtxt, out]))
                runs["d3"].append(timed_process(["node", script, gjson, str(its), out], env=env))
                runs["sfdp"].append(timed_process(
                    ["sfdp", "-Goverlap=true", f"-Gmaxiter={its}", "-Tplain", "-o", out, gdot]))
            (ow, oc), (dw, dc), (sw, sc) = ((median([r[0] for r in runs[p]]), median([r[1] for r in runs[p]]))
                                            for p in ("ours", "d3", "sfdp"))
            (iow, ioc), (idw, idc) = ((median([inner(r[2])[0] for r in runs[p]]), median([inner(r[2])[1] for r in runs[p]]))
                                      for p in ("ours", "d3"))
            print(f"{n:>7} {len(edges):>6} | {cell(iow):>9} {cell(ioc):>8} {cell(idw):>8} {cell(idc):>8}"
                  f" {idw / iow:>12.1f} {idc / ioc:>11.1f} | {cell(ow):>9} {cell(oc):>8} {cell(dw):>8} {cell(dc):>8}"
                  f" {cell(sw):>9} {cell(sc):>8} {dw / ow:>12.1f} {dc / oc:>11.1f} {sw / ow:>14.1f} {sc / oc:>13.1f}"
                  f" | {loadavg()}", flush=True)

if __name__ == "__main__":
    main()
