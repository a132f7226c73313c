#!/usr/bin/env bash
# The README's test command's core: release build, warnings as errors, every test, and the
# export and dependency checks of the plug-in.
set -euo pipefail
cmake --preset release >/dev/null
cmake --build --preset release -j "$JOBS"
ctest --preset release -j "$JOBS"
bash .ci/check-linux-exports build/release/qivPcx.fll
