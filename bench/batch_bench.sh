#!/usr/bin/env bash
# tsparse ingest of N inputs on N processes against one input alone: speed-up of the batch, from the
# medians of 5 runs each (target >= 6 for 8 inputs on 8 cores). Beside it, what N cp of the same inputs
# side by side reach against one: the disk's own limit, which no batch passes.
#   bench/batch_bench.sh [STREAM.ts] [N] [BUILD_DIR]
# Without a stream, takes bench/make-streams' MPEG-2 stream. The inputs are N copies of it (N files, as a
# real batch has, not one file N times), kept in the build tree beside the streams, as the single ingest
# benchmark reads its stream from there; the outputs go to $TMPDIR, /dev/shm when unset.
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
in=$build/bench/batch-inputs
mkdir -p "$in"
for i in $(seq 1 "$n"); do
    cmp -s "$stream" "$in/$i.ts" || cp "$stream" "$in/$i.ts"
done
for f in "$in"/*.ts; do
    [ "$(basename "$f" .ts)" -le "$n" ] || rm -f "$f"
done
work=$(mktemp -d "${TMPDIR:-/dev/shm}/tsp_batch.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
copies() {
    mkdir "$work/out"
    for i in $(seq 1 "$1"); do cp "$in/$i.ts" "$work/out/$i.ts" & done
    wait
}
one=(); all=(); cp1=(); cpn=()
for i in 1 2 3 4 5; do
    rm -rf "$work/out"
    one+=("$(seconds "$tsparse" ingest "$in/1.ts" -o "$work/out" -q)")
    rm -rf "$work/out"
    all+=("$(seconds "$tsparse" ingest "$in" -o "$work/out" -j "$n" -q)")
    rm -rf "$work/out"
    cp1+=("$(seconds copies 1)")
    rm -rf "$work/out"
    cpn+=("$(seconds copies "$n")")
done
rm -rf "$work/out"
one_s=$(printf '%s\n' "${one[@]}" | median)
all_s=$(printf '%s\n' "${all[@]}" | median)
cp1_s=$(printf '%s\n' "${cp1[@]}" | median)
cpn_s=$(printf '%s\n' "${cpn[@]}" | median)
printf 'one input    %.3f s\n' "$one_s"
printf '%d inputs     %.3f s on -j %d (%d cores, load %s)\n' "$n" "$all_s" "$n" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)"
printf 'speed-up     %.2f (target >= 6 for 8 inputs on 8 cores)\n' "$(echo "$n * $one_s / $all_s" | bc -l)"
printf 'cp           %.3f s one, %.3f s %d side by side: %.2f, the disk'"'"'s limit\n' "$cp1_s" "$cpn_s" "$n" \
    "$(echo "$n * $cp1_s / $cpn_s" | bc -l)"
