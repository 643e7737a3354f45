#!/usr/bin/env bash
# The command line as a user meets it:
# - "--help" and "-h" print the parameter table and exit 0 with no display
#   at all, "--version" prints the product name and version;
# - "--help" lists the same parameters as the table "-Help" shows;
# - an argument with an unterminated quote is reported, and the arguments
#   after it still take effect.
set -u
exe=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run HOME=$home
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
log=$XDG_CONFIG_HOME/Kelvane/Sonavi/Log/Sonavi.log
fail() { echo "FAIL: $*"; exit 1; }

# No display: the X11 platform could not even start.
for opt in --help -h; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$exe" "$opt" 2>"$home/err") \
    || fail "$opt ended with $?: $(cat "$home/err")"
  [[ "$(head -1 <<<"$out")" == "Usage: sonavi "* ]] || fail "$opt first line: $(head -1 <<<"$out")"
done
[ -s "$home/err" ] && fail "--help wrote to standard error: $(cat "$home/err")"
[ -e "$XDG_CONFIG_HOME" ] && fail "--help created the program's folders"
version=$(env -u DISPLAY QT_QPA_PLATFORM=xcb "$exe" --version) || fail "--version ended with $?"
[[ "$version" =~ ^Sonavi\ [0-9]+(\.[0-9]+)+$ ]] || fail "--version printed: $version"

# The table: a header whose "Description" stands where the descriptions
# start, the hyphens, then one row per parameter.
header=$(sed -n 3p <<<"$out")
[[ "$header" =~ ^Parameter\ +Description$ ]] || fail "header: $header"
column=$((${#header} - 11))
rows=$(sed -n '5,/^$/p' <<<"$out" | sed '/^$/d')
while IFS= read -r row; do
  [ "${row:column-1:1}" = " " ] && [ "${row:column:1}" != " " ] || fail "row out of line with the header: $row"
done <<<"$rows"

# "-Help" shows (and logs) the table of the running program; both list the
# same parameters with the same descriptions.
export QT_QPA_PLATFORM=offscreen
run() {
  "$exe" "$@" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 100); do
    grep -qa "$wait_for" "$log" 2>/dev/null && break
    sleep 0.1
  done
  kill -TERM "$pid"
  wait "$pid" || fail "the run with $* ended with $?"
}
wait_for=$'\tI\tParameter'
run -Help
shown=$(grep -a $'\tI\tParameter' "$log" | head -1 | cut -f3- | tr -d '\r' | sed 's/\\n/\n/g' | tail -n +3 | sed 's/\\t/ /')
printed=$(sed -E 's/^([^ ]+) +/\1 /' <<<"$rows")
[ "$shown" = "$printed" ] || fail $'--help and -Help differ:\n'"$printed"$'\n---\n'"$shown"

# An unterminated quote swallows nothing: -Log=Debug after it still sets the
# level; one warning names it and the illegal x.
rm -f "$log"
wait_for=$'\tW\t'
run '-Log="' -Log=Debug -x
grep -qa $'\tW\tIllegal command line parameters: \'-Log="\' (unterminated quote), \'x\'.\r$' "$log" \
  || fail "no warning about the quote: $(grep -a $'\tW\t' "$log")"
grep -qa $'\tD\t' "$log" || fail "-Log=Debug after the quote did not take effect"
echo "help, version and quotes as expected"
