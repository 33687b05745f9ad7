#!/usr/bin/env bash
# tsparse ingest of N inputs on N processes against one input alone: speed-up of the batch, from the
# medians of 3 runs each (target >= 6 for 8 inputs on 8 cores).
#   bench/batch_bench.sh [STREAM.ts] [N] [BUILD_DIR]
# Without a stream, takes bench/make-streams' MPEG-2 stream. Outputs go to $TMPDIR, /dev/shm when unset.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${3:-build/release}
n=${2:-8}
stream=${1:-}
tsparse=$build/tools/tsparse/tsparse
[ -x "$tsparse" ] || { echo "no $tsparse; build with: cmake --preset release && cmake --build --preset release" >&2; exit 2; }
if [ -z "$stream" ]; then
    bench/make-streams "$build/bench/streams" "$build/tools/hdvmux/hdvmux" >/dev/null
    stream=$build/bench/streams/hdv1080i.ts
fi
work=$(mktemp -d "${TMPDIR:-/dev/shm}/tsp_batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
for i in $(seq 1 "$n"); do ln -s "$(cd "$(dirname "$stream")" && pwd)/$(basename "$stream")" "$work/in/$i.ts"; done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
one=(); all=()
for i in 1 2 3; do
    rm -rf "$work/out"
    one+=("$(seconds "$tsparse" ingest "$stream" -o "$work/out" -q)")
    rm -rf "$work/out"
    all+=("$(seconds "$tsparse" ingest "$work/in" -o "$work/out" -j "$n" -q)")
done
rm -rf "$work/out"
one_s=$(printf '%s\n' "${one[@]}" | median)
all_s=$(printf '%s\n' "${all[@]}" | median)
printf 'one input    %.3f s\n' "$one_s"
printf '%d inputs     %.3f s on -j %d (%d cores, load %s)\n' "$n" "$all_s" "$n" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)"
printf 'speed-up     %.2f (target >= 6 for 8 inputs on 8 cores)\n' "$(echo "$n * $one_s / $all_s" | bc -l)"
