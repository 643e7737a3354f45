#!/usr/bin/env bash
# The program's settings file and log on real runs (offscreen platform):
# shape of both files on a first run, a hand-edited value surviving a restart,
# an unchanged exit leaving the settings file's bytes and time alone, and the
# command-line parameters Log, x and Help as the log records them.
set -u
exe=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run HOME=$home QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
data=$XDG_CONFIG_HOME/Kelvane/Sonavi
ini=$data/Sonavi.ini
log=$data/Log/Sonavi.log
fail() { echo "FAIL: $*"; exit 1; }

# Runs the program with the given arguments until it is up, then ends it the
# normal way (SIGTERM), unless it ends by itself first.
run() {
  "$exe" "$@" >"$home/out" 2>&1 &
  local pid=$!
  for _ in $(seq 15); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
}

run
[ "$(head -c 6 "$ini" | od -An -tx1 | tr -d ' \n')" = "efbbbf0d0a5b" ] || fail "settings file does not begin EF BB BF 0D 0A 5B"
[ "$(head -c 3 "$log" | od -An -tx1 | tr -d ' \n')" = "efbbbf" ] || fail "log does not begin with the byte order mark"
mapfile -t lines < <(tail -c +4 "$log" | tr -d '\r')
[ "${lines[0]}" = $';Local Date Time\tType\tMessage' ] || fail "header line: ${lines[0]}"
[[ "${lines[1]}" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}$'\t'I$'\t'Started\ Version\ [0-9.]+$ ]] \
  || fail "started line: ${lines[1]}"
[[ "${lines[-1]}" == *$'\tI\tFinished' ]] || fail "last line: ${lines[-1]}"

# A value edited by hand survives a restart; an exit without changes leaves
# the file alone.
grep -q '^Volume=' "$ini" || fail "no Volume key to edit"
sed -i 's/^Volume=.*\r$/Volume=250\r/' "$ini"
sum=$(md5sum <"$ini"); time=$(stat -c %Y.%N "$ini")
sleep 1.1
run
run
grep -q $'^Volume=250\r$' "$ini" || fail "the hand-edited value was lost"
[ "$(md5sum <"$ini")" = "$sum" ] || fail "unchanged exits rewrote the settings file's bytes"
[ "$(stat -c %Y.%N "$ini")" = "$time" ] || fail "unchanged exits touched the settings file's time"

run -Log=Debug
grep -q $'\tD\t' "$log" || fail "-Log=Debug logged no debug line"
run -x
grep -q $'\tW\tIllegal \'x\' command line parameter.\r$' "$log" || fail "-x logged no warning"
run -Help
grep -q $'\tI\tParameter\\\\tDescription\\\\n---' "$log" || fail "-Help showed no parameter table"
grep -q 'Minimized\\tMinimizes application' "$log" || fail "the parameter table lacks Minimized"
echo "settings file and log as expected"
