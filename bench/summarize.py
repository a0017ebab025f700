#!/usr/bin/env python3
"""Summarises a run of the benchmark suite (its JSON output): per name mix, the
median CPU time per call of each hook and its ratio to the empty hook, with the
allocations per call; the paired comparison; the target copies; and discovery
time per file at each directory size, with the fit to a straight line."""
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    data = json.load(f)
ctx = data["context"]
rows = {r["name"]: r for r in data["benchmarks"]
        if r.get("aggregate_name", "median") == "median"}


def per_call_ns(row):
    return row["per_call"] * 1e9


print()
print("%s, %d CPUs (medians of the repetitions)" % (ctx.get("date", ""), ctx.get("num_cpus", 0)))
print()
print("| name mix | hook | ns per call | x empty hook | x memcmp walk | allocations per call |")
print("|---|---|---|---|---|---|")
for mix in ("all", "jdk", "game"):
    empty = rows.get("BM_Hook_Empty/%s_median" % mix)
    walk = rows.get("BM_Hook_MemcmpWalk/%s_median" % mix)
    if empty is None or walk is None:
        continue
    for hook in ("Empty", "Emberhook", "MemcmpWalk", "Plain"):
        row = rows.get("BM_Hook_%s/%s_median" % (hook, mix))
        if row is None:
            continue
        print("| %s (%d names) | %s | %.2f | %.2f | %.3f | %g |"
              % (mix, row["names"], hook, per_call_ns(row), per_call_ns(row) / per_call_ns(empty),
                 per_call_ns(row) / per_call_ns(walk), row["allocs_per_call"]))
for mix in ("all", "game"):
    paired = rows.get("BM_HookPaired/%s_median" % mix)
    if paired:
        print()
        print("Paired (empty hook, Emberhook and memcmp walk timed in turn in each iteration, "
              "%s names): empty %.2f ns, Emberhook %.2f ns, memcmp walk %.2f ns per call; "
              "Emberhook / empty %.2f, Emberhook / memcmp walk %.3f"
              % (mix, paired["empty_ns"], paired["emberhook_ns"], paired["memcmp_walk_ns"],
                 paired["ratio"], paired["ratio_to_walk"]))
print()
print("| benchmark | median wall time | median CPU time | bytes per CPU second |")
print("|---|---|---|---|")
for name in ("BM_TargetCopy/1024", "BM_TargetCopy/1048576", "BM_CopyFloor/1024",
             "BM_CopyFloor/1048576"):
    row = rows.get(name + "_median")
    if row:
        print("| %s | %.0f %s | %.0f %s | %.2f GB/s |"
              % (name, row["real_time"], row["time_unit"], row["cpu_time"], row["time_unit"],
                 row["bytes_per_second"] / 1e9))
print()
print("| benchmark | median wall time | median CPU time | CPU time per file |")
print("|---|---|---|---|")
for name in ("BM_Discovery/1000", "BM_Discovery/10000"):
    row = rows.get(name + "_median")
    if row:
        print("| %s | %.2f %s | %.2f %s | %.2f us |" % (name, row["real_time"], row["time_unit"],
                                                       row["cpu_time"], row["time_unit"],
                                                       row["per_file"] * 1e6))
fits = {r.get("aggregate_name"): r for r in data["benchmarks"]
        if r["name"].startswith("BM_Discovery_")}
if "BigO" in fits and "RMS" in fits:
    print()
    print("Discovery CPU time fitted to c * N over all repetitions: c = %.2f us per file, "
          "RMS error of the fit %.1f%%"
          % (fits["BigO"]["cpu_coefficient"] / 1e3, fits["RMS"]["rms"] * 100))
