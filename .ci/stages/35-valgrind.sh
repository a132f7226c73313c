#!/usr/bin/env bash
# The through-the-host tests (the plug-in loaded as a host loads it, small fixtures) under Valgrind
# memcheck, in one process: no error of any kind, and nothing definitely lost. A debug build
# without sanitizers, so that memcheck sees the plug-in's own allocations and reads.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/valgrind -DCMAKE_BUILD_TYPE=Debug -DQIVPCX_WERROR=ON -DQIVPCX_TOOL=OFF -DQIVPCX_BENCH=OFF >/dev/null
cmake --build build/valgrind -j "$JOBS" --target qivPcxHostTests
valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite \
  --track-origins=yes --num-callers=30 build/valgrind/tests/qivPcxHostTests --gtest_brief=1
