#!/usr/bin/env bash
# Coverage: builds the coverage presets, runs the release tests and replays the fuzz seeds, and
# prints line and branch coverage per folder (.ci/coverage). No figure is judged; the stage keeps
# the script working and fails only when a build, a test or a replay does.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash .ci/coverage
