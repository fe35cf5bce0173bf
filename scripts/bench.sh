#!/usr/bin/env bash
# Builds and runs the benchmarks of the console print's text path:
# - the native build: the text path against a std::string copy of the same
#   bytes, at 1 and 2 MiB, plain and full of "%", and a log line while the
#   log file is absent; exits 1 when a ratio is over its limit;
# - the shipped DLL itself, where this machine runs 32-bit programs natively:
#   its print through the run operation against the C runtime's memcpy of the
#   same bytes, with the goals printed, not enforced.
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
    echo "DLL: not measured (this machine does not run 32-bit programs natively)"
else
    "$bench"
fi
exit "$status"
