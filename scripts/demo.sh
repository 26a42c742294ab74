#!/bin/sh
# Shows the reply linker at work on the two example areas:
#   sh scripts/demo.sh BUILD_DIR        (e.g. build/shared)
# Makes demo-run/ in the repository (removed and made afresh every time),
# creates a Squish echo area and a *.MSG netmail directory from examples/,
# shows their threads before and after linking, and runs the linker again
# after new mail arrived to show that it reads only what is new.
# A leading $ in an area argument is literal: it marks a Squish area.
# shellcheck disable=SC2016
set -e

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/find_programs.sh"

heading() {
    printf '\n==== %s ====\n\n' "$1"
}

# On a terminal the linker draws its progress counter; into a pipe or a log
# it writes each area's finished line.
run_zarvik() {
    echo "\$ zarvik $*"
    "$zarvik" "$@"
}

# Paths stay relative to the repository, so that the area lines stay short.
cd "$repo"
unset ZARVIK
rm -rf demo-run
mkdir demo-run

heading "Creating the example areas"
echo "\$ zvarea make squish demo-run/FIDO_OS2 < examples/fido_os2.tsv"
"$zvarea" make squish demo-run/FIDO_OS2 < examples/fido_os2.tsv
echo "\$ zvarea make msg demo-run/netmail < examples/netmail.tsv"
"$zvarea" make msg demo-run/netmail < examples/netmail.tsv
ls -l demo-run demo-run/netmail

heading "Before linking: FIDO_OS2 (Squish)"
"$zvarea" tree demo-run/FIDO_OS2
heading "Before linking: netmail (*.MSG)"
"$zvarea" tree demo-run/netmail

heading "Linking both areas"
run_zarvik '$demo-run/FIDO_OS2' '*demo-run/netmail'

heading "After linking: FIDO_OS2 (Squish)"
"$zvarea" tree demo-run/FIDO_OS2
heading "After linking: netmail (*.MSG)"
"$zvarea" tree demo-run/netmail

heading "New mail arrives: two answers in FIDO_OS2"
# One answer to the last message, one to the first message of the area.
tab=$(printf '\t')
new_mail=demo-run/new_mail.tsv
{
    printf '%s\n' "Karin Vogt${tab}Mark Ellison${tab}Re: Date stamps in packets after 1999${tab}2:2437/90 44e81f07${tab}1:343/44 1c09ac7f${tab}Hallo Mark!\\n\\nMy reader sorts by number anyway.\\n\\nKarin\\n\\n---\\n * Origin: Black Forest Mailbox (2:2437/90)"
    printf '%s\n' "Ivan Zhukov${tab}Dmitri Volkov${tab}Re: Tosser under Warp 4 eats memory${tab}2:5020/100 0d11a2c4${tab}2:5020/1234.5 5f1a0c01${tab}Hello Dmitri!\\n\\nThe hub had the same trouble, smaller buffers fixed it.\\n\\nIvan\\n\\n---\\n * Origin: Moscow Backbone Hub (2:5020/100)"
} > "$new_mail"
echo "\$ zvarea add squish demo-run/FIDO_OS2 < $new_mail"
"$zvarea" add squish demo-run/FIDO_OS2 < "$new_mail"

heading "Second run: only the new messages are read"
run_zarvik '$demo-run/FIDO_OS2' '*demo-run/netmail'
echo
echo "FIDO_OS2: the 2 new messages are read, together with the one that the first"
echo "run read last (it is where the run picks up); netmail has nothing new."

heading "After the second run: FIDO_OS2 (Squish)"
"$zvarea" tree demo-run/FIDO_OS2

heading "Done"
echo "The areas stay in demo-run/ for a closer look, e.g.:"
echo "  $zvarea dump demo-run/FIDO_OS2"
