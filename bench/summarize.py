#!/usr/bin/env python3
"""Summarises a run of the benchmark suite (its JSON output): per name mix, the
median time per call of each hook and its ratio to the empty hook, with the
allocations per call; the target copies; and discovery time per file at each
directory size."""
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
print("%s, %d CPUs, %s repetitions (medians)" % (ctx.get("date", ""), ctx.get("num_cpus", 0),
                                                  ctx.get("library_build_type", "")))
print()
print("| name mix | hook | ns per call | x empty hook | allocations per call |")
print("|---|---|---|---|---|")
for mix in ("all", "jdk", "game"):
    empty = rows.get("BM_Hook_Empty/%s_median" % mix)
    if empty is None:
        continue
    for hook in ("Empty", "Emberhook", "Plain"):
        row = rows.get("BM_Hook_%s/%s_median" % (hook, mix))
        if row is None:
            continue
        print("| %s (%d names) | %s | %.2f | %.2f | %g |"
              % (mix, row["names"], hook, per_call_ns(row), per_call_ns(row) / per_call_ns(empty),
                 row["allocs_per_call"]))
print()
print("| benchmark | median time | throughput |")
print("|---|---|---|")
for name in ("BM_TargetCopy/1024", "BM_TargetCopy/1048576", "BM_CopyFloor/1024",
             "BM_CopyFloor/1048576"):
    row = rows.get(name + "_median")
    if row:
        print("| %s | %.3f %s | %.2f GB/s |" % (name, row["real_time"], row["time_unit"],
                                              row["bytes_per_second"] / 1e9))
for name in ("BM_Discovery/1000", "BM_Discovery/10000"):
    row = rows.get(name + "_median")
    if row:
        print("| %s | %.2f %s | %.2f us per file |" % (name, row["real_time"], row["time_unit"],
                                                     row["per_file"] * 1e6))
