#!/usr/bin/env bash
# The first run in a fresh home folder (offscreen platform): the launcher in
# the applications menu is made and valid, the global options are stored,
# "-Exit" still ends the program at once with code 0 (the first-run options
# dialog waits for the event loop and is not shown then); later runs leave a
# removed launcher alone.
set -u
exe=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_RUNTIME_DIR=$home/run QT_QPA_PLATFORM=offscreen
unset XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
launcher=$home/.local/share/applications/Sonavi/Sonavi.desktop
ini=$home/.config/Kelvane/Sonavi/Sonavi.ini
fail() { echo "FAIL: $*"; exit 1; }

timeout 30 "$exe" -Exit >"$home/out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || { cat "$home/out"; fail "first run with -Exit ended with $rc"; }
[ -f "$launcher" ] || fail "no launcher $launcher"
desktop-file-validate "$launcher" || fail "launcher not valid"
grep -q "^Exec=$exe\$" "$launcher" || fail "launcher does not start $exe: $(grep Exec "$launcher")"
tr -d '\r' <"$ini" | grep -qx 'StartMenuIcon=-1' || fail "StartMenuIcon not recorded as present"
tr -d '\r' <"$ini" | grep -qx 'DesktopIcon=0' || fail "DesktopIcon not recorded as absent"

rm "$launcher"
timeout 30 "$exe" -Exit >"$home/out" 2>&1 || fail "second run ended with $?"
[ -f "$launcher" ] && fail "the second run made the launcher again"
tr -d '\r' <"$ini" | grep -qx 'StartMenuIcon=0' || fail "StartMenuIcon not recorded as absent"
echo "first run: launcher made, options stored, -Exit ends with 0"
