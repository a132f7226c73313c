#!/usr/bin/env bash
# 32-bit Linux (-m32): the plug-in's records with 32-bit pointers, exercised natively by the
# portable tests; as many must run as the 64-bit build has.
set -euo pipefail
expected=$(bash .ci/count-tests build/release portable)
cmake --preset linux32 >/dev/null
cmake --build --preset linux32 -j "$JOBS"
ctest --preset linux32 -j "$JOBS" --output-junit junit.xml
bash .ci/check-tests-ran build/linux32/junit.xml "$expected" linux32
bash .ci/check-linux-exports build/linux32/qivPcx.fll
