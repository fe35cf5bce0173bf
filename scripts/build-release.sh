#!/usr/bin/env bash
# Builds the release of the checked-out sources: Quorvane.dll (dll preset),
# the script compiler (native preset) and dist/ with the zip and its
# checksums. ./build.sh runs it, and so does the release check, in fresh
# clones.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
quorvane_ensure_packages

cmake --preset dll >/dev/null
cmake --build --preset dll
cmake --preset native >/dev/null
cmake --build --preset native --target pexc

scripts/package.sh
