#!/bin/sh
# sh wine-server.sh PREFIX: one Wine server for the prefix's whole test run.
# A server that Wine starts on its own ends as soon as no Windows process is
# left, and starts again with the next one; a test whose process meets the
# old server while it ends fails to start at all ("recvmsg: Connection reset
# by peer"), and each test runs in a process of its own, one after the other.
# This server stays until half a minute after the run's last test. Whatever
# server ran before (the listing of the tests starts one) is ended first;
# one that a process of the prefix starts again meanwhile is ended again.
export WINEPREFIX="$(realpath -m "$1")" WINEDEBUG=-all
for attempt in 1 2 3 4 5; do
    wineserver -k >/dev/null 2>&1
    if wineserver -p30 </dev/null >/dev/null 2>&1; then
        exit 0
    fi
done
echo "wine-server.sh: no server of our own for $WINEPREFIX: another one keeps starting" >&2
exit 1
