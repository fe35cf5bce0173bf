# bash notices-from-link-map.sh MAP OUTPUT
# Writes the notices that travel with the DLL, from the link map MAP of the
# link that made it (run in the folder the link ran in). The DLL is linked
# statically, so it carries code and data from files of the toolchain: every
# file that put a non-empty input section into a section the DLL loads counts
# (debug sections go to the symbols, not to players). Each such file leads to
# the Debian package that installed it, and the package to its copyright
# file, which is copied whole. Files of the build itself are the plugin's own.
# Sorted throughout, so the same link gives the same bytes.
set -euo pipefail
export LC_ALL=C
map=$1
output=$2
build=$(pwd -P)

if [[ ! -f $map ]]; then
    echo "notices: no link map $map" >&2
    exit 1
fi

# The memory map part lists each kept input section as "name address size
# file", with the name on a line of its own when it is long; output sections
# start at the line's first column.
contributors=$(awk '
    /^Linker script and memory map/ { inMap = 1; next }
    !inMap { next }
    /^[^ ]/ { section = $1; next }
    section ~ /^\.debug/ || section == "/DISCARD/" { next }
    match($0, /^ [^ *][^ ]*[ ]+0x[0-9a-f]+[ ]+0x[0-9a-f]+[ ]+/) ||
    match($0, /^[ ]+0x[0-9a-f]+[ ]+0x[0-9a-f]+[ ]+/) {
        size = fields[split(substr($0, 1, RLENGTH), fields, " ")]
        if (size !~ /^0x0+$/) { print substr($0, RLENGTH + 1) }
    }' "$map" | sed 's/([^()]*)$//' | sort -u)

declare -A files_of # package -> its files, one a line
while IFS= read -r file; do
    # Lines of the map that name no file (fill, data statements, the linker's
    # own parts) are no contribution of a library.
    [[ -f $file ]] || continue
    real=$(realpath -- "$file")
    [[ $real == "$build"/* ]] && continue
    owners=$(dpkg-query -S "$real" 2>/dev/null || dpkg-query -S "$file" 2>/dev/null) || {
        echo "notices: no installed package holds $real, which the DLL carries code from;" \
            "its notices are unknown" >&2
        exit 1
    }
    for package in $(grep -v '^diversion by' <<<"$owners" | sed 's/: .*//; s/,/ /g'); do
        files_of[${package%%:*}]+="$real"$'\n'
    done
done <<<"$contributors"

if ((${#files_of[@]} == 0)); then
    echo "notices: $map names no file of the toolchain" >&2
    exit 1
fi
packages=$(printf '%s\n' "${!files_of[@]}" | sort)

# Packages built from one source often share one copyright file: it is given once.
declare -A packages_of # copyright file -> its packages
for package in $packages; do
    copyright=/usr/share/doc/$package/copyright
    if [[ ! -f $copyright ]]; then
        echo "notices: package $package has no $copyright" >&2
        exit 1
    fi
    copyright=$(realpath -- "$copyright")
    packages_of[$copyright]+="${packages_of[$copyright]:+, }$package"
done

rule=$(printf '%.0s-' {1..79})
{
    cat <<'EOF'
Notices for Quorvane.dll
========================

Quorvane.dll is linked statically: beside Quorvane's own code, which
Quorvane-LICENSE.txt covers, it carries code from the libraries of the
toolchain that built it. These are the files it carries code from, by the
package of Debian that installed them, followed by the copyright and license
notices of each package as the package states them.
EOF
    for package in $packages; do
        echo
        echo "$package $(dpkg-query -W -f='${Version}' "$package")"
        sort -u <<<"${files_of[$package]%$'\n'}" | sed 's/^/  /'
    done
    for copyright in $(printf '%s\n' "${!packages_of[@]}" | sort); do
        printf '\n%s\n%s\n%s\n\n' "$rule" "${packages_of[$copyright]}" "$rule"
        cat "$copyright"
    done
} >"$output.new"
mv "$output.new" "$output"
