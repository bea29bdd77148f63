# shellcheck shell=bash
# Sourced by the other scripts: what they need, and how to get it.

build_packages=(g++ cmake ninja-build qtbase5-dev libgtest-dev libgmock-dev)

# Succeeds when what the Debian package provides is there, wherever it came from.
is_available() {
    if command -v dpkg-query >/dev/null &&
        dpkg-query -W -f '${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; then
        return 0
    fi
    case $1 in
    ninja-build) type -P ninja ;;
    qtbase5-dev) pkg-config --exists Qt5Widgets Qt5Network ;;
    libgtest-dev) pkg-config --exists gtest ;;
    libgmock-dev) pkg-config --exists gmock ;;
    libclang-rt-dev) [ -d "$(clang -print-resource-dir)/lib" ] && ! command -v apt-get ;;
    *) type -P "$1" ;;
    esac >/dev/null 2>&1
}

# Installs the missing ones of the given packages on Debian; elsewhere names them and fails.
require_packages() {
    local package missing=() as_root=()
    for package in "$@"; do
        is_available "$package" || missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0

    if ! command -v apt-get >/dev/null; then
        echo "Please install your system's counterparts of: ${missing[*]}" >&2
        return 1
    fi
    echo "Installing ${missing[*]}" >&2
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" apt-get update -qq >&2
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}
