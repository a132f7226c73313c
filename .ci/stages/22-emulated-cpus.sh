#!/usr/bin/env bash
# The release build's unit and through-the-host tests on emulated processors (qemu-user), each
# model offering fewer instructions than this machine: a table of hot loops holding a function
# beyond its own features dies here with an illegal instruction, and each model's instance must
# take the best table that model runs. qemu64: SSE2 only; Nehalem: SSSE3; Haswell: AVX2 (the
# emulator has no AVX-512, which the native stages run).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$JOBS" --target qivPcxUnitTests qivPcxHostTests qivGoldenManifest
out=build/release/emulated
rm -rf "$out"  # no results of an earlier run may stand in for a run that died
mkdir -p "$out"
# The host label's tests are the host test program's and the corpus's golden manifest.
expected_unit=$(bash .ci/count-tests build/release unit)
expected_host=$(( $(bash .ci/count-tests build/release host) - 1 ))
host_tests=$(ctest --test-dir build/release -N -L '^host$')
grep -q ': golden\.corpus$' <<<"$host_tests" || { echo "golden.corpus is no longer a host test: adjust this stage"; exit 1; }

pids=()
for model in qemu64:sse2 Nehalem:ssse3 Haswell:avx2; do
  cpu=${model%%:*}
  run() { QIVPCX_EXPECT_KERNELS=${model#*:} qemu-x86_64 -cpu "$cpu" "$@"; }
  run build/release/tests/qivPcxUnitTests --gtest_output="xml:$out/$cpu-unit.xml" >"$out/$cpu-unit.log" 2>&1 &
  pids+=($!)
  run build/release/tests/qivPcxHostTests --gtest_output="xml:$out/$cpu-host.xml" >"$out/$cpu-host.log" 2>&1 &
  pids+=($!)
  run build/release/tests/qivGoldenManifest --corpus tests/corpus --golden tests/golden/corpus.tsv \
    >"$out/$cpu-golden.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for cpu in qemu64 Nehalem Haswell; do
  for label in unit host; do
    case $label in unit) expected=$expected_unit ;; *) expected=$expected_host ;; esac
    if [ ! -s "$out/$cpu-$label.xml" ] || ! bash .ci/check-tests-ran "$out/$cpu-$label.xml" "$expected" "$cpu $label"; then
      echo "$cpu $label: see $out/$cpu-$label.log"; tail -n 40 "$out/$cpu-$label.log"; status=1
    fi
  done
done
[ "$status" -eq 0 ] || tail -n 20 "$out"/*-golden.log
exit "$status"
