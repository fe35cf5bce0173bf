#!/usr/bin/env bash
# Builds Quorvane.dll and the release folder dist/, then runs a short session
# of the new DLL in the simulated game.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
quorvane_ensure_packages

scripts/build-release.sh

# A short session of the new DLL in the simulated game: what a player sees.
# The session program is 32-bit: natively where this machine runs such
# programs, under qemu-i386 where it does not or where QUORVANE_FORCE_QEMU=1.
force_qemu=OFF
case "${QUORVANE_FORCE_QEMU:-}" in 1 | ON | on | yes | true) force_qemu=ON ;; esac
cmake --preset test32 -DQUORVANE_FORCE_QEMU=$force_qemu >/dev/null
cmake --build --preset test32 --target quorvane_session
echo
echo "The session program runs $(cat build/test32/runner-32bit.txt)."
build/test32/run32 build/test32/tests/e2e/quorvane_session --dll dist/SKSE/Plugins/Quorvane.dll
