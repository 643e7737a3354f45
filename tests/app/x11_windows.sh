#!/usr/bin/env bash
# The program's windows on a real X server (Xvfb, no window manager, no
# tray):
# - window titles are the program's own ("Warning", not "Warning - Sonavi");
# - "-Minimized" with no tray asks to start iconic;
# - three bad parameters give one message;
# - an error while start-up opens the log or makes the folders is shown in
#   the message dialog, once per cause, before the main window appears:
#   the log held by another writer (the Retry/Ignore question; Ignore
#   writes to Sonavi1.log), a log folder and a settings folder that take no
#   new file.
set -u
exe=$1
for tool in Xvfb xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
if [ -z "${SONAVI_ON_XVFB:-}" ]; then
  # The server takes the first free display itself, so runs side by side
  # never race for one.
  number=$(mktemp)
  Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$number" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do
    [ -s "$number" ] && break
    sleep 0.1
  done
  display=$(head -1 "$number")
  rm -f "$number"
  [ -n "$display" ] || { echo "FAIL: Xvfb did not start"; kill "$xvfb"; exit 1; }
  SONAVI_ON_XVFB=1 DISPLAY=:$display "$0" "$@"
  rc=$?
  kill "$xvfb"
  wait "$xvfb"
  exit $rc
fi
export QT_QPA_PLATFORM=xcb
root=$(mktemp -d)
trap 'chmod -R u+w "$root"; rm -rf "$root"' EXIT
failed=0
fail() { echo "FAIL $case: $*"; failed=1; }
# Root writes into read-only folders anyway; without that privilege it
# cannot, as any user.
wrap=
[ "$(id -u)" = 0 ] && wrap="setpriv --bounding-set=-dac_override,-dac_read_search --"

new_home() {
  home=$root/$case
  mkdir -p "$home/run" && chmod 700 "$home/run"
  export XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run HOME=$home
  data=$XDG_CONFIG_HOME/Kelvane/Sonavi
  # No update check against the web site: its warning would be one more
  # message than the case expects.
  mkdir -p "$data"
  printf '\xef\xbb\xbf\r\n[Global Options]\r\nAutomaticallyCheckForUpdate=0\r\n' >"$data/Sonavi.ini"
}

start() {
  # Xvfb starts over whenever its last client leaves, and a program that
  # connects meanwhile is refused at once ("could not connect to display");
  # such a start gets another go. A program still running after a second
  # has its connection.
  for _ in 1 2 3 4 5; do
    $wrap "$exe" "$@" >"$home/out" 2>&1 &
    pid=$!
    for _ in $(seq 10); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if ! kill -0 "$pid" 2>/dev/null && grep -q 'could not connect to display' "$home/out"; then
      wait "$pid" 2>/dev/null
      sleep 0.2
      continue
    fi
    return 0
  done
}

stop() {
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" || fail "exit code $? after SIGTERM: $(cat "$home/out")"
}

# The id of the visible window whose title is exactly $1, waiting up to 10 s.
window() {
  for _ in $(seq 100); do
    local id
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

dialogs='(Error|Warning|Information|Confirmation)'

# Answers every message dialog with Esc (the last button: Ignore, or OK)
# until the main window is up; prints how many there were.
count_startup_messages() {
  local n=0
  for _ in $(seq 150); do
    local id
    id=$(xdotool search --onlyvisible --name "^$dialogs\$" 2>/dev/null | head -1)
    if [ -n "$id" ]; then
      n=$((n + 1))
      xdotool key --window "$id" Escape 2>/dev/null
      # Gone before the next look, so one dialog is not counted twice.
      for _ in $(seq 50); do xwininfo -id "$id" 2>/dev/null | grep -q IsViewable || break; sleep 0.1; done
      continue
    fi
    xdotool search --onlyvisible --name '^Sonavi$' >/dev/null 2>&1 && break
    sleep 0.1
  done
  echo "$n"
}

case=titles
new_home
start -x
# The title a window manager shows is the UTF-8 one.
if id=$(window Warning); then
  title=$(xprop -id "$id" _NET_WM_NAME)
  [ "$title" = '_NET_WM_NAME(UTF8_STRING) = "Warning"' ] || fail "title: $title"
else
  fail "no message window"
fi
stop

case=minimized
new_home
start -Minimized
# With no window manager the window is mapped all the same; the hint is
# what a window manager would follow.
if id=$(window Sonavi); then
  for _ in $(seq 50); do xprop -id "$id" WM_HINTS | grep -q 'Initial state' && break; sleep 0.1; done
  xprop -id "$id" WM_HINTS | grep -q 'Initial state is Iconic State' \
    || fail "the main window does not start iconic: $(xprop -id "$id" WM_HINTS)"
else
  fail "no main window"
fi
stop

case=bad-params
new_home
start -a1 -a2 -a3
n=$(count_startup_messages)
[ "$n" = 1 ] || fail "$n messages for three bad parameters"
stop

case=locked-log
new_home
mkdir -p "$data/Log"
: >"$data/Log/Sonavi.log"
# Another writer: a process that holds the lock and is nothing but a sleep.
(exec 9>>"$data/Log/Sonavi.log" && flock -x 9 && exec sleep 60) >/dev/null 2>&1 &
holder=$!
for _ in $(seq 50); do flock -n "$data/Log/Sonavi.log" true || break; sleep 0.1; done
start
n=$(count_startup_messages)
[ "$n" = 1 ] || fail "$n messages at start-up, expected the one question"
stop
kill "$holder"
grep -qa 'Started Version' "$data/Log/Sonavi1.log" 2>/dev/null || fail "Ignore did not go on with Sonavi1.log"

case=log-folder
new_home
mkdir -p "$data/Log"
chmod 0555 "$data/Log"
start
n=$(count_startup_messages)
[ "$n" = 1 ] || fail "$n messages at start-up for one cause"
stop

case=settings-folder
new_home
# The settings folder cannot be made, so no settings file switches the
# update check off here.
rm -rf "$XDG_CONFIG_HOME"
mkdir -p "$XDG_CONFIG_HOME"
chmod 0555 "$XDG_CONFIG_HOME"
start
n=$(count_startup_messages)
[ "$n" = 1 ] || fail "$n messages at start-up for one cause"
stop

[ "$failed" = 0 ] && echo "titles, iconic start and start-up messages as expected"
exit $failed
