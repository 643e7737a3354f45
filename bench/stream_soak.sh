#!/usr/bin/env bash
# Soak run of the whole program in the worst case for the UI thread: one
# 4-byte buffer on each side, 16-bit mono, on ALSA's null devices (which run
# faster than real time). Samples the resident memory every 10 s and fails if
# the program dies or its memory keeps growing.
#   bench/stream_soak.sh <path to sonavi> [seconds, default 600] [output, default 1]
# The output plays the test tone (1) by default. With "As Input" (2) the
# two null devices run at unrelated speeds, so the delay line keeps whatever
# capture delivers ahead of playback, as it is meant to until "Reset Buffer":
# its memory then grows with that backlog, which is no leak.
set -u
exe=$1
seconds=${2:-600}
out=${3:-1}
work=$(mktemp -d)
trap 'kill -KILL $pid 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/cfg/Kelvane/Sonavi" "$work/run" && chmod 700 "$work/run"
printf '\xef\xbb\xbf\r\n[Options]\r\nInBuffers=1\r\nOutBuffers=1\r\nBuffer=4\r\nIn=1\r\nOut=%s\r\n' "$out" \
  >"$work/cfg/Kelvane/Sonavi/Sonavi.ini"
XDG_CONFIG_HOME=$work/cfg XDG_RUNTIME_DIR=$work/run HOME=$work QT_QPA_PLATFORM=offscreen \
  SONAVI_ALSA_CAPTURE=null SONAVI_ALSA_PLAYBACK=null "$exe" -Record >"$work/out.log" 2>&1 &
pid=$!
sleep 5
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null; }
first=$(rss)
samples=()
for ((t = 10; t <= seconds; t += 10)); do
  sleep 10
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program ended after about $t s"; cat "$work/out.log"; exit 1
  fi
  samples+=("$(rss)")
done
last=$(rss)
cpu=$(awk '{print ($14 + $15) / 100}' "/proc/$pid/stat")
kill -TERM "$pid"
wait "$pid"
rc=$?
echo "RSS after 5 s: ${first} KiB, after ${seconds} s: ${last} KiB; CPU ${cpu} s; exit code $rc"
echo "RSS samples (KiB): ${samples[*]}"
# Flat: the second half of the run grows by less than 1 MiB.
half=${samples[$((${#samples[@]} / 2))]}
if ((last - half > 1024)); then echo "FAIL: memory grows (${half} -> ${last} KiB)"; exit 1; fi
[ "$rc" -eq 0 ] || { echo "FAIL: exit code $rc"; exit 1; }
echo "PASS"
