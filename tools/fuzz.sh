#!/usr/bin/env bash
# @file Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)
# in build-fuzz/ (or FUZZ_BUILD_DIR), replays the inputs in tests/fuzz/regressions/TARGET/, then
# fuzzes every target at once for FUZZ_SECONDS (default 30) on a copy of its seeds. Fails on any
# crash or finding and keeps the input that caused it in build-fuzz/findings/; prints the
# executions per target.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=jobs.bash
source tools/jobs.bash
bash tools/install-deps.sh fuzz

seconds="${FUZZ_SECONDS:-30}"
root=$(pwd)
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
targets=(scanner settings course_index course_file key_script course_adder share_message
  relay_message)

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIVO_FUZZ=ON -DBUILD_TESTING=OFF -DKIVO_BENCHMARKS=OFF -DKIVO_WERROR=ON >/dev/null
cmake_build "$build" --target fuzz_targets >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build/findings"
mkdir -p "$findings"
failed=0

# Inputs that once crashed a target must still pass: libFuzzer runs each file once.
for target in "${targets[@]}"; do
  dir="tests/fuzz/regressions/$target"
  [[ -d "$dir" ]] || continue
  for input in "$dir"/*; do
    [[ -f "$input" ]] || continue
    if ! TMPDIR="$work" "$build/tests/fuzz/${target}_fuzz" "$input" >"$work/replay.log" 2>&1; then
      echo "FAILED: $target on $input"
      tail -n 40 "$work/replay.log"
      failed=1
    fi
  done
done

# The seeds, and the shipped courses and key scripts, which are too large to keep twice.
for target in "${targets[@]}"; do
  mkdir -p "$work/corpus/$target"
  cp tests/fuzz/seeds/"$target"/* "$work/corpus/$target/"
done
cp data/*.crs "$work/corpus/course_file/"
cp tools/courses/*.keys "$work/corpus/key_script/"
# Texts longer than the longest one kept, read as texts (the first byte picks the reads).
{
  printf '\xaa'
  head -c 33000 /dev/zero | tr '\0' 'a'
  printf '  b  ,"'
  head -c 33000 /dev/zero | tr '\0' 'q'
  printf '",x\r\n'
} >"$work/corpus/scanner/long_texts"

pids=()
for target in "${targets[@]}"; do
  TMPDIR="$work" "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work/corpus/$target" \
    >"$work/$target.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
  if [[ $status -ne 0 ]]; then
    echo "FAILED: $target (status $status); the input is kept in $findings/"
    tail -n 60 "$work/$target.log"
    failed=1
  else
    echo "$target: ${executions:-0} executions in $seconds s, no findings"
  fi
done
exit "$failed"
