#!/usr/bin/env bash
# Fuzz targets: builds them (clang, libFuzzer, ASan+UBSan), replays every seed and every kept
# crasher (fuzz/crashers/<target>/) through its target, then fuzzes each target for
# FUZZ_SECONDS (60 by default), up to JOBS targets at once. Any finding fails the stage; its
# input is left in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${FUZZ_SECONDS:-60}"
jobs="${JOBS:-2}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
cmake --build --preset fuzz --target fuzz_seeds >/dev/null

bin=build/fuzz/fuzz
seeds=$bin/seeds
targets=(fuzz_read fuzz_roundtrip fuzz_rle fuzz_dcx fuzz_tool_inputs fuzz_png_bands)
# Memory bounds of a target, beside libFuzzer's defaults: the tool's readers must size what they
# allocate by the input, not by a header, so an allocation past this is a finding.
limits_of() {
  [ "$1" = fuzz_tool_inputs ] && echo "-rss_limit_mb=2048 -malloc_limit_mb=512"
  return 0
}
export -f limits_of
rm -rf build/fuzz/findings build/fuzz/ci-corpus
mkdir -p build/fuzz/findings

for t in "${targets[@]}"; do
  inputs=("$seeds/$t")
  [ -d "fuzz/crashers/$t" ] && inputs+=("fuzz/crashers/$t")
  echo "== replaying ${inputs[*]} through $t"
  # shellcheck disable=SC2046
  "$bin/$t" -runs=0 $(limits_of "$t") -artifact_prefix="build/fuzz/findings/$t-" "${inputs[@]}" 2>&1 | tail -n 2
done

fuzz_one() {
  local t=$1 seconds=$2 len=20000
  [ "$t" = fuzz_read ] && len=70000  # room for the corpus files the seeds hold
  local corpus=build/fuzz/ci-corpus/$t
  mkdir -p "$corpus"
  cp build/fuzz/fuzz/seeds/$t/* "$corpus/"
  # shellcheck disable=SC2046
  if build/fuzz/fuzz/$t -max_total_time="$seconds" -max_len="$len" -timeout=30 -print_final_stats=1 $(limits_of "$t") \
       -artifact_prefix="build/fuzz/findings/$t-" "$corpus" > "build/fuzz/findings/$t.log" 2>&1; then
    printf '%-16s %s\n' "$t" "$(grep -E 'DONE[[:space:]]+cov' "build/fuzz/findings/$t.log" | tail -n 1)"
  else
    echo "$t: FINDING (log build/fuzz/findings/$t.log; keep the input in fuzz/crashers/$t/)"
    tail -n 40 "build/fuzz/findings/$t.log"
    return 1
  fi
}
export -f fuzz_one
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1" "$2"' _ {} "$seconds"
