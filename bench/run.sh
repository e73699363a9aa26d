#!/usr/bin/env bash
# Builds showflst and the reference dialog in one release tree
# (build-bench/), starts an X server of its own and measures both, run
# alternately.
#   bash bench/run.sh [runs]     (default 15)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-15}"

bash scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSHOWFLST_BENCH=ON >/dev/null
cmake --build build-bench --parallel "$(nproc)" --target showflst bench_plain_dialog startup_bench

source tests/e2e/xserver.sh
start_xserver

# Both programs look up the same caches; one unmeasured start of each fills them.
build-bench/bench/startup_bench 1 "$work" "reference=$PWD/build-bench/bench/bench_plain_dialog" \
    "showflst=$PWD/build-bench/showflst" >/dev/null
rm -f "$work/showflst.dat"
build-bench/bench/startup_bench "$runs" "$work" "reference=$PWD/build-bench/bench/bench_plain_dialog" \
    "showflst=$PWD/build-bench/showflst"
