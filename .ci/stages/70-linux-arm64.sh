#!/usr/bin/env bash
# 64-bit ARM Linux: the plug-in, stand-in and tests cross-built with clang for aarch64 and run
# under qemu-aarch64; as many portable tests must run as the x86-64 build has, the NEON table
# compared with the portable one among them. Then the plug-in's exports and needed libraries,
# read with the aarch64 binutils.
set -euo pipefail
expected=$(bash .ci/count-tests build/release portable)
cmake --preset linux-arm64 >/dev/null
cmake --build --preset linux-arm64 -j "$JOBS"
ctest --preset linux-arm64 -j "$JOBS" --output-junit junit.xml
bash .ci/check-tests-ran build/linux-arm64/junit.xml "$expected" linux-arm64
NM=aarch64-linux-gnu-nm READELF=aarch64-linux-gnu-readelf \
  bash .ci/check-linux-exports build/linux-arm64/qivPcx.fll
