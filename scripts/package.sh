#!/usr/bin/env bash
# Lays out dist/ as the game's Data folder expects it, from what the presets
# built, packs the release zip whose root stands for the Data folder and the
# symbols archive beside it, and lists the SHA-256 of every file of dist/ in
# dist/SHA256SUMS.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
pexc=build/native/tools/pexc/pexc
dll=build/dll/Quorvane.dll
debug=build/dll/Quorvane.dll.debug
notices=build/dll/Quorvane-NOTICES.txt

# One time for the whole release: the one the DLL was linked with, which must
# be this checkout's (the commit's, or the caller's SOURCE_DATE_EPOCH).
epoch_file=build/dll/source-date-epoch
for file in "$dll" "$debug" "$notices" "$epoch_file"; do
    if [[ ! -f $file ]]; then
        echo "package: no $file: build the dll preset first" >&2
        exit 1
    fi
done
epoch=$(<"$epoch_file")
release_time=$(scripts/source-date-epoch.sh)
if [[ $epoch != "$release_time" ]]; then
    echo "package: $dll carries the time $epoch, this release the time $release_time:" \
        "build the dll preset again" >&2
    exit 1
fi
export SOURCE_DATE_EPOCH=$epoch # the compiled script's compilation time

dist=${QUORVANE_DIST:-dist}
rm -rf "$dist"
mkdir -p "$dist/SKSE/Plugins" "$dist/Scripts/Source"
cp "$dll" "$dist/Quorvane.dll"
cp "$debug" "$dist/Quorvane.dll.debug" # beside the DLL, where its debug link finds it
cp "$dll" "$dist/SKSE/Plugins/Quorvane.dll"
cp papyrus/Ulvaric.psc "$dist/Scripts/Source/Ulvaric.psc"
"$pexc" papyrus/Ulvaric.psc "$dist/Scripts/Ulvaric.pex"
sed "s/@VERSION@/$version/" packaging/Quorvane-readme.txt > "$dist/Quorvane-readme.txt"
# The archive's root is the Data folder that every mod shares: the license
# and the notices go under names of their own.
cp LICENSE "$dist/Quorvane-LICENSE.txt"
cp "$notices" "$dist/Quorvane-NOTICES.txt"

# The archive keeps each file's mode and time: the same for every machine,
# whatever its umask and clock. zip writes times as local times, so it reads
# them in UTC.
find "$dist" -type d -exec chmod 0755 {} +
find "$dist" -type f -exec chmod 0644 {} +
find "$dist" -exec touch -h -d "@$epoch" {} +
zip_name="Quorvane-$version.zip"
symbols_name="Quorvane-$version-symbols.zip"
(
    cd "$dist"
    TZ=UTC0 zip -q -X -D "$zip_name" Quorvane-readme.txt Quorvane-LICENSE.txt \
        Quorvane-NOTICES.txt SKSE/Plugins/Quorvane.dll Scripts/Ulvaric.pex \
        Scripts/Source/Ulvaric.psc
    TZ=UTC0 zip -q -X -D "$symbols_name" Quorvane.dll.debug
    chmod 0644 "$zip_name" "$symbols_name"
    touch -d "@$epoch" "$zip_name" "$symbols_name"
    # Paths relative to dist/, in the form `sha256sum -c` reads.
    find . -type f ! -path ./SHA256SUMS -printf '%P\0' | LC_ALL=C sort -z |
        xargs -0 sha256sum -- > SHA256SUMS
    chmod 0644 SHA256SUMS
    touch -d "@$epoch" SHA256SUMS .
)
echo "$dist/ ready: Quorvane $version, $(stat -c %s "$dist/Quorvane.dll") bytes, $dist/$zip_name," \
    "$dist/$symbols_name"
