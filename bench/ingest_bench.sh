#!/usr/bin/env bash
# tsparse ingest against cp of the same file and against ffmpeg extracting the same video and audio,
# all to the same disk: wall-time ratios of paired runs (medians of 5) and tsparse's peak resident set.
#   bench/ingest_bench.sh [STREAM.ts ...] [--build BUILD_DIR]
# Without a stream, takes the encoder-made MPEG-2 and H.264 streams of bench/make-streams (made into the
# build tree when missing). Outputs go to $TMPDIR, /dev/shm when it is unset: a RAM disk.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
streams=()
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    *) streams+=("$1"); shift ;;
    esac
done
tsparse=$build/tools/tsparse/tsparse
[ -x "$tsparse" ] || { echo "no $tsparse; build with: cmake --preset release && cmake --build --preset release" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed (apt-get install ffmpeg)" >&2; exit 2; }
if [ ${#streams[@]} -eq 0 ]; then
    dir=$build/bench/streams
    bench/make-streams "$dir" "$build/tools/hdvmux/hdvmux" >/dev/null
    streams=("$dir/hdv1080i.ts" "$dir/avc1080i.ts")
fi
tmp=${TMPDIR:-/dev/shm}
work=$(mktemp -d "$tmp/tsp_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
ratio() { echo "$1 / $2" | bc -l; }

for stream in "${streams[@]}"; do
    size=$(stat -c %s "$stream")
    # ffmpeg writes what tsparse writes: the video and the audio elementary stream.
    rm -rf "$work/out"
    "$tsparse" ingest "$stream" -o "$work/out" -q
    video=""; audio=""
    for f in video.m2v video.h264; do [ -e "$work/out/$f" ] && video=$f; done
    for f in audio.mp2 audio.ac3 audio.pcm; do [ -e "$work/out/$f" ] && audio=$f; done
    target=1.10
    [ "${video##*.}" = h264 ] && target=1.25
    cp_r=(); ff_r=(); cp_t=(); ff_t=(); in_t=(); rss=()
    for i in 1 2 3 4 5; do
        rm -f "$work/copy.ts"
        c=$(seconds cp "$stream" "$work/copy.ts")
        rm -f "$work/copy.ts"
        rm -rf "$work/ff"; mkdir "$work/ff"
        f=$(seconds ffmpeg -nostdin -v error -y -i "$stream" -map 0:v:0 -c copy "$work/ff/$video" \
            -map 0:a:0 -c copy "$work/ff/$audio")
        rm -rf "$work/ff" "$work/out"
        t=$(seconds "$tsparse" ingest "$stream" -o "$work/out" -q)
        rm -rf "$work/out"
        cp_t+=("$c"); ff_t+=("$f"); in_t+=("$t")
        cp_r+=("$(ratio "$t" "$c")"); ff_r+=("$(ratio "$t" "$f")")
        rss+=("$(/usr/bin/time -f %M "$tsparse" ingest "$stream" -o "$work/out" -q 2>&1 >/dev/null | tail -1)")
        rm -rf "$work/out"
    done
    mb() { echo "$size / $1 / 1000000" | bc -l; }
    cp_s=$(printf '%s\n' "${cp_t[@]}" | median)
    ff_s=$(printf '%s\n' "${ff_t[@]}" | median)
    in_s=$(printf '%s\n' "${in_t[@]}" | median)
    printf 'stream         %s (%d bytes; %s, %s)\n' "$stream" "$size" "$video" "$audio"
    printf 'cp             %.3f s  %.0f MB/s\n' "$cp_s" "$(mb "$cp_s")"
    printf 'ffmpeg         %.3f s  %.0f MB/s\n' "$ff_s" "$(mb "$ff_s")"
    printf 'ingest         %.3f s  %.0f MB/s\n' "$in_s" "$(mb "$in_s")"
    printf 'ingest / cp    %.2f (target <= %s)\n' "$(printf '%s\n' "${cp_r[@]}" | median)" "$target"
    printf 'ingest / ffmpeg %.2f (target <= 0.45)\n' "$(printf '%s\n' "${ff_r[@]}" | median)"
    printf 'peak RSS       %d KiB (target <= 16384)\n' "$(printf '%s\n' "${rss[@]}" | sort -n | tail -1)"
done
