#!/usr/bin/env bash
# `cmake --install` into a temporary prefix: the tree holds the program, its
# pictures, the phrase tables, a valid .desktop file, the icon in the
# hicolor theme and valid AppStream metainfo; the installed program runs,
# finds its data in the prefix (its first-run launcher names the icon of the
# theme) and ends with code 0 on -Exit.
set -u
cmake=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
id=$(basename "$prefix"/share/applications/*.desktop .desktop)
for f in bin/sonavi share/sonavi/Graphics/Sonavi.png share/sonavi/Graphics/Images/GlobalOptions.png \
         share/icons/hicolor/scalable/apps/$id.svg share/icons/hicolor/48x48/apps/$id.png \
         share/metainfo/$id.metainfo.xml; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
for table in German French Spanish; do
  [ -f "$prefix/share/sonavi/Languages/$table.csv" ] || fail "missing share/sonavi/Languages/$table.csv"
done
desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate "$prefix/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

export HOME=$work/home XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen
unset XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
timeout 30 "$prefix/bin/sonavi" -Exit >"$work/out" 2>&1 || { cat "$work/out"; fail "installed program ended with $?"; }
launcher=$HOME/.local/share/applications/Sonavi/Sonavi.desktop
grep -qx "Icon=$id" "$launcher" || fail "the installed program did not find its icon: $(grep Icon= "$launcher")"
grep -qx "Exec=$prefix/bin/sonavi" "$launcher" || fail "launcher: $(grep Exec= "$launcher")"
echo "installed tree valid; the installed program finds its data"
