#!/usr/bin/env bash
# Builds the host and the benchmark runner in Release (build/): the builds whose figures the
# benchmarks and scripts/compare-peers.sh report. ./run builds the host alone; ./test builds
# the benchmark runner only in its checked tree, to keep it compiling.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages "${build_packages[@]}"
configure "$build" Release -DBUILD_TESTING=ON
cmake --build "$build" --target orvorack orvorack_bench
