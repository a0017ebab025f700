#!/usr/bin/env python3
"""Times whole JVM runs of LoadMany three ways on each JDK: with no agent, with
the empty-hook agent and with Emberhook. Rounds are interleaved (every round
runs each JDK and variant once, in an order that rotates from round to round),
so that a slow spell of a shared machine falls on all of them alike. Reports,
per JDK and variant, the medians of the process's wall time, of its CPU time
(user and system, which other processes on the machine disturb much less than
wall time) and of the parallel load phase that LoadMany times itself, and the
ratios of the medians. With --probe, it then runs the program a few times per
JDK under the probe agent, which times each call of Emberhook's hook inside
the JVM, and reports the hook's share of a run.

    run_jvm_bench.py --runs 9 --emberhook LIB --empty-agent LIB \\
        --classes DIR --per-jar N --jar A.jar ... JAVA_HOME ...
"""
import argparse
import json
import random
import resource
import re
import statistics
import subprocess
import sys
import time

VARIANTS = ["none", "empty", "emberhook"]
LOAD_LINE = re.compile(r"loaded (\d+) classes in ([0-9.]+) ms, checksum (-?\d+)")
PROBE_LINE = re.compile(r"\[probe\] hook calls: (\d+), median per call: ([0-9.]+) ns, "
                        r"99th percentile: ([0-9.]+) ns, sum: ([0-9.]+) us")
PROBE_RUNS = 5


def run_once(java, variant, agents, classes, per_jar, jars, stderr_out=None):
    """One run; returns (wall ms, CPU ms, load phase ms, classes loaded)."""
    cmd = [java]
    if variant != "none":
        cmd.append("-agentpath:" + agents[variant])
    cmd += ["-cp", classes, "LoadMany", str(per_jar)] + jars
    # Runs are one at a time, so the children's usage grows by this run's alone.
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    run = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         timeout=300)
    wall = (time.perf_counter() - t0) * 1000.0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)) * 1000.0
    m = LOAD_LINE.search(run.stdout)
    if run.returncode != 0 or not m:
        sys.exit("run failed (%s): %s\n%s%s" % (variant, " ".join(cmd), run.stdout, run.stderr))
    if variant == "emberhook" and "[Emberhook] C++ Agent loaded successfully!" not in run.stdout:
        sys.exit("Emberhook did not load:\n" + run.stdout + run.stderr)
    if stderr_out is not None:
        stderr_out.append(run.stderr)
    return wall, cpu, float(m.group(2)), int(m.group(1))


def bootstrap_median_ci(values, resamples=2000):
    """95% interval of the median, by resampling the rounds (fixed seed)."""
    rng = random.Random(20261215)
    medians = sorted(statistics.median(rng.choices(values, k=len(values)))
                     for _ in range(resamples))
    return medians[int(0.025 * resamples)], medians[int(0.975 * resamples) - 1]


def quartiles(values):
    q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
    return q[0], q[2]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=9)
    p.add_argument("--emberhook", required=True)
    p.add_argument("--empty-agent", required=True)
    p.add_argument("--probe", help="the probe agent: Emberhook's hook, timed call by call")
    p.add_argument("--raw", help="also write every run's figures to this JSON file")
    p.add_argument("--classes", required=True, help="where LoadMany.class is")
    p.add_argument("--per-jar", type=int, required=True)
    p.add_argument("--jar", action="append", required=True)
    p.add_argument("java_homes", nargs="+")
    a = p.parse_args()
    agents = {"empty": a.empty_agent, "emberhook": a.emberhook, "probe": a.probe}
    javas = [h.rstrip("/") + "/bin/java" for h in a.java_homes]

    versions = {}
    for java in javas:
        out = subprocess.run([java, "-version"], capture_output=True, text=True).stderr
        versions[java] = out.splitlines()[0] if out else java

    # One unmeasured run of each, so that every run measured finds the files cached.
    counts = set()
    for java in javas:
        for variant in VARIANTS:
            counts.add(run_once(java, variant, agents, a.classes, a.per_jar, a.jar)[3])
    if len(counts) != 1:
        sys.exit("the variants loaded different numbers of classes: %s" % counts)
    loaded = counts.pop()

    metrics = ("wall", "cpu", "load")
    samples = {(j, v, m): [] for j in javas for v in VARIANTS for m in metrics}
    for r in range(a.runs):
        for ji, java in enumerate(javas):
            order = VARIANTS[(r + ji) % 3:] + VARIANTS[:(r + ji) % 3]
            for variant in order:
                values = run_once(java, variant, agents, a.classes, a.per_jar, a.jar)
                for metric, value in zip(metrics, values):
                    samples[(java, variant, metric)].append(value)
        print("round %d/%d done" % (r + 1, a.runs), file=sys.stderr)

    if a.raw:
        with open(a.raw, "w", encoding="utf-8") as f:
            json.dump({"%s|%s|%s" % key: values for key, values in samples.items()}, f, indent=1)
    print("%d runs of each, interleaved; %d classes loaded per run from %d class loaders"
          % (a.runs, loaded, len(a.jar)))
    for java in javas:
        print()
        print("## %s" % versions[java])
        print()
        print("| agent | wall median (IQR) ms | CPU median (IQR) ms | load phase median (IQR) ms |")
        print("|---|---|---|---|")
        med = {}
        for v in VARIANTS:
            cells = []
            for metric in metrics:
                values = samples[(java, v, metric)]
                med[(v, metric)] = statistics.median(values)
                q1, q3 = quartiles(values)
                cells.append("%.0f (%.0f-%.0f)" % (med[(v, metric)], q1, q3))
            print("| %s | %s |" % (v, " | ".join(cells)))
        print()
        print("| ratio | wall | CPU | load phase |")
        print("|---|---|---|---|")
        for num, den in (("emberhook", "empty"), ("empty", "none"), ("emberhook", "none")):
            print("| %s / %s, of medians | %s |" % (num, den, " | ".join(
                "%.3f" % (med[(num, m)] / med[(den, m)]) for m in metrics)))
        paired, intervals = [], []
        for m in metrics:
            ratios = [e / b for e, b in zip(samples[(java, "emberhook", m)],
                                            samples[(java, "empty", m)])]
            paired.append("%.3f" % statistics.median(ratios))
            intervals.append("%.3f-%.3f" % bootstrap_median_ci(ratios))
        print("| emberhook / empty, median of per-round ratios | %s |" % " | ".join(paired))
        print("| the same, 95%% bootstrap interval | %s |" % " | ".join(intervals))

        if a.probe:
            probes = []
            for _ in range(PROBE_RUNS):
                err = []
                cpu = run_once(java, "probe", agents, a.classes, a.per_jar, a.jar, err)[1]
                m = PROBE_LINE.search(err[0])
                if not m:
                    sys.exit("the probe printed no figures:\n" + err[0])
                probes.append((int(m.group(1)), float(m.group(2)), float(m.group(3)),
                               float(m.group(4)), cpu))
            calls = statistics.median(p[0] for p in probes)
            median_ns = statistics.median(p[1] for p in probes)
            p99_ns = statistics.median(p[2] for p in probes)
            sum_us = statistics.median(p[3] for p in probes)
            share = statistics.median(p[3] / 1000.0 / p[4] for p in probes)
            print()
            print("Emberhook's hook timed inside the JVM (probe agent, median of %d runs): "
                  "%d calls per run, %.0f ns per call (median; 99th percentile %.0f ns), "
                  "%.2f ms per run in all, %.3f%% of the run's CPU time"
                  % (PROBE_RUNS, calls, median_ns, p99_ns, sum_us / 1000.0, share * 100))


main()
