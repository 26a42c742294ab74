#!/usr/bin/env bash
# Linker benchmark:  bash bench/run.sh BUILD_DIR      (e.g. build/shared)
# Makes the areas in bench-run/ (removed and made afresh every time) and runs
# bench/bench.py on them; see bench/README.md.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/find_programs.sh"

run=$repo/bench-run
# The last run's areas are deleted only once this one is done: thousands of
# files deleted just before would slow every file the rows make (see
# set_aside in bench.py).
old_run=
if [ -e "$run" ]; then
    old_run=$repo/bench-run.old.$$
    mv "$run" "$old_run"
fi
mkdir -p "$run"
cc -O2 -o "$run/measure" "$repo/bench/measure.c"
cc -O2 -o "$run/msg_floor" "$repo/bench/msg_floor.c"
cc -O2 -o "$run/open_floor" "$repo/bench/open_floor.c"
cc -O2 -o "$run/hub_floor" "$repo/bench/hub_floor.c"
status=0
python3 "$repo/bench/bench.py" "$run/measure" "$run/msg_floor" "$run/open_floor" "$zarvik" \
  "$zvarea" "$run" || status=$?
if [ -n "$old_run" ]; then rm -rf "$old_run"; fi
exit $status
