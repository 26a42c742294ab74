#!/usr/bin/env bash
# Checks that two builds of the linker write the same bytes:
#   bash bench/compare_builds.sh REFERENCE_BUILD NEW_BUILD [LIST.tsv ...]
# For every area (the test fixtures, plus a Squish area, a JAM area and a
# *.MSG area of at most 5,000 messages made from each message list given) and
# every way of running the linker (MSGID, subject and mixed mode, relink,
# clean, a key length, a message to-name, and a second run after new mail),
# both builds link their own copy; then every file of the two copies, bases,
# link state files and link index files, must be equal byte for byte, and so
# must what the runs printed (the counter's redraws, which follow the clock,
# and the summary's seconds and rate left aside; so is a JAM base's
# ModCounter, which counts lock holds). Prints one line per case;
# exits 1 on any difference.
# For changes that must not change results (speed work, refactoring).
# shellcheck disable=SC2016
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 REFERENCE_BUILD NEW_BUILD [LIST.tsv ...]" >&2
    exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
ref=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
lists=()
for list in "$@"; do lists+=("$(cd "$(dirname "$list")" && pwd)/$(basename "$list")"); done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset ZARVIK

# area name -> "kind path" (kind $ or *), made in $work/base
mkdir "$work/base"
cp -r "$repo/tests/fixtures/squish-linked" "$work/base/linked"
cp -r "$repo/tests/fixtures/squish-upper" "$work/base/upper"
cp -r "$repo/tests/fixtures/msg-gaps/area" "$work/base/gaps"
cp -r "$repo/tests/fixtures/jam-unlinked" "$work/base/jamu"
cp -r "$repo/tests/fixtures/jam-linked" "$work/base/jaml"
areas=('$linked/echo' '$upper/ECHO2' '*gaps' '!jamu/base' '!jaml/base')
declare -A extra_mail=()
count=0
for list in "${lists[@]}"; do
    count=$((count + 1))
    lines=$(wc -l < "$list")
    keep=$((lines - lines / 20))
    head -n "$keep" "$list" > "$work/old$count.tsv"
    tail -n +"$((keep + 1))" "$list" > "$work/new$count.tsv"
    "$ref/zvarea" make squish "$work/base/SQ$count" < "$work/old$count.tsv"
    # A *.MSG area of the first 5,000: copying a folder of many small files
    # for every case would take most of the time.
    head -n 5000 "$work/old$count.tsv" | "$ref/zvarea" make msg "$work/base/msg$count"
    "$ref/zvarea" make jam "$work/base/JAM$count" < "$work/old$count.tsv"
    areas+=("\$SQ$count" "*msg$count" "!JAM$count")
    extra_mail["\$SQ$count"]="squish SQ$count $work/new$count.tsv"
    extra_mail["*msg$count"]="msg msg$count $work/new$count.tsv"
    extra_mail["!JAM$count"]="jam JAM$count $work/new$count.tsv"
done

variants=("" "-s" "-m" "-r" "-n" "-m -n" "-s -r" "-T12" "-s -tAll" "-m -r -n")
# The console bytes with what follows the clock left out: of a run of
# counter redraws only the first and the last counter (the backspaces before
# the last depend on the counter drawn before it), and the summary's seconds
# and rate.
steady() {
    perl -pe 's/(\d{4,}\/\d{4,} \(\d+%\))(?:\x08+\d{4,}\/\d{4,} \(\d+%\))*\x08+(\d{4,}\/\d{4,} \(\d+%\))/$1<redrawn>$2/g;
              s/linked in \d+ seconds? \(\d+\.\d msgs\/sec\)/linked in S seconds (R msgs\/sec)/'
}
status=0
for area in "${areas[@]}"; do
    for variant in "${variants[@]}"; do
        for build in ref new; do
            rm -rf "$work/$build"
            cp -r "$work/base" "$work/$build"
        done
        for build in ref new; do
            program=$ref
            [ $build = new ] && program=$new
            out="$work/$build.out"
            # shellcheck disable=SC2086
            (cd "$work/$build" && "$program/zarvik" -u $variant "$area" | steady > "$out" &&
                # a second run: first over the linked area as it is, then
                # after new mail when there is a list for it
                "$program/zarvik" -u $variant "$area" | steady >> "$out")
            if [ -n "${extra_mail[$area]:-}" ]; then
                read -r kind name list <<< "${extra_mail[$area]}"
                (cd "$work/$build" && "$ref/zvarea" add "$kind" "$name" < "$list" &&
                    # shellcheck disable=SC2086
                    "$program/zarvik" -u $variant "$area" | steady >> "$out")
            fi
        done
        # Link state files are compared by their bytes whatever the case of
        # their names (builds may name a new one differently).
        for build in ref new; do
            find "$work/$build" -depth \( -iname '*.zvk' -o -iname zarvik -o -iname '*.zvi' \) \
                -type f |
                while read -r file; do
                    lower=$(dirname "$file")/$(basename "$file" | tr 'A-Z' 'a-z')
                    [ "$file" = "$lower" ] || mv "$file" "$lower"
                done
        done
        # A JAM base's ModCounter goes up once per lock hold that changed the
        # base, and a long pass holds the lock in stretches of about half a
        # second: how many follows the clock. It is left out like the
        # console's seconds.
        for build in ref new; do
            find "$work/$build" -iname '*.jhr' -type f |
                while read -r file; do
                    printf '\0\0\0\0' | dd of="$file" bs=1 seek=8 conv=notrunc status=none
                done
        done
        if diff -r -q "$work/ref" "$work/new" > "$work/diff.txt" &&
            diff "$work/ref.out" "$work/new.out" >> "$work/diff.txt"; then
            echo "same      $area ${variant:-(MSGID)}"
        else
            echo "DIFFERENT $area ${variant:-(MSGID)}"
            head -n 5 "$work/diff.txt"
            status=1
        fi
    done
done
exit $status
