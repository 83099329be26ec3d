#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, build-fuzz/) and runs each for SECONDS (default 60) from its
# committed corpus: the reader, then sessions of commands against the tests' model; fails
# when an input crashes one, leaving the input in build-fuzz/. New inputs go to
# build-fuzz/corpus and build-fuzz/model_session_corpus, not into the committed corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ -f build-fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build-fuzz/corpus
build-fuzz/csv_load_fuzzer -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus
# Sessions of commands on the engine and on the tests' model side by side.
mkdir -p build-fuzz/model_session_corpus
build-fuzz/model_session_fuzzer -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/model_session- \
  build-fuzz/model_session_corpus fuzz/model_session_corpus
