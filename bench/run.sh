#!/usr/bin/env bash
# Linker benchmark:  bash bench/run.sh BUILD_DIR      (e.g. build/shared)
#
# Makes a Squish echo area and a *.MSG area in bench-run/ (removed and made
# afresh every time), then times for each area:
#   floor   reading the area once: cat AREA.sqd, or tar of the *.MSG directory
#           piped to cat (warm cache, the second of two tries)
#   first   the first link of the whole area
#   second  the run after new mail was added (only the new messages are read)
#   no-op   a third run with nothing new
# and prints a table with messages, seconds, messages per second and each
# time as a multiple of the floor. The Squish area's messages are also made
# into a JAM base and timed the same way (floor: cat of its .jhr and .jdx).
# Finally it checks the links of the areas.
#
# Sizes can be changed for a quick try:
#   ZV_BENCH_SQUISH=200000 ZV_BENCH_MSG=20000 ZV_BENCH_NEW=1000
# A leading $ in an area argument is literal: it marks a Squish area (! a JAM
# base).
# shellcheck disable=SC2016
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/find_programs.sh"

squish_count=${ZV_BENCH_SQUISH:-200000}
msg_count=${ZV_BENCH_MSG:-20000}
new_count=${ZV_BENCH_NEW:-1000}

bench=$repo/bench
run=$repo/bench-run
rm -rf "$run"
mkdir -p "$run/logs"
# Relative area paths: the linker builds its state file name in a short
# buffer, so the areas are named from inside bench-run/.
cd "$run"
unset ZARVIK

# time_it LOG COMMAND...: runs the command with its output in LOG and leaves
# the wall-clock seconds in $seconds and the CPU seconds (user + system) in
# $cpu. The machine may be shared, so CPU time is shown next to wall time.
time_it() {
    local times
    times=$(python3 "$bench/timed.py" "$@")
    seconds=${times% *}
    cpu=${times#* }
}

# Messages read, from the linker's summary line.
messages_read() {
    grep -ao '[0-9]* messages\? in [0-9]* areas\? linked' "$1" | awk '{ print $1 }'
}

# "linked/to do" from the area's result line, after its backspaces.
result_line() {
    sed -e ':a' -e 's/[^\x08]\x08//' -e 'ta' "$1" | grep -ao '[0-9]*/[0-9]* linked' | awk '{ print $1 }'
}

declare -a rows=()
add_row() {   # area run new log seconds floor (and $cpu of the run)
    local read rate ratio
    read=$(messages_read "$4")
    rate=$(awk -v m="$read" -v s="$5" 'BEGIN { printf "%.0f", (s > 0 ? m / s : 0) }')
    ratio=$(awk -v s="$5" -v f="$6" 'BEGIN { printf "%.2f", (f > 0 ? s / f : 0) }')
    rows+=("$(printf '%-7s %-7s %7s %7s %13s %8s %8s %9s %8s' \
        "$1" "$2" "$3" "$read" "$(result_line "$4")" "$5" "$cpu" "$rate" "$ratio")")
}

generate() {   # seed count name
    echo "generating $2 + $new_count messages (seed $1)"
    python3 "$bench/gen_area.py" $(($2 + new_count)) --seed "$1" > "$3-all.tsv"
    head -n "$2" "$3-all.tsv" > "$3-old.tsv"
    tail -n "$new_count" "$3-all.tsv" > "$3-new.tsv"
}

generate 1 "$squish_count" echo
generate 2 "$msg_count" msgarea

echo "making the areas"
time_it logs/make-squish.log "$zvarea" make squish ECHO < echo-old.tsv
make_squish=$seconds
time_it logs/make-msg.log "$zvarea" make msg msgarea < msgarea-old.tsv
make_msg=$seconds
squish_bytes=$(cat ECHO.sqd ECHO.sqi | wc -c)
msg_bytes=$(cat msgarea/* | wc -c)

# Put what zvarea just wrote on disk first: a tosser wrote its areas a while
# before the linker runs, and the timings below should not include the
# kernel's write-back of 100 MB of fresh data.
sync

echo "timing the floor (cat, warm)"
time_it logs/floor-squish.log sh -c 'cat ECHO.sqd > /dev/null'
time_it logs/floor-squish.log sh -c 'cat ECHO.sqd > /dev/null'
floor_squish=$seconds
floor_squish_cpu=$cpu
# One process reading every file: a cat per file would mostly measure cat's
# own per-file set-up. tar is piped so that it cannot skip the reading.
time_it logs/floor-msg.log sh -c 'tar cf - msgarea | cat > /dev/null'
time_it logs/floor-msg.log sh -c 'tar cf - msgarea | cat > /dev/null'
floor_msg=$seconds
floor_msg_cpu=$cpu

echo "first link"
time_it logs/first-squish.log "$zarvik" '$ECHO'
add_row Squish first "$squish_count" logs/first-squish.log "$seconds" "$floor_squish"
time_it logs/first-msg.log "$zarvik" '*msgarea'
add_row '*.MSG' first "$msg_count" logs/first-msg.log "$seconds" "$floor_msg"

echo "adding $new_count messages, second run"
"$zvarea" add squish ECHO < echo-new.tsv
"$zvarea" add msg msgarea < msgarea-new.tsv
time_it logs/second-squish.log "$zarvik" '$ECHO'
add_row Squish second "$new_count" logs/second-squish.log "$seconds" "$floor_squish"
time_it logs/second-msg.log "$zarvik" '*msgarea'
add_row '*.MSG' second "$new_count" logs/second-msg.log "$seconds" "$floor_msg"

echo "third run, nothing new"
time_it logs/noop-squish.log "$zarvik" '$ECHO'
add_row Squish no-op 0 logs/noop-squish.log "$seconds" "$floor_squish"
time_it logs/noop-msg.log "$zarvik" '*msgarea'
add_row '*.MSG' no-op 0 logs/noop-msg.log "$seconds" "$floor_msg"

# ---- JAM: the Squish area's messages as a JAM base, the same three runs ----
# Floor: cat of the .jhr and .jdx (the linker never reads the texts).
echo "JAM: making, floor, first link, second run, no-op"
time_it logs/make-jam.log "$zvarea" make jam JAMECHO < echo-old.tsv
make_jam=$seconds
jam_bytes=$(cat JAMECHO.jhr JAMECHO.jdx | wc -c)
sync
time_it logs/floor-jam.log sh -c 'cat JAMECHO.jhr JAMECHO.jdx > /dev/null'
time_it logs/floor-jam.log sh -c 'cat JAMECHO.jhr JAMECHO.jdx > /dev/null'
floor_jam=$seconds
floor_jam_cpu=$cpu
time_it logs/first-jam.log "$zarvik" '!JAMECHO'
add_row JAM first "$squish_count" logs/first-jam.log "$seconds" "$floor_jam"
"$zvarea" add jam JAMECHO < echo-new.tsv
time_it logs/second-jam.log "$zarvik" '!JAMECHO'
add_row JAM second "$new_count" logs/second-jam.log "$seconds" "$floor_jam"
time_it logs/noop-jam.log "$zarvik" '!JAMECHO'
add_row JAM no-op 0 logs/noop-jam.log "$seconds" "$floor_jam"
# ---- end of JAM ------------------------------------------------------------

echo
echo "Areas: Squish $squish_count messages, $squish_bytes bytes (made in ${make_squish}s);" \
     "*.MSG $msg_count messages, $msg_bytes bytes (made in ${make_msg}s)"
echo "Floor (c): cat of the area's files, warm: Squish ${floor_squish}s, cpu ${floor_squish_cpu}s" \
     "(cat ECHO.sqd); *.MSG ${floor_msg}s, cpu ${floor_msg_cpu}s (tar of the directory, piped to cat)"
echo "JAM: the Squish messages, $jam_bytes bytes of .jhr and .jdx (made in ${make_jam}s);" \
     "floor ${floor_jam}s, cpu ${floor_jam_cpu}s (cat JAMECHO.jhr JAMECHO.jdx)"
echo
printf '%-7s %-7s %7s %7s %13s %8s %8s %9s %8s\n' \
    area run new read linked seconds cpu-s msgs/sec 'x floor'
for row in "${rows[@]}"; do
    echo "$row"
done
echo
echo "read: messages the linker reports (a later run reads the last message of"
echo "the previous run again); linked: linked/to do from the area's result line;"
echo "msgs/sec: read / seconds; x floor: seconds / the area's floor seconds."
echo "Load average during the run: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "Link check (MSGID linking within the key ring's reach):"
"$zvarea" dump ECHO > echo.dump
"$zvarea" dump msgarea > msgarea.dump
status=0
echo "Squish:"
python3 "$bench/check_links.py" echo-all.tsv echo.dump --runs "$squish_count" || status=1
echo "*.MSG:"
python3 "$bench/check_links.py" msgarea-all.tsv msgarea.dump --runs "$msg_count" \
    --reply-slots 1 || status=1
# JAM answers are lists, not reply slots: only ReplyTo is checked here (the
# tests check the lists).
echo "JAM:"
"$zvarea" dump JAMECHO > jamecho.dump
python3 "$bench/check_links.py" echo-all.tsv jamecho.dump --runs "$squish_count" \
    --reply-slots 0 || status=1
echo
echo "Logs and areas are in $run"
exit $status
