#!/usr/bin/env bash
# Smoke run of the benchmark: every case at a tiny size for a moment, so the program, its
# self-checks (each case decodes or round-trips its image before it is timed) and its JSON output
# keep working. No figures are judged here; bench/peers does the measuring, never in CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$JOBS" --target qivPcxBench
out=build/release/bench-smoke.json
build/release/bench/qivPcxBench --sides=64 --benchmark_min_time=0.001 --benchmark_format=json >"$out"
/usr/bin/python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
failed = [r["name"] for r in runs if r.get("error_occurred")]
kinds = {r["name"].split("/")[0] for r in runs}
if failed:
    sys.exit("benchmark cases failed their check: " + ", ".join(failed))
if not {"decode", "encode", "memset", "memcpy"} <= kinds:
    sys.exit("benchmark families missing; ran: " + ", ".join(sorted(kinds)))
print(f"{len(runs)} benchmark cases ran")
PY
