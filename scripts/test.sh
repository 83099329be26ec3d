#!/usr/bin/env bash
# Every test: format check, the normal build and the sanitizer build, each with ctest, and
# a minute each of fuzzing the reader and sessions against the model (clang, libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/node-env.sh
bash scripts/check-format.sh
bash scripts/check-layers.sh
jobs=$(nproc)
for preset in default sanitize; do
  echo "== build and test: $preset"
  bash scripts/build.sh "$preset"
  ctest --preset "$preset" -j "$jobs"
done
echo "== fuzz: the reader, then sessions against the model, built with clang and libFuzzer, a minute each"
bash scripts/fuzz.sh 60
