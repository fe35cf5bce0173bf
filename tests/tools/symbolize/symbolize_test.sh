#!/usr/bin/env bash
# symbolize_test.sh DLL SYMBOLS: scripts/symbolize on the shipped DLL and its
# symbols. The offsets come from the DLL's export table and the symbols'
# symbol table, never from the debug information that symbolize reads; the
# lines it names must lie inside the function's definition in src/.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd -P)
dll=$1
debug=$2
symbolize=$root/scripts/symbolize
for file in "$dll" "$debug"; do
    if [[ ! -f $file ]]; then
        echo "symbolize test: no $file: build the dll preset first" >&2
        exit 1
    fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
checks=0
check() {
    checks=$((checks + 1))
    if eval "$2"; then
        echo "ok: $1"
    else
        echo "FAILED: $1"
        failures=$((failures + 1))
    fi
}

# run ARGS...: symbolize on the shipped DLL and its symbols; sets out, err, status.
run() {
    out=$("$symbolize" --dll "$dll" --symbols "$debug" "$@" 2>"$scratch/err" <"${stdin:-/dev/null}")
    status=$?
    err=$(<"$scratch/err")
}

# The offsets from the DLL's base of its exports, "NAME OFFSET" in hexadecimal.
exports=$(i686-w64-mingw32-objdump -p "$dll" | awk '
    /^Export Address Table/ { rvas = 1; next }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    rvas && /Export RVA/ { rva[n++] = $(NF - 2) }
    names && /\]/ { print $NF, rva[$2 + 0] }
    /^$/ { names = rvas = 0 }')
image_base=$(i686-w64-mingw32-objdump -p "$dll" | awk '$1 == "ImageBase" { print $2 }')
register=$(i686-w64-mingw32-nm -C "$debug" |
    awk '$2 == "T" && $3 ~ /^quorvane::RegisterScriptFunctions\(/ { print $1 }')
offsets="$exports
RegisterScriptFunctions $([[ -n $register ]] && printf '%X' $((16#$register - 16#$image_base)))"
offset_of() { awk -v name="$1" '$1 == name { print $2 }' <<<"$offsets"; }

# --- each function by its offset: its name, and a line of its definition ------------
for name in SKSEPlugin_Query SKSEPlugin_Load RegisterScriptFunctions; do
    offset=$(offset_of "$name")
    run "Quorvane.dll+0x$offset"
    # The last function named holds the address; its line is in its definition.
    last=$(tail -n 1 <<<"$out" | sed 's/^.*: //; s/^  inlined into //')
    function=${last% at *}
    place=${last##* at }
    definition=$(cd "$root" && grep -rnE "^[A-Za-z].*[ :]$name\(" src --include='*.cpp' | head -n 1)
    file=${definition%%:*}
    start=$(cut -d: -f2 <<<"$definition")
    end=$(awk -v start="$start" 'NR > start && /^}/ { print NR; exit }' "$root/$file")
    line=${place##*:}
    check "Quorvane.dll+0x$offset is $name, at a line of its definition ($file:$start-$end): $out" \
        '[[ -n $offset && $status == 0 && $function =~ ^(quorvane::)?$name(\(|$) &&
           ${place%:*} == "$file" && $line -ge $start && $line -le $end ]]'
done

# --- the forms of an address, all giving the same function -----------------------------
query=$(offset_of SKSEPlugin_Query | tr 'a-f' 'A-F')
base=C2340000 # above 2 GiB, as a large-address-aware game gives it
absolute=$(printf '%08X' $((16#$base + 16#$query)))
lower=$(tr 'A-F' 'a-f' <<<"$query")
printf 'the game crashed\n  [ 3] 0x0012FF40 Quorvane.dll+%s\nend of stack\n' "$query" >"$scratch/log"
forms=(
    "name, offset without 0x, other case, blanks|QUORVANE.DLL + $lower"
    "inside a line of a crash log|frame 3: 0x0012FF40 Quorvane.dll+0x$query (in module)"
    "absolute with 0x, given the base|--base|0x$base|[eip] 0x$absolute"
    "absolute as 8 digits, given the base|--base|$base|$absolute"
    "a crash log from the standard input|<$scratch/log"
)
for form in "${forms[@]}"; do
    IFS='|' read -r -a parts <<<"$form"
    what=${parts[0]}
    arguments=("${parts[@]:1}")
    stdin=
    if [[ ${arguments[-1]} == '<'* ]]; then
        stdin=${arguments[-1]#<}
        unset 'arguments[-1]'
    fi
    run "${arguments[@]}"
    stdin=
    check "$what: $out" \
        '[[ $status == 0 && $(wc -l <<<"$out") == 1 &&
           $out == *"+0x$query"*": SKSEPlugin_Query at src/plugin/"* ]]'
done

# --- outcomes where nothing can be named ---------------------------------------------
size=$(i686-w64-mingw32-objdump -p "$dll" | awk '$1 == "SizeOfImage" { print $2 }')
run "Quorvane.dll+0x$size"
check "an offset past the DLL's image is reported as outside it" \
    '[[ $status == 1 && $out == "Quorvane.dll+0x"*": outside Quorvane.dll"* ]]'
run "Quorvane.dll+0x$query" "Quorvane.dll+0x123456789"
first=$(sed -n 1p <<<"$out")
second=$(sed -n 2p <<<"$out")
check "an offset of more than 32 bits is outside, the other address still named" \
    '[[ $status == 1 && $first == *SKSEPlugin_Query* && $second == "Quorvane.dll+0x123456789: outside"* ]]'
run "no address in this line" "0x$absolute"
check "lines without an address of the DLL (no base given): nothing found" \
    '[[ $status == 1 && -z $out && $err == *"no address of Quorvane.dll found"* ]]'
run --base "$base" "$(printf '0x%08X' $((16#$base - 0x10)))"
check "an absolute address below the base is none of the DLL's" \
    '[[ $status == 1 && -z $out && $err == *"no address"* ]]'
run --base "0xG0000000" "Quorvane.dll+0x$query"
check "a base that is no hexadecimal number is refused" '[[ $status == 2 && -z $out ]]'

# --- the symbols must be the DLL's own -----------------------------------------------
(cd "$(dirname "$debug")" && zip -q -X "$scratch/symbols.zip" "$(basename "$debug")")
out=$("$symbolize" --dll "$dll" --symbols "$scratch/symbols.zip" "Quorvane.dll+0x$query" 2>&1)
status=$?
check "a symbols archive holding Quorvane.dll.debug serves as well: $out" \
    '[[ $status == 0 && $out == *": SKSEPlugin_Query at src/plugin/"* ]]'
cp "$debug" "$scratch/other.debug"
printf 'x' >>"$scratch/other.debug" # the same sections, another checksum
out=$("$symbolize" --dll "$dll" --symbols "$scratch/other.debug" "Quorvane.dll+0x$query" 2>&1)
status=$?
check "symbols that are not the DLL's own are refused: $out" \
    '[[ $status == 2 && $out == *"not the symbols of"* ]]'
out=$("$symbolize" --dll "$debug" --symbols "$debug" "Quorvane.dll+0x$query" 2>&1)
status=$?
check "a DLL without a debug link is refused" '[[ $status == 2 && $out == *"no debug link"* ]]'

echo "$((checks - failures)) passed, $failures failed"
((failures == 0))
