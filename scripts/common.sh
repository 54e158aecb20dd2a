# What ./run and ./test share; sourced by both, never run by itself. It sets `repo` (the
# repository root) and the build folders, and prefixes messages with the script's name.
# shellcheck shell=bash

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Release: the host ./run starts (build/orvorack) and the benchmark runner.
build="$repo/build"
# The trees the tests run in, each a build of its own inside build/ so that none of them
# reconfigures another: the framework's checks on (./test), and with them AddressSanitizer
# plus UndefinedBehaviorSanitizer or ThreadSanitizer (./test --sanitize).
build_checked="$build/checked"
build_asan="$build/asan"
build_tsan="$build/tsan"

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
    local folder="$1" cache="$1/CMakeCache.txt"
    if [[ -f $cache ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$cache"; then
        log "$folder was configured for another generator; configuring it afresh"
        rm -rf "$cache" "$folder/CMakeFiles"
    fi
}

# juce_core uses __DATE__ and JUCE puts the build path into an include flag: ccache only
# hits with time_macros sloppiness and a base folder above both source and build. The test
# trees carry debug information, for which ccache would also hash the build folder's path:
# without that, a fresh clone elsewhere hits too (its debugger paths are the first one's).
compiler_launcher()
{
    if command -v ccache >/dev/null; then
        echo "$(command -v cmake);-E;env;CCACHE_SLOPPINESS=time_macros;CCACHE_BASEDIR=$repo;CCACHE_NOHASHDIR=1;ccache"
    fi
}

# Configures a build folder (Ninja, through ccache when there is one) with a build type;
# further arguments go to cmake.
configure()
{
    local folder="$1" type="$2" launcher
    shift 2
    launcher="$(compiler_launcher)"
    forget_foreign_generator "$folder"
    cmake -S "$repo" -B "$folder" -G Ninja "-DCMAKE_BUILD_TYPE=$type" \
          "-DCMAKE_C_COMPILER_LAUNCHER=$launcher" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "$@" >/dev/null
}

# Runs the command given until it succeeds, for up to 10 s; says what it waited for when
# it never does.
wait_for()
{
    local attempt
    for attempt in $(seq 200); do
        if "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.05
    done
    log "timed out waiting for: $*"
    return 1
}

# Stops a process the script has started, by its PID, and reaps it.
stop_process()
{
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
