#!/usr/bin/env bash
# Builds everything and runs every test: the plugin's sources as 32-bit code
# under qemu-i386 against the test host, the shipped DLL's tests in a Windows
# process under Wine (where this machine runs 32-bit programs), and the
# native tools and checks.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
quorvane_ensure_packages

cmake --preset dll >/dev/null
cmake --build --preset dll
cmake --preset test32 >/dev/null
cmake --build --preset test32
cmake --preset wine >/dev/null
cmake --build --preset wine
cmake --preset native >/dev/null
cmake --build --preset native

ctest --preset test32
# The shipped DLL's tests again in a Windows process, under Wine.
if grep -q '^QUORVANE_WINE_RUNS:INTERNAL=ON$' build/wine/CMakeCache.txt; then
    ctest --preset wine
else
    echo "SKIPPED: the Wine instance of the DLL's tests. This machine does not run" \
        "32-bit programs itself, so Wine cannot run here; its test programs were built."
fi
ctest --preset native

# The layout-free sources under AddressSanitizer + UBSan (with bounded libFuzzer
# runs) and under ThreadSanitizer.
for preset in native-asan native-tsan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
