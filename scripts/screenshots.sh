#!/usr/bin/env bash
# Screenshots of the program in one language under Xvfb, for a look at the
# translation: the message dialog, the main window, each of its menus, the
# Language submenu and the global options.
# Usage: scripts/screenshots.sh <sonavi> <output folder> <LANG value> [<language to choose>]
# With a language to choose, the program first starts with LANG, the
# language is chosen in Options -> Language, and the pictures are taken
# after a restart. Each run starts with fresh settings.
set -u
exe=${1:?usage: screenshots.sh <sonavi> <output folder> <LANG> [language]}
out=${2:?output folder}
lang=${3:?LANG value}
choose=${4:-}
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is missing" >&2; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d)
number=$work/display
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$number" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$number" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$number")
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset LC_ALL LC_MESSAGES LANGUAGE
export LANG=$lang

start() {
  "$exe" "$@" >>"$work/out" 2>&1 &
  pid=$!
  sleep 4
}
stop() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
shot() { import -window root "$out/$1.png"; }
close_dialogs() {
  # Dialogs first (Escape), as many as are open.
  for _ in 1 2 3 4; do xdotool key Escape; sleep 0.6; done
}

if [ -n "$choose" ]; then
  start
  close_dialogs
  # Options is the second menu; Language is its seventh item (a menu opens
  # with its first item highlighted); the languages are English and the
  # tables in sorted order.
  index=$(ls "$(dirname "$exe")/Languages" 2>/dev/null | sed 's/\.csv$//' | sort | grep -nx "$choose" | cut -d: -f1)
  [ -n "$index" ] || { echo "screenshots.sh: no table $choose" >&2; exit 1; }
  xdotool key alt; sleep 0.3; xdotool key Right Down; sleep 0.5
  for _ in $(seq 6); do xdotool key Down; sleep 0.1; done
  xdotool key Right; sleep 0.5
  for _ in $(seq "$index"); do xdotool key Down; sleep 0.1; done
  shot language-chosen
  xdotool key Return; sleep 0.5
  stop
fi

# A parameter the program does not know gives a message.
start -Unknown
shot message
close_dialogs
shot main
for menu in 1 2 3 4; do
  xdotool key alt; sleep 0.3
  for _ in $(seq $((menu - 1))); do xdotool key Right; sleep 0.1; done
  xdotool key Down; sleep 0.7
  shot "menu-$menu"
  xdotool key Escape Escape; sleep 0.4
done
xdotool key alt; sleep 0.3; xdotool key Right Down; sleep 0.5
for _ in $(seq 6); do xdotool key Down; sleep 0.1; done
xdotool key Right; sleep 0.6
shot menu-language
xdotool key Escape Escape Escape; sleep 0.4
xdotool key alt; sleep 0.3; xdotool key Right Down; sleep 0.5
for _ in $(seq 7); do xdotool key Down; sleep 0.1; done
xdotool key Return; sleep 1.5
shot options
close_dialogs
stop
echo "screenshots in $out"
