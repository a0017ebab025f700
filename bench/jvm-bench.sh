#!/usr/bin/env bash
# Whole-JVM cost of the agent: times a program that loads thousands of
# generated classes from 8 class loaders in parallel, with no agent, with an
# agent whose hook does nothing, and with Emberhook, on each JDK, interleaved.
#
#   bash bench/jvm-bench.sh            # 9 rounds on each JDK under /usr/lib/jvm
#   RUNS=15 JDKS="$JAVA_HOME" bash bench/jvm-bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

RUNS=${RUNS:-9}
JARS=${JARS:-8}
PER_JAR=${PER_JAR:-640}
# Each JDK once, whatever names it has there.
JDKS=${JDKS:-$(for release in /usr/lib/jvm/*/release; do dirname "$(readlink -f "$release")"; done |
    sort -u | tr '\n' ' ')}

install_missing "${LINUX_PACKAGES[@]}"
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

build="$PWD/build/bench"
work="$build/jvm-bench/$JARS-jars-$PER_JAR"
first_jdk=${JDKS%% *}
javac="$first_jdk/bin/javac"
jar="$first_jdk/bin/jar"

# The generated classes, made once for a given size and kept in the build tree.
stamp="$work/classes.done"
if [ ! -f "$stamp" ] || [ bench/jvm/gen_classes.py -nt "$stamp" ] ||
    [ bench/jvm/LoadMany.java -nt "$stamp" ]; then
    echo "== generating and compiling $((JARS * PER_JAR)) classes in $JARS jars"
    rm -rf "$work"
    mkdir -p "$work/src" "$work/driver"
    python3 bench/jvm/gen_classes.py "$work/src" "$JARS" "$PER_JAR"
    "$javac" --release 17 -d "$work/driver" bench/jvm/LoadMany.java
    for ((l = 0; l < JARS; l++)); do
        find "$work/src/l$l" -name '*.java' >"$work/sources-$l.txt"
        "$javac" --release 17 -nowarn -d "$work/classes-$l" "@$work/sources-$l.txt"
        "$jar" --create --file "$work/gen-$l.jar" -C "$work/classes-$l" .
    done
    touch "$stamp"
fi

jar_args=()
for ((l = 0; l < JARS; l++)); do jar_args+=(--jar "$work/gen-$l.jar"); done

echo "== $RUNS interleaved rounds on: $JDKS"
# shellcheck disable=SC2086
python3 bench/jvm/run_jvm_bench.py --runs "$RUNS" \
    --emberhook "$build/libEmberhook.so" --empty-agent "$build/bench/libemberhook_empty_agent.so" \
    --probe "$build/bench/libemberhook_probe_agent.so" --raw "$build/jvm-bench/runs.json" \
    --classes "$work/driver" --per-jar "$PER_JAR" "${jar_args[@]}" $JDKS
