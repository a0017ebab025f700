#!/usr/bin/env python3
"""Runs every benchmark of the suite once, briefly, and fails when one of them
reported an error or when a benchmark is missing from the run. No timing is
judged: on a shared machine it means nothing."""
import json
import subprocess
import sys

bench, out = sys.argv[1:3]
EXPECTED = ["BM_HookPaired/all", "BM_HookPaired/game", "BM_Hook_Empty/all",
            "BM_Hook_Emberhook/all", "BM_Hook_Plain/all", "BM_Hook_MemcmpWalk/all",
            "BM_TargetCopy/1024", "BM_TargetCopy/1048576", "BM_Discovery/1000",
            "BM_Discovery/10000"]

run = subprocess.run([bench, "--benchmark_min_time=0.0001", "--benchmark_out=" + out,
                      "--benchmark_out_format=json"], stdout=subprocess.PIPE, text=True)
print(run.stdout, end="")
if run.returncode != 0:
    sys.exit("benchmark run exited with %d" % run.returncode)
with open(out, encoding="utf-8") as f:
    results = json.load(f)["benchmarks"]
names = {r["name"] for r in results}
failed = ["%s: %s" % (r["name"], r.get("error_message", "")) for r in results
          if r.get("error_occurred")]
missing = [n for n in EXPECTED if n not in names]
for line in failed:
    print("error: " + line)
for name in missing:
    print("missing: " + name)
print("benchmark smoke: %d benchmarks, %s" % (len(results),
                                              "ok" if not failed and not missing else "FAILED"))
sys.exit(1 if failed or missing else 0)
