#!/usr/bin/env bash
# The README's test command's core: release build, warnings as errors, every test, and the
# export and dependency checks of the plug-in.
set -euo pipefail
# Each folder includes only the layers below it.
bash .ci/check-includes
cmake --preset release >/dev/null
cmake --build --preset release -j "$JOBS"
# Every test has a time limit, so a hang fails here in minutes.
bash .ci/check-test-timeouts build/release
ctest --preset release -j "$JOBS" --output-junit junit.xml
bash .ci/check-tests-ran build/release/junit.xml "$(bash .ci/count-tests build/release)" linux64
# Every test folder with sources gave its label tests.
for label in unit host peers concurrency; do
  if compgen -G "tests/$label/*_test.cpp" >/dev/null; then bash .ci/count-tests build/release "$label" >/dev/null; fi
done
bash .ci/check-linux-exports build/release/qivPcx.fll
