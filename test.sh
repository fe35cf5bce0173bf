#!/usr/bin/env bash
# Builds everything and runs every test: the plugin's sources as 32-bit code
# in the simulated game (natively where this machine runs 32-bit programs,
# under qemu-i386 where it does not), the shipped DLL's tests in a Windows
# process under Wine (where this machine runs 32-bit programs), and the native
# tools and checks.
#
#   ./test.sh            the 32-bit programs run natively where they can
#   ./test.sh --qemu     they run under qemu-i386 even where they could run
#                        natively (as does QUORVANE_FORCE_QEMU=1 ./test.sh)
set -euo pipefail
cd "$(dirname "$0")"
force_qemu=OFF
case "${QUORVANE_FORCE_QEMU:-}" in 1 | ON | on | yes | true) force_qemu=ON ;; esac
for argument in "$@"; do
    case "$argument" in
    --qemu) force_qemu=ON ;;
    *) echo "usage: $0 [--qemu]" >&2 && exit 2 ;;
    esac
done
source scripts/ensure-packages.sh
quorvane_ensure_packages

cmake --preset dll >/dev/null
cmake --build --preset dll
cmake --preset test32 -DQUORVANE_FORCE_QEMU=$force_qemu >/dev/null
cmake --build --preset test32
cmake --preset wine >/dev/null
cmake --build --preset wine
cmake --preset native >/dev/null
cmake --build --preset native

runner=$(cat build/test32/runner-32bit.txt)
echo "The 32-bit test programs run $runner."
ctest --preset test32
echo "The 32-bit test programs above ran $runner."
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
