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
# raised), and more rarely never ends at all (seen a few times in some two
# dozen runs of the suite, in a test that loads and unloads the DLL eight
# times in one process; it never hung in hundreds of runs in the simulated
# process). The test then runs once more in a new process, and that run's
# outcome counts; a failure of the test itself, or a hang that the test
# makes, shows in both runs, and the output says that a run was repeated.
output=$(mktemp)
for attempt in 1 2; do
    timeout --kill-after=10 120 wine "$launcher" "Z:$tests" "$@" </dev/null >"$output" 2>&1
    status=$?
    cat "$output"
    if [ "$attempt" -eq 2 ]; then
        break
    fi
    if [ "$status" -eq 139 ]; then
        echo "run-in-wine: Wine's process died of a segmentation fault (status 139): running the test again"
    elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        echo "run-in-wine: Wine's process did not end within 120 s: running the test again"
    else
        break
    fi
done
rm -f "$output"
exit "$status"
