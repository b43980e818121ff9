#!/usr/bin/env python3
"""Print how the screens benchmark's figures grow with the key.

    bench_growth.py SMALL.json MIDDLE.json LARGE.json

Each file is one run of tovra_ui_screens_bench (--benchmark_out, JSON) with
another TOVRA_BENCH_SERVERS. For each benchmark it prints the loop thread's
CPU and the wall clock of its longest stretch at each size, beside goal_ms,
and how many times the largest key's figure is the smallest's.
"""
import json
import sys


def rows(path):
    with open(path) as f:
        data = json.load(f)
    return {b["name"]: b for b in data.get("benchmarks", [])}


def main(paths):
    runs = [rows(p) for p in paths]
    names = [n for n in runs[0]]
    sizes = [p.rsplit("/", 1)[-1].split(".")[0] for p in paths]
    print("%-52s %-10s %s  goal_ms  growth" % ("benchmark", "figure", "  ".join("%10s" % s for s in sizes)))
    for name in names:
        for key, label in (("loop_cpu_longest_ms", "cpu"), ("loop_wall_longest_ms", "wall")):
            values = [r.get(name, {}).get(key) for r in runs]
            goal = runs[0][name].get("goal_ms", 0)
            shown = "  ".join("%10s" % ("-" if v is None else "%.1f" % v) for v in values)
            growth = "-"
            if values[0] and values[-1] is not None and values[0] > 0:
                growth = "x%.1f" % (values[-1] / values[0])
            print("%-52s %-10s %s  %7.0f  %s" % (name.split("/")[0], label, shown, goal, growth))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
