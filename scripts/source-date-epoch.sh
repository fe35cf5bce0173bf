#!/usr/bin/env bash
# Prints the one time that every file of a release carries, in seconds since
# 1970 UTC: SOURCE_DATE_EPOCH when the caller sets it, else the time of the
# commit that is checked out (uncommitted changes are no part of a release). Builds of one commit then give the same bytes
# wherever and whenever they run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)

if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
    # The PE header keeps 32 bits of it.
    if [[ ! $SOURCE_DATE_EPOCH =~ ^[0-9]{1,10}$ ]] || ((10#$SOURCE_DATE_EPOCH > 4294967295)); then
        echo "SOURCE_DATE_EPOCH: expected whole seconds since 1970 (0 to 4294967295)," \
            "found '$SOURCE_DATE_EPOCH'" >&2
        exit 1
    fi
    echo $((10#$SOURCE_DATE_EPOCH))
    exit 0
fi

# Only a checkout of this project counts, not a repository around an
# unpacked copy of it.
if top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null) &&
    [[ $(cd "$top" && pwd -P) == "$root" ]] &&
    commit_time=$(git -C "$root" log -1 --format=%ct 2>/dev/null) && [[ -n $commit_time ]]; then
    echo "$commit_time"
    exit 0
fi
# A copy without its history still builds the same bytes everywhere, at 1970.
echo "source-date-epoch: $root is no git checkout and SOURCE_DATE_EPOCH is unset; the" \
    "release carries the time 0 (1970)" >&2
echo 0
