#!/usr/bin/env bash
# The libFuzzer targets of fuzz/, built with clang into build/fuzz.
#   fuzz.sh build              installs clang when missing, builds the targets
#   fuzz.sh run [TARGET...]    runs each target FUZZ_SECONDS (default 60), one
#                              after another, on a work corpus in build/fuzz
#   fuzz.sh merge [TARGET...]  minimises the work corpus into fuzz/corpus/
#   fuzz.sh seeds [TARGET...]  makes the first inputs of the work corpus from
#                              the fixtures and small bases made with zvarea
# Findings (crashing, leaking or hanging inputs) land in
# build/fuzz/findings/TARGET/; once mended, copy them to
# fuzz/regressions/TARGET/, where the test suite replays them.
set -euo pipefail
cd "$(dirname "$0")/.."

ALL_TARGETS=(squish msg jam zvdat zvindex config zconfig husky taglist)
BUILD=build/fuzz
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-2}

# Inputs stay small, so that every run is fast: the largest seeds (the Squish
# fixtures) are some 50 kB.
max_len() {
  case "$1" in
    squish | jam | msg) echo 65536 ;;
    zvdat) echo 17000 ;;
    zvindex) echo 4096 ;;
    *) echo 8192 ;;
  esac
}

ensure_clang() {
  if command -v clang++-14 >/dev/null &&
    ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    return
  fi
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang-14 libclang-rt-14-dev
}

build() {
  ensure_clang
  bash scripts/ensure-tools.sh
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 \
    -DZV_FUZZ=ON -DZV_TESTS=OFF
  cmake --build "$BUILD" -j"$JOBS"
}

# The dictionary of words that a target's inputs are made of, if any.
dictionary() {
  case "$1" in
    squish | jam | msg | zvdat) echo fuzz/dict/msgbase.dict ;;
    config | zconfig) echo fuzz/dict/config.dict ;;
    husky) echo fuzz/dict/husky.dict ;;
  esac
}

targets_or_all() {
  if [ $# -gt 0 ]; then echo "$@"; else echo "${ALL_TARGETS[@]}"; fi
}

run() {
  # The targets write their scratch bases for every input (and sync them):
  # on a memory file system that costs little.
  [ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
  local target
  for target in $(targets_or_all "$@"); do
    local work="$BUILD/corpus/$target" findings="$BUILD/findings/$target"
    mkdir -p "$work" "$findings"
    local dict=()
    [ -n "$(dictionary "$target")" ] && dict=(-dict="$(dictionary "$target")")
    echo "== $target: $FUZZ_SECONDS s"
    # The checked-in corpus and the regression files seed the work corpus;
    # new inputs go to the first folder only.
    local seeds=()
    for folder in "fuzz/corpus/$target" "fuzz/regressions/$target"; do
      [ -d "$folder" ] && seeds+=("$folder")
    done
    "$BUILD/fuzz/fuzz_$target" "$work" "${seeds[@]}" "${dict[@]}" -max_total_time="$FUZZ_SECONDS" -max_len="$(max_len "$target")" \
      -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 \
      2>"$BUILD/$target.log" || true
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' \
      "$BUILD/$target.log" || tail -5 "$BUILD/$target.log"
    local found
    found=$(find "$findings" -type f | wc -l)
    echo "   findings: $found (in $findings)"
  done
}

merge() {
  local target
  for target in $(targets_or_all "$@"); do
    local merged="$BUILD/merged/$target"
    rm -rf "$merged"
    mkdir -p "$merged" "fuzz/corpus/$target"
    # Edges only, without hit counts: a few dozen inputs that reach every
    # edge the whole corpus reaches, small enough to keep in the repository.
    "$BUILD/fuzz/fuzz_$target" -merge=1 -use_counters=0 -max_len="$(max_len "$target")" "$merged" \
      "fuzz/corpus/$target" "$BUILD/corpus/$target" 2>"$BUILD/$target.merge.log"
    [ -n "$(ls "$merged")" ] || { echo "$target: the merge kept nothing" >&2; exit 1; }
    rm -f "fuzz/corpus/$target"/*
    cp "$merged"/* "fuzz/corpus/$target/"
    echo "$target: $(ls "fuzz/corpus/$target" | wc -l) inputs in fuzz/corpus/$target"
  done
}

seeds() {
  python3 fuzz/make_seeds.py "$BUILD" "$BUILD/corpus" $(targets_or_all "$@")
}

command=${1:-}
shift || true
case "$command" in
  build) build ;;
  run) run "$@" ;;
  merge) merge "$@" ;;
  seeds) seeds "$@" ;;
  *)
    echo "usage: fuzz.sh build|run|merge|seeds [TARGET...]" >&2
    exit 2
    ;;
esac
