#!/usr/bin/env bash
# SIGTERM ends the program in an orderly way, with exit code 0, at any point
# of start-up and shut-down (offscreen platform):
#   idle       up, nothing open
#   message    a start-up warning is open (three bad parameters: one warning)
#   many       10000 bad parameters: still one warning
#   record     a settings warning is open at start-up and -Record waits
#              behind it: no recording file appears after the signal
#   failsave   -Exit, and the save at exit fails: its question is open
# The program is given 5 s to end; it needs well under one.
set -u
exe=$1
root=$(mktemp -d)
trap 'chmod -R u+w "$root"; rm -rf "$root"' EXIT
failed=0
fail() { echo "FAIL $case: $*"; failed=1; }

# A fresh home for the case; the program's files are in $data.
new_home() {
  home=$root/$case
  mkdir -p "$home/run" && chmod 700 "$home/run"
  export XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run HOME=$home QT_QPA_PLATFORM=offscreen
  data=$XDG_CONFIG_HOME/Kelvane/Sonavi
  # No update check against the web site: its warning would be one more
  # message than the case expects.
  mkdir -p "$data"
  printf '\xef\xbb\xbf\r\n[Global Options]\r\nAutomaticallyCheckForUpdate=0\r\n' >"$data/Sonavi.ini"
  log=$data/Log/Sonavi.log
}

# Waits until the log holds a line matching the pattern.
wait_for_log() {
  for _ in $(seq 100); do
    grep -qa "$1" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the log never showed '$1'"
  return 1
}

# Starts the program in the background with the given arguments.
start() {
  $wrap "$exe" "$@" >"$home/out" 2>&1 &
  pid=$!
}

# Sends SIGTERM and expects the end with exit code 0 within 5 s.
terminate() {
  sleep 0.5
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    fail "ended by itself with $? before the signal"
    return
  fi
  kill -TERM "$pid"
  local start_ns=$(date +%s%N)
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "still running 5 s after SIGTERM"
    kill -KILL "$pid"
    wait "$pid"
    return
  fi
  wait "$pid"
  local rc=$? ms=$((($(date +%s%N) - start_ns) / 1000000))
  [ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
  echo "$case: ended with $rc ${ms} ms after SIGTERM"
}

warnings() { grep -ac $'\tW\t' "$log"; }

wrap=
case=idle
new_home
start
wait_for_log 'Reading command line' && terminate

case=message
new_home
start -a1 -a2 -a3
wait_for_log $'\tW\t' && terminate
[ "$(warnings)" = 1 ] || fail "$(warnings) warnings for one command line"

case=many
new_home
start $(seq -f '-p%g' 10000)
wait_for_log $'\tW\t' && terminate
[ "$(warnings)" = 1 ] || fail "$(warnings) warnings for one command line"

case=record
new_home
mkdir -p "$data" "$home/rec"
printf '\xef\xbb\xbf\r\n[Global Options]\r\nAutomaticallyCheckForUpdate=0\r\n[Options]\r\nBuffer=0\r\nchkWriteToFile=1\r\nWrite Threshold=0\r\nOutputPath=%s/rec/\r\n' \
  "$home" >"$data/Sonavi.ini"
head -c 1000000 /dev/urandom >"$home/in.raw"
cat >"$home/asound.conf" <<EOF
pcm.sonavi_cap { type file slave.pcm "null" file "/dev/null" infile "$home/in.raw" format "raw" }
pcm.sonavi_play { type null }
EOF
SONAVI_ALSA_CAPTURE=sonavi_cap SONAVI_ALSA_PLAYBACK=sonavi_play \
  ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$home/asound.conf start -Record
wait_for_log 'out of range' && terminate
[ -z "$(ls -A "$home/rec")" ] || fail "a recording was made after the signal: $(ls "$home/rec")"

case=failsave
new_home
"$exe" -Exit >/dev/null 2>&1 || fail "a plain run with -Exit failed"
chmod 0555 "$data"
# Root writes into read-only folders anyway; without that privilege it
# cannot, as any user.
[ "$(id -u)" = 0 ] && wrap="setpriv --bounding-set=-dac_override,-dac_read_search --"
start -Exit
wait_for_log 'Permission denied' && terminate
wrap=

exit $failed
