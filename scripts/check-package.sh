#!/usr/bin/env bash
# The release check. Builds the release of the checked-out commit twice from
# scratch, each in a fresh clone in a folder of its own, under different time
# zones and umasks and without SOURCE_DATE_EPOCH, and requires the same bytes
# of every file of the release from both. Then checks that release as a
# player's mod manager sees it: exactly the files of the Data folder at the
# archive's root with the license and the notices, the commit's time on
# everything, the functions' descriptions in the compiled script, checksums
# that verify; and the symbols archive as a crash report needs it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
pexdump=$root/build/native/tests/tools/pexc/pexdump # the tests' own .pex reader
if [[ ! -x $pexdump ]]; then
    echo "check-package: no $pexdump: build the native preset first" >&2
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
head=$(git rev-parse HEAD)
commit_time=$(git log -1 --format=%ct "$head")
version=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip_name=Quorvane-$version.zip
symbols_name=Quorvane-$version-symbols.zip

# build_release FOLDER TZ UMASK: a clone of the commit, released by the same
# script as ./build.sh uses; the build's output goes to FOLDER.log.
build_release() {
    local folder=$scratch/$1 started
    started=$(date +%s)
    git clone --quiet --no-checkout "$root" "$folder"
    git -C "$folder" checkout --quiet --detach "$head"
    if ! (cd "$folder" && umask "$3" &&
        env -u SOURCE_DATE_EPOCH TZ="$2" scripts/build-release.sh) >"$folder.log" 2>&1; then
        cat "$folder.log"
        echo "FAILED: building the release in a fresh clone ($folder)"
        exit 1
    fi
    echo "built the release in $folder (TZ=$2, umask $3) in $(($(date +%s) - started)) s"
}

# Far apart in both: a day boundary between the zones, and the second umask
# gives every file a mode of its own.
build_release one 'WEST+12' 0022
build_release second-copy 'EAST-14' 0077
one=$scratch/one
two=$scratch/second-copy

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

# --- the same bytes from both builds ---------------------------------------------
for file in SKSE/Plugins/Quorvane.dll Scripts/Ulvaric.pex Quorvane.dll.debug \
    Quorvane-NOTICES.txt "$zip_name" "$symbols_name" SHA256SUMS; do
    check "both builds give the same $file" 'cmp "$one/dist/$file" "$two/dist/$file"'
done

# --- the release as players get it -----------------------------------------------
dist=$one/dist
listing=$(unzip -Z1 "$dist/$zip_name" | sort | tr '\n' ' ')
expected="Quorvane-LICENSE.txt Quorvane-NOTICES.txt Quorvane-readme.txt SKSE/Plugins/Quorvane.dll"
expected+=" Scripts/Source/Ulvaric.psc Scripts/Ulvaric.pex "
check "archive holds exactly the Data folder's files" '[[ "$listing" == "$expected" ]]'
mkdir "$scratch/unpacked"
unzip -q "$dist/$zip_name" -d "$scratch/unpacked"
unpacked=$scratch/unpacked
check "the archive's DLL is the one built" \
    'cmp -s "$unpacked/SKSE/Plugins/Quorvane.dll" "$one/build/dll/Quorvane.dll"'
check "the script source is the commit's" \
    'cmp -s "$unpacked/Scripts/Source/Ulvaric.psc" "$one/papyrus/Ulvaric.psc"'
check "the readme names the one runtime" 'grep -q 0x09200000 "$unpacked/Quorvane-readme.txt"'
check "the license is the commit's" 'cmp -s "$unpacked/Quorvane-LICENSE.txt" "$one/LICENSE"'

# The notices: the DLL carries the C runtime's start-up code and the
# compiler's support library (its stack probe and constructor list), whatever
# else it is linked with. Their files, as the compiler finds them, lead to
# packages whose copyright files the notices must hold.
notices=$(<"$unpacked/Quorvane-NOTICES.txt")
for object in dllcrt2.o libgcc.a; do
    path=$(realpath "$(i686-w64-mingw32-g++-posix -print-file-name=$object)")
    package=$(dpkg-query -S "$path" | sed 's/[:,].*//')
    check "the notices name $path of package $package, with its copyright file" \
        '[[ $notices == *"$package "*"  $path"* && $notices == *"$(</usr/share/doc/$package/copyright)"* ]]'
done

# The compiled script holds the source's declarations and every description:
# the reader's text of it is the source without comment lines and blank lines.
pex_text=$("$pexdump" "$unpacked/Scripts/Ulvaric.pex")
check "the compiled script holds the source's declarations and descriptions" \
    '[[ $(grep -v "^;" <<<"$pex_text") == $(grep -v -e "^;" -e "^[[:space:]]*$" "$one/papyrus/Ulvaric.psc") ]]'
described=$(awk '/Function / { functions++; after = 1; next }
                 after && /^\{/ { described++ } { after = 0 }
                 END { print described + 0 " of " functions + 0 }' <<<"$pex_text")
declared=$(grep -cE "^([A-Za-z]+ )?Function " "$one/papyrus/Ulvaric.psc")
check "each of the source's $declared functions carries a description" \
    '(( declared > 0 )) && [[ $described == "$declared of $declared" ]]'

# --- times and modes: the commit's, and no machine's ----------------------------
dll=$dist/SKSE/Plugins/Quorvane.dll
pe_header=$(od -An -tu4 -j60 -N4 "$dll" | tr -d ' ')
pe_stamp=$(od -An -tu4 -j$((pe_header + 8)) -N4 "$dll" | tr -d ' ')
check "the DLL's header carries the commit's time" '[[ $pe_stamp == "$commit_time" ]]'
export_stamp=$(i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^Time\/Date stamp[[:space:]]*//p')
export_stamp=$(printf '%d' "0x$export_stamp" 2>/dev/null || echo "unreadable")
check "the DLL's exports carry the commit's time" '[[ $export_stamp == "$commit_time" ]]'
check "the compiled script carries the commit's time" \
    'grep -q "compiled at $commit_time from" <<<"$pex_text"'
# A zip keeps times in steps of two seconds, rounded up.
zip_time=$(date -u -d "@$(((commit_time + 1) / 2 * 2))" +%Y%m%d.%H%M%S)
entries=$(TZ=UTC0 zipinfo -T "$dist/$zip_name" | grep -c "^-rw-r--r-- .* $zip_time " || true)
check "every archive entry carries the commit's time in UTC and the mode rw-r--r--" \
    '[[ $entries == 6 ]]'

# --- the symbols -------------------------------------------------------------------
symbols=$dist/$symbols_name
check "the symbols archive holds the DLL's symbols file alone, at the commit's time" \
    '[[ $(TZ=UTC0 zipinfo -T "$symbols" | grep -c "^-rw-r--r-- .* $zip_time Quorvane.dll.debug$") == 1 &&
        $(unzip -Z1 "$symbols") == Quorvane.dll.debug ]]'
check "the shipped DLL carries no debug information, the symbols do" \
    '! i686-w64-mingw32-objdump -h "$dll" | grep -q " \.debug_" &&
     unzip -p "$symbols" Quorvane.dll.debug | cmp -s - "$dist/Quorvane.dll.debug" &&
     i686-w64-mingw32-objdump -h "$dist/Quorvane.dll.debug" | grep -q " \.debug_info "'
check "no build folder in the symbols" '! grep -q -F "$scratch" "$dist/Quorvane.dll.debug"'
# What a crash report needs, with the release's symbols archive as
# scripts/symbolize finds it by default (its checksum checked against the DLL).
query=$(i686-w64-mingw32-objdump -p "$dll" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    /^Export Address Table/ { rvas = 1; next }
    rvas && /Export RVA/ { rva[n++] = $(NF - 2) }
    names && /\]/ { if ($NF == "SKSEPlugin_Query") print rva[$2 + 0] }
    /^$/ { names = rvas = 0 }')
check "symbolize names SKSEPlugin_Query at its export's offset (0x$query)" \
    '[[ -n $query ]] && (cd "$one" && scripts/symbolize "Quorvane.dll+0x$query") |
        grep -q "^Quorvane.dll+0x[0-9A-F]*: SKSEPlugin_Query at src/plugin/"'

# --- the checksums -----------------------------------------------------------------
listed=$(sed 's/^[0-9a-f]\{64\}  //' "$dist/SHA256SUMS" | tr '\n' ' ')
present=$(cd "$dist" && find . -type f ! -path ./SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
    tr '\n' ' ')
check "SHA256SUMS lists every other file of dist/ by its relative path" \
    '[[ -n $listed && $listed == "$present" ]]'
check "sha256sum -c accepts SHA256SUMS" '(cd "$dist" && sha256sum --quiet --strict -c SHA256SUMS)'

# --- the DLL the tests ran ---------------------------------------------------------
# It is the release's DLL when this checkout is the commit, unchanged, built
# without a SOURCE_DATE_EPOCH of its own.
if [[ -z $(git status --porcelain) &&
    $(cat build/dll/source-date-epoch 2>/dev/null) == "$commit_time" ]]; then
    check "the DLL that the tests ran is the release's" \
        'cmp -s build/dll/Quorvane.dll "$dist/SKSE/Plugins/Quorvane.dll"'
else
    echo "not compared: the DLL that the tests ran (this checkout differs from the commit, or" \
        "its DLL was built at another commit or with a SOURCE_DATE_EPOCH of its own)"
fi

echo "$((checks - failures)) passed, $failures failed"
((failures == 0))
