#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer (the asan preset:
# the plug-in, the platform stand-in, the test host and every test executable instrumented).
# Any report stops the test that made it and fails the stage; leaks are reported at exit.
set -euo pipefail
cd "$(dirname "$0")/../.."
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$JOBS"
# The plug-in must itself carry the sanitizers, not only the executables that load it.
for lib in build/asan/qivPcx.fll build/asan/libqivPltfm.so; do
  if ! nm -D --undefined-only "$lib" | grep ' __asan_' >/dev/null; then
    echo "$lib is not built with AddressSanitizer"
    exit 1
  fi
done
ctest --preset asan -j "$JOBS"
