# shellcheck shell=bash
# Sourced by the scripts that run a program: builds the given targets, quietly unless that fails.

build_quietly() {
    local log
    [ -e "$root/build/build.ninja" ] || echo "Building Keldo; the first time takes a minute or so." >&2
    if ! log=$(cd "$root" && cmake --preset default 2>&1 && cmake --build --preset default --target "$@" 2>&1); then
        echo "$log" >&2
        return 1
    fi
}
