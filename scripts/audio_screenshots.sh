#!/usr/bin/env bash
# Screenshots of the sound side under Xvfb with a private PulseAudio: the
# Input Device submenu, which lists the null sinks' monitors by their
# descriptions, and the main window streaming a tone whose level rises and
# falls, taken three times so the level meter can be seen moving.
# Usage: scripts/audio_screenshots.sh <sonavi> <output folder>
set -u
exe=$(realpath "${1:?usage: audio_screenshots.sh <sonavi> <output folder>}")
out=${2:?output folder}
for tool in Xvfb xdotool import pulseaudio pactl pacat python3; do
  command -v "$tool" >/dev/null || { echo "audio_screenshots.sh: $tool is missing" >&2; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb
export PULSE_RUNTIME_PATH=$work/run/pulse LANG=C.UTF-8
unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER PULSE_SOURCE PULSE_SINK LC_ALL LANGUAGE
unset SONAVI_ALSA_CAPTURE SONAVI_ALSA_PLAYBACK
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

sink() { echo "module-null-sink sink_name=$1 rate=44100 channels=1 sink_properties=device.description=$2"; }
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=stderr \
  -L module-native-protocol-unix -L "$(sink mic Microphone)" -L "$(sink phones Headphones)" \
  2>/dev/null &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-source mic.monitor
pactl set-default-sink phones

# A 440 Hz tone whose level sweeps between -50 and -3 dBFS once every 3 s.
python3 -c '
import math, struct, sys
rate, n = 44100, 0
while True:
    out = bytearray()
    for _ in range(4410):
        db = -26.5 + 23.5 * math.sin(2 * math.pi * n / (3 * rate))
        out += struct.pack("<h", int(32767 * 10 ** (db / 20) * math.sin(2 * math.pi * 440 * n / rate)))
        n += 1
    sys.stdout.buffer.write(out)
' 2>/dev/null | pacat --playback --device=mic --format=s16le --rate=44100 --channels=1 --raw \
  --latency-msec=100 &
pids+=($!)

# Fresh settings: 16-bit mono 44100 Hz, "Record" in, "As Input" out, no
# update check (offline its warning would cover the window).
cfg=$XDG_CONFIG_HOME/Kelvane/Sonavi
mkdir -p "$cfg"
printf '\xef\xbb\xbf\r\n[Global Options]\r\nAutomaticallyCheckForUpdate=0\r\n[Options]\r\nInBuffers=4\r\nOutBuffers=4\r\nBuffer=2048\r\nBits=1\r\nFrequency=44100\r\nStereo=0\r\nIn=1\r\nOut=2\r\n' \
  >"$cfg/Sonavi.ini"
"$exe" -Record >"$work/out" 2>&1 &
pids+=($!)
sleep 4

shot() { import -window root "$out/$1.png"; }
for i in 1 2 3; do
  shot "meter-$i"
  sleep 0.7
done

# Options is the second menu; Input Device is its seventh item from the end
# (Up from the first item wraps around; the disabled Stereo above it would
# be skipped going down).
xdotool key alt; sleep 0.3; xdotool key Right Down; sleep 0.6
for _ in $(seq 7); do xdotool key Up; sleep 0.1; done
xdotool key Right; sleep 1.5
shot input-device-menu
xdotool key Escape Escape Escape; sleep 0.3
echo "screenshots in $out"
