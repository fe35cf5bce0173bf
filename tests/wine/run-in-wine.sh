#!/bin/sh
# sh run-in-wine.sh PREFIX LAUNCHER TESTS.dll [arguments...]
# Runs a DLL of tests in the game's Windows process under Wine. The clock
# that the tests read is their own; the time zone that the C runtime's local
# time uses is UTC unless QUORVANE_WINE_TZ names another.
prefix=$1
launcher=$2
tests=$3
shift 3
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export TZ="${QUORVANE_WINE_TZ:-UTC}"
# Wine's own background processes (services, devices) start with the
# server's first process and live as long as the server, a few seconds after
# the last test: the test's output goes through a file of its own, so that
# they hold nothing of the caller's (the test runner waits for its output to
# close).
# Wine's own process, not the Windows program in it, now and then dies of a
# segmentation fault while the process ends, after the test has finished
# (about one run in a hundred on two busy cores; no Windows exception is
# raised). The test then runs once more in a new process, and that run's
# outcome counts; a failure of the test itself shows in both runs.
output=$(mktemp)
for attempt in 1 2; do
    wine "$launcher" "Z:$tests" "$@" </dev/null >"$output" 2>&1
    status=$?
    cat "$output"
    if [ "$status" -ne 139 ] || [ "$attempt" -eq 2 ]; then
        break
    fi
    echo "run-in-wine: Wine's process died of a segmentation fault (status 139): running the test again"
done
rm -f "$output"
exit "$status"
