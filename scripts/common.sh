# What ./run and ./test share; sourced by both, never run by itself. It sets `repo` (the
# repository root) and `build` (build/ in it), and prefixes messages with the script's name.
# shellcheck shell=bash

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build"

# Everything the build needs: the CMake project always configures its tests and benchmarks too.
build_packages=(build-essential cmake ninja-build pkg-config juce-modules-source libjack-jackd2-dev libx11-dev
                libgtest-dev libbenchmark-dev)

log()
{
    echo "$(basename "$0"): $*" >&2
}

as_root()
{
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Installs only what dpkg does not already report as installed, so that a second run
# neither needs the network nor root.
install_missing_packages()
{
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
            missing+=("$package")
        fi
    done

    if [[ ${#missing[@]} -gt 0 ]]; then
        log "installing ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

# A build folder made by another generator cannot be reconfigured for Ninja.
forget_foreign_generator()
{
    local cache="$build/CMakeCache.txt"
    if [[ -f $cache ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$cache"; then
        log "build/ was configured for another generator; configuring it afresh"
        rm -rf "$cache" "$build/CMakeFiles"
    fi
}

# juce_core uses __DATE__ and JUCE puts the build path into an include flag: ccache only
# hits with time_macros sloppiness and a base folder above both source and build.
compiler_launcher()
{
    if command -v ccache >/dev/null; then
        echo "$(command -v cmake);-E;env;CCACHE_SLOPPINESS=time_macros;CCACHE_BASEDIR=$repo;ccache"
    fi
}

# Configures build/ (Ninja, Release, through ccache when there is one); arguments go to cmake.
configure()
{
    local launcher
    launcher="$(compiler_launcher)"
    forget_foreign_generator
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          "-DCMAKE_C_COMPILER_LAUNCHER=$launcher" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "$@" >/dev/null
}

# Stops a process the script has started, by its PID, and reaps it.
stop_process()
{
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
