#!/usr/bin/env bash
# Builds showflst and the reference dialog in one release tree
# (build-bench/), starts an X server of its own and measures both under
# ja_JP.UTF-8 and C.UTF-8: started alternately, and counted with callgrind.
#   bash bench/run.sh [runs] [NAME=PROGRAM ...]
# runs: timed starts of each program per locale (31 by default); each
# NAME=PROGRAM is measured beside them (another build of showflst, say).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-31}"
shift || true
# Instruction counts repeat to within a fraction of a percent: the median of
# a few suffices.
counts=3

bash scripts/install-deps.sh
if ! command -v valgrind >/dev/null; then
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends valgrind
fi
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSHOWFLST_BENCH=ON >/dev/null
cmake --build build-bench --parallel "$(nproc)" --target showflst bench_plain_dialog startup_bench

source tests/e2e/xserver.sh
start_xserver

programs=("reference=$PWD/build-bench/bench/bench_plain_dialog" "showflst=$PWD/build-bench/showflst" "$@")

# The instructions the program's GUI thread executes from its start until
# its first frame has gone to the X server (the first return from
# QBackingStore::flush): callgrind dumps the count there, and the program
# is then ended.
instructions() {
    local out="$work/callgrind" pid count
    rm -f "$out".*
    (cd "$work" && exec valgrind --tool=callgrind --separate-threads=yes --dump-after='QBackingStore::flush*' \
        --callgrind-out-file="$out.%p" "$1" >/dev/null 2>&1) &
    pid=$!
    local first="$out.$pid.1-01" deadline=$((SECONDS + 300))
    until grep -qs '^totals:' "$first"; do
        if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$pid" 2>/dev/null; then
            echo "$1: no frame counted" >&2
            kill "$pid" 2>/dev/null || true
            return 1
        fi
        sleep 0.2
    done
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    count="$(awk '/^totals:/ { print $2 }' "$first")"
    rm -f "$out".*
    echo "$count"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for locale in ja_JP.UTF-8 C.UTF-8; do
    export LANG="$locale" LC_ALL="" LANGUAGE=""
    echo "== $locale"
    echo
    # One unmeasured start of each fills the caches they share; showflst's
    # leaves its settings file, which every measured start then reads, as a
    # user's would.
    rm -f "$work/showflst.dat"
    build-bench/bench/startup_bench 1 "$work" "${programs[@]}" >/dev/null
    build-bench/bench/startup_bench "$runs" "$work" "${programs[@]}"

    echo
    echo "instructions on the GUI thread, start to first frame (callgrind, median of $counts)"
    echo
    declare -A counted=()
    for program in "${programs[@]}"; do
        name="${program%%=*}"
        counted[$name]="$(for _ in $(seq "$counts"); do instructions "${program#*=}"; done | median)"
        printf '%-14s %14.0f\n' "$name" "${counted[$name]}"
    done
    echo
    for program in "${programs[@]:1}"; do
        name="${program%%=*}"
        awk -v n="$name" -v a="${counted[$name]}" -v b="${counted[reference]}" \
            'BEGIN { printf "%s / reference: instructions %.3f\n", n, a / b }'
    done
    unset counted
    echo
done
