#!/usr/bin/env bash
# Installs what is missing, builds Sonavi and starts it. Arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONAVI_TESTS=OFF -DSONAVI_BENCH=OFF >/dev/null
cmake --build "$root/build/release" --target sonavi
exec "$root/build/release/app/sonavi" "$@"
