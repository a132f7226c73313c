#!/usr/bin/env bash
# The concurrency tests under ThreadSanitizer: the plug-in, the platform stand-in, the test host
# and the tests are all instrumented (QIVPCX_TSAN). Only what those tests need is built.
set -euo pipefail
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS" --target qivPcxConcurrencyTests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --preset tsan -j "$JOBS" --no-tests=error
