#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the benchmarks with optimisation and runs them; each prints a table
# and writes it as CSV into build-bench/results/. Every benchmark runs even
# when an earlier one misses a target; the exit status is 1 if any did.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

bash "$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build-bench" -DCMAKE_BUILD_TYPE=Release -DKESTRO_BENCHMARKS=ON >/dev/null
cmake --build "$top/build-bench" -j"$(nproc)" --target hexview_bench transfer_bench window_bench cli_bench registry_bench program_bench
results="$top/build-bench/results"
mkdir -p "$results"

missed=0
run() {
    echo
    echo "== $1"
    shift
    "$@" "$results" || missed=1
}
run "Chip routines and Vantu against the floor client (about 30 s), then at USB pace (about 70 s)" \
    "$top/build-bench/bench/transfer_bench"
run "Main window: verify memory and liveness during a read" "$top/build-bench/bench/window_bench"
run "kestro against the floor client (about 10 s), --all at USB pace (about 25 s), large units at USB pace (about 100 s)" \
    "$top/build-bench/bench/cli_bench"
run "kestro program against auto, read and write on a 4 MiB chip with its typical timing, at USB pace (about 5 min)" \
    "$top/build-bench/bench/program_bench"
run "Hex view and data buffer, 16 MiB" "$top/build-bench/bench/hexview_bench"
run "Connect at start in a registry full of left-over folders (about 15 s)" "$top/build-bench/bench/registry_bench"

echo
if [ "$missed" -ne 0 ]; then
    echo "A target was missed (a row marked NO above)."
    exit 1
fi
echo "Every target met. CSV files: $results"
