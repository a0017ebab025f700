#!/usr/bin/env bash
# The benchmark suite (bench/), built in Release: the class-load hook beside an
# empty hook and a plain reading of the filter, the copy of a target class,
# and mod discovery. Each benchmark is repeated in random interleaving and the
# medians are summarised at the end. Extra arguments go to the benchmark
# program (e.g. --benchmark_filter=Hook).
#
#   bash bench/bench.sh
#   REPS=20 bash bench/bench.sh --benchmark_filter=Hook
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_missing "${LINUX_PACKAGES[@]}"
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

out="$PWD/build/bench/bench-results.json"
build/bench/bench/emberhook_bench --benchmark_repetitions="${REPS:-10}" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_min_time="${MIN_TIME:-0.2}" \
    --benchmark_out="$out" --benchmark_out_format=json "$@"
python3 bench/summarize.py "$out"
