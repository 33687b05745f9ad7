#!/usr/bin/env bash
# tsparse ingest --split against a plain ingest of the same stream in the same run: time ratio of the
# medians of 5 runs each (target <= 1.05).
#   bench/split_bench.sh [STREAM.ts] [BUILD_DIR]
# Without a stream, makes 16 s of 1440x1080 25 Mbit/s MPEG-2 video and MPEG-1 audio (ffmpeg), muxes
# them with hdvmux, frame packs included, and plays that recording four times over: four recordings,
# each starting again at the same timecode.
set -euo pipefail
cd "$(dirname "$0")/.."
stream=${1:-}
build=${2:-build/release}
tsparse=$build/tools/tsparse/tsparse
hdvmux=$build/tools/hdvmux/hdvmux
[ -x "$tsparse" ] || { echo "no $tsparse; build with: cmake --preset release && cmake --build --preset release" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tsp_split_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -z "$stream" ]; then
    command -v ffmpeg >/dev/null || { echo "ffmpeg is needed to make the stream (apt-get install ffmpeg)" >&2; exit 2; }
    [ -x "$hdvmux" ] || { echo "no $hdvmux (built with the tests)" >&2; exit 2; }
    ffmpeg -loglevel error -f lavfi -i testsrc=size=1440x1080:rate=25 -t 16 -c:v mpeg2video -b:v 25M \
        -minrate 25M -maxrate 25M -bufsize 9M -g 12 -bf 2 -flags +ilme+ildct -timecode 10:00:00:00 \
        -f mpeg2video "$work/v.m2v"
    ffmpeg -loglevel error -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 16 -c:a mp2 -b:a 384k \
        -f mp2 "$work/a.mp2"
    "$hdvmux" --video "$work/v.m2v" --audio "$work/a.mp2" -o "$work/one.ts"
    stream=$work/hdv.ts
    cat "$work/one.ts" "$work/one.ts" "$work/one.ts" "$work/one.ts" > "$stream"
fi
size=$(stat -c %s "$stream")

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }

plain=(); split=()
for i in 1 2 3 4 5; do
    rm -rf "$work/plain" "$work/split"; sync
    plain+=("$(seconds "$tsparse" ingest "$stream" -o "$work/plain" -q)")
    sync
    split+=("$(seconds "$tsparse" ingest "$stream" -o "$work/split" -q --split)")
done
plain_s=$(printf '%s\n' "${plain[@]}" | median)
split_s=$(printf '%s\n' "${split[@]}" | median)
clips=$(find "$work/split" -mindepth 1 -maxdepth 1 -type d | wc -l)
printf 'stream       %s (%d bytes)\n' "$stream" "$size"
printf 'ingest       %.3f s  %.1f MB/s\n' "$plain_s" "$(echo "$size / $plain_s / 1000000" | bc -l)"
printf 'split        %.3f s  %.1f MB/s, %d clips\n' "$split_s" "$(echo "$size / $split_s / 1000000" | bc -l)" "$clips"
printf 'ratio        %.3f of ingest (target <= 1.05)\n' "$(echo "$split_s / $plain_s" | bc -l)"
