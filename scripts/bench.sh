#!/usr/bin/env bash
# Builds and runs the benchmarks of the console print's text path:
# - the native build: the text path against a std::string copy of the same
#   bytes, at 1 and 2 MiB, plain and full of "%", and a log line while the
#   log file is absent; exits 1 when a ratio is over its limit;
# - the shipped DLL itself in the simulated game, where this machine runs
#   32-bit programs natively: its print through the run operation against
#   the C runtime's memcpy of the same bytes, with the goals printed, not
#   enforced. The simulated heap fills every block it hands out, so these
#   figures are mostly that heap's;
# - the shipped DLL in the game's Windows process under Wine, where Wine runs
#   here: the same print on msvcrt's own heap, against a memcpy into storage
#   in use and a copy into fresh storage, with its goals, printed, not
#   enforced. That is what a player's game pays.
# Extra arguments go to the native benchmark program (e.g.
# --benchmark_filter=plain).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native --target text_path_bench >/dev/null
status=0
build/native/tests/native/neutral/text_path_bench --benchmark_repetitions=5 \
    --benchmark_color=false "$@" || status=$?

echo
cmake --preset dll >/dev/null
cmake --build --preset dll >/dev/null
cmake --preset test32 >/dev/null
cmake --build --preset test32 --target quorvane_print_bench >/dev/null
bench=build/test32/tests/e2e/quorvane_print_bench
# Under emulation the figures would be the emulator's, not the processor's.
probe=0
"$bench" --probe >/dev/null 2>&1 || probe=$?
if ((probe == 126)); then
    echo "DLL in the simulated game: not measured (this machine does not run 32-bit programs natively)"
else
    "$bench"
fi

echo
cmake --preset wine >/dev/null
if grep -q '^QUORVANE_WINE_RUNS:INTERNAL=ON$' build/wine/CMakeCache.txt; then
    cmake --build --preset wine --target print_bench_wine wine_prefix >/dev/null
    bash tests/wine/run-in-wine.sh build/wine/wine-prefix build/wine/tests/wine/quorvane_game.exe \
        "$PWD/build/wine/tests/wine/print_bench_wine.dll"
else
    echo "DLL under Wine: not measured (this machine does not run 32-bit programs itself, so Wine cannot run)"
fi
exit "$status"
