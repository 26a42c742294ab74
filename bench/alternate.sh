#!/usr/bin/env bash
# Times two builds of the linker on one area of a finished `make bench`, in
# turn, so that a comparison holds while the machine's speed drifts:
#   bash bench/alternate.sh NEW_ZARVIK OLD_ZARVIK [PAIRS] [AREA] [STATE]
# AREA is a Squish or JAM area of bench-run (SQ200000, JAM1000000, ...;
# default SQ200000) or msg, the *.MSG folder; STATE is which copy of it each
# run starts from: "more" (linked, then 1,000 new messages: the nightly run;
# the default) or "made" (never linked: the first link). AREA may also be
# many-squish or many-jam, the hub of 2,000 areas in one folder, run as
# its rows run (-F with its configuration, -l), from the folder "made":
# the first run over all of them (give STATE made). Either
# build may be the word w-floor: bench-run/msg_floor on the *.MSG folder,
# the least a first link of it can cost. Before every run the copy is put in place
# and synced; the run itself is timed by bench-run/measure. Prints the
# medians of each build (wall, CPU, peak memory) and the medians of the
# ratios NEW/OLD taken pair by pair.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 NEW_ZARVIK OLD_ZARVIK [PAIRS] [AREA] [STATE]" >&2
    exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
run=$repo/bench-run
program() {
    if [ "$1" = w-floor ]; then echo w-floor; else echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; fi
}
new=$(program "$1")
old=$(program "$2")
pairs=${3:-9}
area=${4:-SQ200000}
state=${5:-more}
[ -x "$run/measure" ] || { echo "$0: run make bench first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case $area in
    JAM*) selector="!$area" ;;
    msg) selector="*$area" ;;
    many-*)
        selector="-F$run/$area.config"
        [ "$state" = made ] || { echo "$0: the hub has the state made only" >&2; exit 2; } ;;
    *) selector="\$$area" ;;
esac

put_in_place() {
    if [ "${area#many-}" != "$area" ]; then
        # The configuration names the folder where the hub rows run. The old
        # one is moved aside, not deleted: files made within about 30 s of
        # thousands deleted cost ext4 far more (see many_areas.py).
        aside=$((${aside:-0} + 1))
        if [ -e "$run/$area" ]; then mv "$run/$area" "$work/aside-$aside"; fi
        cp -r "$run/$area-$state" "$run/$area"
    elif [ "$area" = msg ]; then
        rm -rf "$work/msg"
        # -a keeps the times, as the benchmark's own copies do.
        cp -a "$run/msg-$state" "$work/msg"
    else
        for ext in sqd sqi jhr jdx jdt zvi zvk; do
            rm -f "$work/$area.$ext"
            if [ -f "$run/$area-$state.$ext" ]; then cp "$run/$area-$state.$ext" "$work/$area.$ext"; fi
        done
    fi
    sync
}

timed() {
    if [ "$1" = w-floor ]; then
        "$run/measure" "$work/log" "$run/msg_floor" "$work/msg"
    else
        if [ "${area#many-}" != "$area" ]; then
            "$run/measure" "$work/log" "$1" "$selector" -l
        else
            "$run/measure" "$work/log" "$1" -u "$selector"
        fi
    fi
}

cd "$work"
for _ in $(seq "$pairs"); do
    put_in_place
    a=$(timed "$new")
    put_in_place
    b=$(timed "$old")
    echo "$a $b"
done | python3 -c '
import statistics as st
import sys
rows = [list(map(float, line.split())) for line in sys.stdin]
for name, at in (("new", 0), ("old", 4)):
    print("%s: wall %.4f s  cpu %.4f s  peak %d KiB" % (
        name, st.median(r[at] for r in rows), st.median(r[at + 1] for r in rows),
        st.median(r[at + 2] for r in rows)))
print("new/old: wall %.2f  cpu %.2f  (%d pairs)" % (
    st.median(r[0] / r[4] for r in rows), st.median(r[1] / r[5] for r in rows), len(rows)))'
