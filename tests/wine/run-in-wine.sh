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
# One server for the whole run, kept for a few seconds after its last
# process: started afresh for every process it costs a second or more. Wine's
# own background processes (services, devices) start with the server's first
# process and live as long as the server, so that first process is one of
# ours with nothing of the caller's output: the test runner waits for its
# output to close, and would wait for them.
(
    flock 9
    if wineserver -p 10 </dev/null >/dev/null 2>&1 9>&-; then
        wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&-
    fi
) 9>"$prefix/.server-lock"
exec wine "$launcher" "Z:$tests" "$@"
