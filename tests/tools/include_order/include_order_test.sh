#!/usr/bin/env bash
# include_order_test.sh SOURCE_ROOT: the plugin's sources keep the include
# order, and the check names an include that points up or a list that
# includes what expands it, in seeded copies of the sources.
set -euo pipefail
here=$(dirname "$0")
root=$1
"$here/include_order.sh" "$root"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
seeded() {
    rm -rf "$scratch/src" && cp -r "$root" "$scratch/src"
    printf '%s\n' "$2" >>"$scratch/src/$1"
    if "$here/include_order.sh" "$scratch/src" >/dev/null; then
        echo "not found: $2 in $1"
        return 1
    fi
}
seeded host/records.h '#include "console/console_lock.h"'
seeded log/log.cpp '#include "binding/registration.h"'
seeded binding/script_functions.h '#include "binding/registration.h"'
echo "the include order holds, and the check finds each seeded breach"
