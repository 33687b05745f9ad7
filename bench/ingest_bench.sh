#!/usr/bin/env bash
# tsparse ingest against cp of the same file on the same disk: throughput ratio (medians of 5 runs)
# and tsparse's peak resident set.
#   bench/ingest_bench.sh [STREAM.ts] [BUILD_DIR]
# Without a stream, makes a 200 MB 1440x1080 25 Mbit/s MPEG-2 stream with MPEG-1 audio (ffmpeg).
set -euo pipefail
cd "$(dirname "$0")/.."
stream=${1:-}
build=${2:-build/release}
tsparse=$build/tools/tsparse/tsparse
[ -x "$tsparse" ] || { echo "no $tsparse; build with: cmake --preset release && cmake --build --preset release" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tsp_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -z "$stream" ]; then
    command -v ffmpeg >/dev/null || { echo "ffmpeg is needed to make the stream (apt-get install ffmpeg)" >&2; exit 2; }
    stream=$work/hdv.ts
    ffmpeg -loglevel error -f lavfi -i testsrc=size=1440x1080:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 \
        -t 64 -c:v mpeg2video -b:v 25M -minrate 25M -maxrate 25M -bufsize 9M -g 12 -bf 2 -flags +ilme+ildct \
        -c:a mp2 -b:a 384k -muxrate 27M -f mpegts "$stream"
fi
size=$(stat -c %s "$stream")

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }

cp_times=(); ingest_times=(); rss=()
for i in 1 2 3 4 5; do
    rm -f "$work/copy.ts"; sync
    cp_times+=("$(seconds cp "$stream" "$work/copy.ts")")
    rm -rf "$work/out"; sync
    ingest_times+=("$(seconds "$tsparse" ingest "$stream" -o "$work/out" -q)")
    rm -rf "$work/out"
    rss+=("$(/usr/bin/time -f %M "$tsparse" ingest "$stream" -o "$work/out" -q 2>&1 >/dev/null | tail -1)")
done
cp_s=$(printf '%s\n' "${cp_times[@]}" | median)
in_s=$(printf '%s\n' "${ingest_times[@]}" | median)
rss_k=$(printf '%s\n' "${rss[@]}" | sort -n | tail -1)
printf 'stream       %s (%d bytes)\n' "$stream" "$size"
printf 'cp           %.3f s  %.1f MB/s\n' "$cp_s" "$(echo "$size / $cp_s / 1000000" | bc -l)"
printf 'ingest       %.3f s  %.1f MB/s\n' "$in_s" "$(echo "$size / $in_s / 1000000" | bc -l)"
printf 'ratio        %.2f of cp (target >= 0.8)\n' "$(echo "$cp_s / $in_s" | bc -l)"
printf 'peak RSS     %d KiB\n' "$rss_k"
