#!/usr/bin/env bash
# The program's settings file and log on real runs (offscreen platform):
# shape of both files on a first run, a hand-edited value surviving a restart,
# an unchanged exit leaving the settings file's bytes and time alone, the
# command-line parameters Log, x and Help as the log records them, private
# files in private folders at the usual umask, a settings file behind a
# symbolic link and a read-only one.
set -u
umask 022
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
mode() { stat -c %a "$1"; }

run
[ "$(head -c 6 "$ini" | od -An -tx1 | tr -d ' \n')" = "efbbbf0d0a5b" ] || fail "settings file does not begin EF BB BF 0D 0A 5B"
[ "$(head -c 3 "$log" | od -An -tx1 | tr -d ' \n')" = "efbbbf" ] || fail "log does not begin with the byte order mark"
mapfile -t lines < <(tail -c +4 "$log" | tr -d '\r')
[ "${lines[0]}" = $';Local Date Time\tType\tMessage' ] || fail "header line: ${lines[0]}"
[[ "${lines[1]}" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}$'\t'I$'\t'Started\ Version\ [0-9.]+$ ]] \
  || fail "started line: ${lines[1]}"
[[ "${lines[-1]}" == *$'\tI\tFinished' ]] || fail "last line: ${lines[-1]}"
for f in "$XDG_CONFIG_HOME" "$XDG_CONFIG_HOME/Kelvane" "$data" "$data/Log"; do
  [ "$(mode "$f")" = 700 ] || fail "folder $f has mode $(mode "$f")"
done
for f in "$ini" "$log" "$data/Statistics.ini"; do
  [ "$(mode "$f")" = 600 ] || fail "file $f has mode $(mode "$f")"
done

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

# A recording ("Write To File" on, ALSA's null devices) is private too.
sed -i 's/^chkWriteToFile=.*\r$/chkWriteToFile=1\r/' "$ini"
printf 'pcm.sonavi_null { type null }\n' >"$home/asound.conf"
SONAVI_ALSA_CAPTURE=sonavi_null SONAVI_ALSA_PLAYBACK=sonavi_null \
  ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$home/asound.conf run -Record
rec=$(find "$data" -maxdepth 1 -name 'Record *.wav' | head -1)
[ -n "$rec" ] || fail "no recording was made"
[ "$(mode "$rec")" = 600 ] || fail "the recording has mode $(mode "$rec")"
[ "$(stat -c %s "$rec")" -ge 44 ] || fail "the recording lacks its header"
rm -f "$data"/Record*.wav

# Behind a symbolic link (a dotfiles folder, and a link to a file not made
# yet) the link stays and its target gets the settings.
mkdir -p "$home/dotfiles"
mv "$ini" "$home/dotfiles/Sonavi.ini"
ln -s ../../../dotfiles/Sonavi.ini "$ini"
sed -i 's/^Volume=.*\r$/Volume=260\r/' "$home/dotfiles/Sonavi.ini"
sed -i '/^Stereo=/d' "$home/dotfiles/Sonavi.ini"
run
[ -L "$ini" ] || fail "the symbolic link was replaced"
grep -q $'^Volume=260\r$' "$home/dotfiles/Sonavi.ini" || fail "the link's target lost its value"
grep -q '^Stereo=' "$home/dotfiles/Sonavi.ini" || fail "the link's target did not get the new values"
rm "$ini"
ln -s "$home/dotfiles/new.ini" "$ini"
run
[ -L "$ini" ] && [ -f "$home/dotfiles/new.ini" ] || fail "a dangling link was not written through"
grep -q '^Volume=' "$home/dotfiles/new.ini" || fail "the new target holds no settings"
[ -z "$(find "$data" "$home/dotfiles" -name '.~*')" ] || fail "temporary files were left"

# A settings file the user made read-only keeps its bytes; the log says so.
rm "$ini"
printf '\xef\xbb\xbf\r\n[Options]\r\nVolume=270\r\n' >"$ini"
chmod 444 "$ini"
sum=$(md5sum <"$ini")
"$exe" >"$home/out" 2>&1 &
pid=$!
sleep 1.5
kill -TERM "$pid"
wait "$pid"
[ "$(md5sum <"$ini")" = "$sum" ] || fail "the read-only settings file was changed"
[ "$(mode "$ini")" = 444 ] || fail "the read-only settings file lost its mode"
grep -q $'\tW\tThe settings file .* is read-only' "$log" || fail "the read-only file was not reported"
echo "settings file and log as expected"
