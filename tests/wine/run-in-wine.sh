#!/bin/bash
# bash run-in-wine.sh [--symbols Quorvane.dll.debug] PREFIX LAUNCHER TESTS.dll [arguments...]
# Runs a DLL of tests in the game's Windows process under Wine, once. The
# clock that the tests read is their own; the time zone that the C runtime's
# local time uses is UTC unless QUORVANE_WINE_TZ names another.
#
# Nothing is run again: a failure, a hang or a crash is the test's outcome,
# whatever it was caused by, and leaves its evidence here.
# - A run that has not ended within QUORVANE_WINE_TIMEOUT seconds (120 unless
#   set) is read before it is ended: every thread's backtrace of each of the
#   test's Windows processes (the launcher, and the launcher again for each
#   test run in a process of its own), with the addresses in the tests' DLL
#   and in the shipped DLL named (the shipped one is stripped, so its names
#   come from the symbols given with --symbols); then it fails.
# - A run that ends with any other status than 0 says so, and whether the
#   test printed its verdict before; a run that a signal ended fails even
#   when the test had passed.
symbols=
if [ "$1" = --symbols ]; then
    symbols=$2
    shift 2
fi
prefix=$(realpath -m "$1") # Wine takes no relative prefix
launcher=$2
tests=$3
shift 3
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export TZ="${QUORVANE_WINE_TZ:-UTC}"
limit=${QUORVANE_WINE_TIMEOUT:-120}
addr2line=${QUORVANE_ADDR2LINE:-i686-w64-mingw32-addr2line}
objdump=${QUORVANE_OBJDUMP:-i686-w64-mingw32-objdump}
nm=${QUORVANE_NM:-i686-w64-mingw32-nm}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
output=$work/output
# Each of the test's Windows processes writes its process id here
# (fixtures/game_main.cpp): other tests may run beside this one, in
# processes of the same image, and only this test's are read and ended.
: >"$work/processes"
export QUORVANE_WINE_PROCESSES="Z:$work/processes"

say() {
    echo "run-in-wine: $*"
}

# The preferred base of a PE file, as a number.
image_base() {
    local base
    base=$("$objdump" -p "$1" 2>/dev/null | awk '$1 == "ImageBase" { print $2; exit }')
    [ -n "$base" ] && echo $((16#$base))
}

# The function at a preferred-base address of a PE file: from its line
# information where it has some, else the nearest symbol below (the tests'
# DLL is optimised without debug information, but keeps its symbols).
name_at() {
    local file=$1 at=$2 named symbols_list
    # The symbols' files keep a mangled name without the leading underscore
    # now and then, which addr2line then leaves as it is.
    named=$("$addr2line" -f -C -i -p -e "$file" "$(printf '0x%x' "$at")" |
        sed -E 's/(^|\) )(ZN[A-Za-z0-9_]+)/\1_\2/' | c++filt)
    if [[ $named != "??"* ]]; then
        echo "$named"
        return
    fi
    symbols_list=$work/symbols.$(basename "$file")
    [ -f "$symbols_list" ] || "$nm" -C -n --defined-only "$file" 2>/dev/null |
        awk '$2 ~ /^[tTwW]$/' >"$symbols_list"
    # nm writes the addresses in hex of one width: they compare as strings.
    awk -v at="$(printf '%08x' "$at")" '$1 <= at { best = $0 } END { print best }' "$symbols_list" |
        awk -v at="$at" '{ address = $1; $1 = ""; $2 = ""; sub(/^ +/, "");
                           print $0 " (nearest symbol, at 0x" address ")" }'
}

# winedbg's output for one process, with a name under every frame that lies
# in the tests' DLL or in the shipped DLL (found by their bases in
# "info share"), and each "Backtrace:" headed by its thread.
name_frames() {
    local threads=("$@") line index=0 module=() starts=() ends=() file base at i
    local tests_module shipped_base tests_base
    tests_module=$(basename "$tests" .dll)
    tests_base=$(image_base "$tests")
    [ -n "$symbols" ] && shipped_base=$(image_base "$symbols")
    while IFS= read -r line; do
        if [[ $line =~ ^PE[[:space:]]+([0-9a-f]+)-([0-9a-f]+)[[:space:]]+[^[:space:]]+[[:space:]]+(.+)$ ]]; then
            starts+=($((16#${BASH_REMATCH[1]})))
            ends+=($((16#${BASH_REMATCH[2]})))
            module+=("${BASH_REMATCH[3]}")
        fi
        if [ "$line" = "Backtrace:" ]; then
            echo "Backtrace of thread 0x${threads[index]}:"
            index=$((index + 1))
            continue
        fi
        echo "$line"
        [[ $line =~ ^(=>|[[:space:]])[[:space:]]*[0-9]+[[:space:]]0x([0-9a-f]+)[[:space:]] ]] || continue
        at=$((16#${BASH_REMATCH[2]}))
        for i in "${!starts[@]}"; do
            if ((at >= starts[i] && at < ends[i])); then
                file= base=
                if [ "${module[i],,}" = "${tests_module,,}" ]; then
                    file=$tests base=$tests_base
                elif [ "${module[i],,}" = quorvane ] && [ -n "$shipped_base" ]; then
                    file=$symbols base=$shipped_base
                fi
                if [ -n "$file" ]; then
                    name_at "$file" $((at - starts[i] + base)) | sed 's/^/        = /'
                fi
                break
            fi
        done
    done
}

# Every thread's backtrace of each of the test's Windows processes, then
# each of them ended.
read_and_end_hung_processes() {
    local image listing ours pid threads=() commands
    image=$(basename "$launcher")
    listing=$(winedbg --command "info threads" 2>&1)
    ours=$(tr -d '\r' <"$work/processes" | sort -u)
    if [ -z "$ours" ]; then
        say "no Windows process of the test ever started its tests; Wine's processes:"
        echo "$listing"
    fi
    for pid in $ours; do
        # "info threads": a process line "PID image", then a line per thread.
        mapfile -t threads < <(echo "$listing" | awk -v pid="$(printf '%08x' $((16#$pid)))" \
            -v image="$image" '/^[0-9a-f]+ / { mine = ($1 == pid && tolower($2) == tolower(image)); next }
                               mine && /^\t/ { print $1 }')
        if [ "${#threads[@]}" -eq 0 ]; then
            say "process 0x$pid ($image) has already ended"
            continue
        fi
        say "process 0x$pid ($image), every thread:"
        commands=$work/commands
        {
            echo "attach 0x$pid"
            echo "info share"
            printf 'bt 0x%s\n' "${threads[@]}"
            echo "detach"
            echo "quit"
        } >"$commands"
        winedbg --file "$commands" 2>&1 | tr -d '\r' | name_frames "${threads[@]}"
    done
    for pid in $ours; do
        printf 'attach 0x%s\nkill\nquit\n' "$pid" >"$work/commands"
        winedbg --file "$work/commands" >/dev/null 2>&1
    done
}

# Wine's own background processes (services, devices) start with the
# server's first process and live as long as the server, a few seconds after
# the last test: the test's output goes through a file of its own, so that
# they hold nothing of the caller's (the test runner waits for its output to
# close).
wine "$launcher" "Z:$tests" "$@" </dev/null >"$output" 2>&1 &
pid=$!
sleep "$limit" >/dev/null 2>&1 &
sleeper=$!
wait -n -p ended "$pid" "$sleeper"
status=$?
if [ "$ended" = "$sleeper" ]; then
    cat "$output"
    say "the test did not end within $limit s; its Windows processes as they hang:"
    read_and_end_hung_processes
    kill -KILL "$pid" 2>/dev/null
    wait "$pid"
    say "FAILED: the test hung (ended after $limit s)"
    exit 124
fi
kill "$sleeper" 2>/dev/null
wait "$sleeper" 2>/dev/null
cat "$output"
if [ "$status" -ne 0 ]; then
    if grep -qE '^\[  (PASSED|FAILED)  \]|each in a process of its own:' "$output"; then
        verdict="after the test had printed its verdict"
    else
        verdict="before the test printed any verdict"
    fi
    if [ "$status" -gt 128 ]; then
        say "FAILED: Wine's process was ended by signal $((status - 128))" \
            "($(kill -l $((status - 128)) 2>/dev/null)), $verdict"
    else
        say "FAILED: the test's process ended with status $status, $verdict"
    fi
fi
exit "$status"
