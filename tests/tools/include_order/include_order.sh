#!/usr/bin/env bash
# include_order.sh SOURCE_ROOT: fails, naming each one, on an include of the
# plugin's sources that points up. The folders of src/ are laid in one order,
# and a file includes only its own folder and those after it:
#   plugin, binding, console, log, platform, host
# Within a folder, the list that a source expands (script_functions.h, which
# registration.cpp expands) includes nothing of the file that expands it.
set -euo pipefail
root=$1
order=(plugin binding console log platform host)
rank() {
    local i
    for i in "${!order[@]}"; do
        [[ ${order[$i]} == "$1" ]] && echo "$i" && return
    done
    echo -1
}
status=0
while IFS= read -r file; do
    relative=${file#"$root"/}
    folder=${relative%%/*}
    own=$(rank "$folder")
    while IFS= read -r included; do
        target=${included%%/*}
        theirs=$(rank "$target")
        if ((own < 0 || theirs < 0)); then
            continue
        fi
        if ((theirs < own)); then
            echo "$relative includes $included: $target lies above $folder"
            status=1
        fi
    done < <(sed -n 's/^#include "\([a-z_]*\/[^"]*\)".*/\1/p' "$file")
done < <(find "$root" -name '*.h' -o -name '*.cpp' | LC_ALL=C sort)
if [[ -f $root/binding/script_functions.h ]] &&
    grep -q '^#include "binding/registration.h"' "$root/binding/script_functions.h"; then
    echo "binding/script_functions.h includes binding/registration.h, which expands it"
    status=1
fi
exit "$status"
