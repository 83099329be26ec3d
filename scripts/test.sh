#!/usr/bin/env bash
# Every test: format check, the normal build and the sanitizer build, each with ctest, and
# a minute of fuzzing the reader (clang, libFuzzer).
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
echo "== fuzz: the reader, built with clang and libFuzzer, for a minute"
bash scripts/fuzz.sh 60
