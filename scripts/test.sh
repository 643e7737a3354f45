#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  1. the whole program's tests (widgets under the offscreen platform,
#     sound through ALSA's file and null devices, a private D-Bus daemon);
#  2. the plain C++ libraries' tests again under AddressSanitizer and UBSan;
#  3. a short run of each fuzz target (SONAVI_FUZZ_SECONDS, default 60).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

echo "== build and test (RelWithDebInfo)"
cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/test" -j "$jobs"
ctest --test-dir "$root/build/test" -j "$jobs" --timeout 600

echo "== plain libraries under AddressSanitizer and UBSan"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSONAVI_PLAIN_ONLY=ON -DSONAVI_SANITIZE=ON -DSONAVI_BENCH=OFF >/dev/null
cmake --build "$root/build/asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/asan" -j "$jobs" --timeout 900

if [ -f "$root/fuzz/CMakeLists.txt" ]; then
  echo "== fuzz targets"
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSONAVI_PLAIN_ONLY=ON -DSONAVI_TESTS=OFF -DSONAVI_BENCH=OFF -DSONAVI_FUZZ=ON >/dev/null
  cmake --build "$root/build/fuzz" -j "$jobs"
  "$root/fuzz/run.sh" "$root/build/fuzz" "${SONAVI_FUZZ_SECONDS:-60}"
fi
echo "== all tests passed"
