#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks. Sourced by build.sh, test.sh and scripts/symbolize.
set -euo pipefail

# What scripts/symbolize needs: the DLL's tools (addr2line, objdump) and unzip
# for the symbols archive.
QUORVANE_SYMBOLIZE_PACKAGES=(binutils-mingw-w64-i686 unzip)

QUORVANE_PACKAGES=(
    cmake ninja-build g++ g++-multilib
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686
    qemu-user-static
    clang libclang-rt-14-dev
    googletest libbenchmark-dev
    zip unzip
)

# Wine runs the shipped DLL in a real Windows process. It needs a processor
# that runs 32-bit programs itself: under user-mode emulation it cannot start.
QUORVANE_WINE_PACKAGES=(wine32:i386 wine)

quorvane_sudo() {
    if [[ $(id -u) -ne 0 ]]; then
        sudo "$@"
    else
        "$@"
    fi
}

quorvane_missing() {
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            echo "$package"
    done
}

quorvane_install() {
    echo "Installing: $*"
    quorvane_sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive quorvane_sudo apt-get install -y -qq --no-install-recommends "$@"
}

# Whether this machine runs 32-bit x86 programs on its own processor.
quorvane_runs_32bit() {
    local dir status=0
    dir=$(mktemp -d)
    printf 'int main(void) { return 0; }\n' >"$dir/probe.c"
    if gcc -m32 "$dir/probe.c" -o "$dir/probe" 2>/dev/null; then
        "$dir/probe" 2>/dev/null || status=1
    else
        status=1
    fi
    rm -rf "$dir"
    return "$status"
}

# quorvane_ensure_packages [PACKAGE...]: the packages named; without names,
# all of the build's and the tests', and Wine where this machine can run it.
quorvane_ensure_packages() {
    local missing
    mapfile -t missing < <(quorvane_missing "${@:-${QUORVANE_PACKAGES[@]}}")
    if ((${#missing[@]} > 0)); then
        quorvane_install "${missing[@]}"
    fi
    if (($# > 0)); then
        return 0
    fi
    if ! quorvane_runs_32bit; then
        echo "This machine does not run 32-bit programs itself: no Wine, the Wine tests are skipped."
        return 0
    fi
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        quorvane_sudo dpkg --add-architecture i386
    fi
    mapfile -t missing < <(quorvane_missing "${QUORVANE_WINE_PACKAGES[@]}")
    if ((${#missing[@]} > 0)); then
        quorvane_install "${missing[@]}"
    fi
}
