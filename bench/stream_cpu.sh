#!/usr/bin/env bash
# CPU time of the whole program while it streams 16-bit stereo 48 kHz with
# 4096-byte buffers (8 on each side, no visualisation), against
# `arecord | aplay` with the same period and buffer sizes, in one run, both
# through a private PulseAudio server with null sinks (real-time pacing).
#   bench/stream_cpu.sh <path to sonavi> [seconds, default 60]
set -u
exe=$1
seconds=${2:-60}
work=$(mktemp -d)
pids=()
cleanup() { kill -KILL "${pids[@]}" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/run HOME=$work PULSE_RUNTIME_PATH=$work/run/pulse
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-level=error \
  -L "module-native-protocol-unix" -L "module-null-sink sink_name=capture rate=48000" \
  -L "module-null-sink sink_name=playback rate=48000" >"$work/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
export PULSE_SOURCE=capture.monitor PULSE_SINK=playback

cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
ticks=$(getconf CLK_TCK)

mkdir -p "$work/cfg/Kelvane/Sonavi"
printf '\xef\xbb\xbf\r\n[Options]\r\nInBuffers=8\r\nOutBuffers=8\r\nBuffer=4096\r\nBits=1\r\nFrequency=48000\r\nStereo=1\r\nIn=1\r\nOut=2\r\n' \
  >"$work/cfg/Kelvane/Sonavi/Sonavi.ini"
XDG_CONFIG_HOME=$work/cfg QT_QPA_PLATFORM=offscreen SONAVI_ALSA_CAPTURE=pulse SONAVI_ALSA_PLAYBACK=pulse \
  "$exe" -Record >"$work/sonavi.log" 2>&1 &
sonavi=$!
pids+=($sonavi)
# Streaming only: start-up (and the sound server's first second) excluded.
sleep 3
sonavi_start=$(cpu_of $sonavi)
sleep "$seconds"
sonavi_cpu=$(($(cpu_of $sonavi) - sonavi_start))
kill -TERM $sonavi; wait $sonavi

arecord -q -D pulse -f S16_LE -c 2 -r 48000 --period-size=1024 --buffer-size=8192 -t raw 2>/dev/null |
  aplay -q -D pulse -f S16_LE -c 2 -r 48000 --period-size=1024 --buffer-size=8192 -t raw 2>/dev/null &
sleep 0.5
ar=$(pgrep -n -x arecord); ap=$(pgrep -n -x aplay)
pids+=($ar $ap)
sleep 2.5
pipe_start=$(($(cpu_of $ar) + $(cpu_of $ap)))
sleep "$seconds"
pipe_cpu=$(($(cpu_of $ar) + $(cpu_of $ap) - pipe_start))
kill -TERM $ar $ap 2>/dev/null

awk -v s="$sonavi_cpu" -v p="$pipe_cpu" -v t="$ticks" -v d="$seconds" 'BEGIN {
  printf "sonavi:          %.2f s CPU in %d s\n", s / t, d
  printf "arecord | aplay: %.2f s CPU in %d s\n", p / t, d
  if (p == 0) { print "ratio: n/a (the pipe used no measurable CPU)"; exit 0 }
  printf "ratio: %.2f (goal: at most 1.5)\n", s / p
}'
