#!/usr/bin/env python3
"""A node's nights, to count how complete the threads are at the end.

    nights.py ZARVIK ZVAREA WORK_DIR [--kind squish|jam|msg] [--nights 10]
              [--per-night 800] [--late 5] [--pack-every 4] [--keep 3000]

Each night the tosser stores PER_NIGHT new messages (from gen_area.py, one
sequence over all nights). LATE percent of the answers whose parent arrives
the same night are stored before that parent, as mail that travelled a
faster route. Every PACK_EVERY nights the packer (zvarea pack) keeps the
newest KEEP messages and renumbers them from 1. The linker runs after every
night (and after every pack's night, on the packed base).

At the end every reply whose parent (the message whose MSGID is its REPLY)
is still in the base is counted: linked right, linked wrong, or missing; a
link where no parent is in the base counts as wrong. Prints one line:

    kind squish: replies with their parent in the base 3322, right 3322, wrong 0, missing 0

Exit status 1 when anything is wrong or missing.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys

BENCH = os.path.dirname(os.path.abspath(__file__))


FOLD_TABLE = {c: c + 32 for c in range(ord("A"), ord("Z") + 1)}


def fold(text):
    # MSGIDs are compared with A-Z folded, as the linker compares them.
    return text.translate(FOLD_TABLE)


def night_order(batch, rng, late_percent):
    """The batch in the order the tosser stores it: some answers before the
    parent they answer, when that parent came the same night."""
    order = list(batch)
    for line in batch:
        fields = line.split("\t")
        reply = fields[4]
        if not reply or rng.randrange(100) >= late_percent:
            continue
        parents = [i for i, other in enumerate(order) if other.split("\t")[3] == reply]
        if not parents:
            continue
        order.remove(line)
        order.insert(parents[0], line)
    return order


def count(zvarea, work, kind, stored):
    dump = subprocess.run([zvarea, "dump", "echo"], cwd=work, check=True,
                          capture_output=True, text=True, encoding="latin-1").stdout.splitlines()
    if len(dump) != len(stored):
        sys.exit("the base holds %d messages, the list %d" % (len(dump), len(stored)))
    uid_of_msgid = {}
    links = []
    for line, message in zip(dump, stored):
        numbers = line.split("\t", 1)[0].split()
        uid, reply_to = int(numbers[1]), int(numbers[2])
        links.append((uid, reply_to))
        msgid = message.split("\t")[3]
        if msgid:
            uid_of_msgid[fold(msgid)] = uid
    expected_links = right = wrong = missing = 0
    for (uid, reply_to), message in zip(links, stored):
        reply = message.split("\t")[4]
        parent = uid_of_msgid.get(fold(reply), 0) if reply else 0
        if parent:
            expected_links += 1
        if reply_to == parent:
            right += 1 if parent else 0
        elif reply_to and reply_to != parent:
            wrong += 1
        else:
            missing += 1
    return expected_links, right, wrong, missing


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zarvik")
    parser.add_argument("zvarea")
    parser.add_argument("work")
    parser.add_argument("--kind", default="squish", choices=["squish", "jam", "msg"])
    parser.add_argument("--nights", type=int, default=10)
    parser.add_argument("--per-night", type=int, default=800)
    parser.add_argument("--late", type=int, default=5)
    parser.add_argument("--pack-every", type=int, default=4, help="0: never pack")
    parser.add_argument("--keep", type=int, default=3000)
    args = parser.parse_args()
    zarvik, zvarea = os.path.abspath(args.zarvik), os.path.abspath(args.zvarea)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    total = args.nights * args.per_night
    listing = subprocess.run([sys.executable, os.path.join(BENCH, "gen_area.py"), str(total),
                              "--seed", "7"], check=True, capture_output=True).stdout
    messages = listing.decode("latin-1").splitlines(keepends=True)
    rng = random.Random(11)
    marker = {"squish": "$", "jam": "!", "msg": "*"}[args.kind]
    stored = []
    env = dict(os.environ)
    env.pop("ZARVIK", None)
    for night in range(args.nights):
        batch = night_order(messages[night * args.per_night:(night + 1) * args.per_night], rng,
                            args.late)
        with open(os.path.join(work, "night.tsv"), "w", encoding="latin-1") as out:
            out.writelines(batch)
        command = "make" if not stored else "add"
        with open(os.path.join(work, "night.tsv"), "rb") as feed:
            subprocess.run([zvarea, command, args.kind, "echo"], cwd=work, check=True, stdin=feed)
        stored.extend(batch)
        subprocess.run([zarvik, "-u", marker + "echo"], cwd=work, check=True, env=env,
                       stdout=subprocess.DEVNULL)
        if args.pack_every and (night + 1) % args.pack_every == 0 and night + 1 < args.nights:
            with open(os.path.join(work, "all.tsv"), "w", encoding="latin-1") as out:
                out.writelines(stored)
            with open(os.path.join(work, "all.tsv"), "rb") as feed:
                subprocess.run([zvarea, "pack", args.kind, "echo", str(args.keep)], cwd=work,
                               check=True, stdin=feed)
            stored = stored[-args.keep:]
    expected_links, right, wrong, missing = count(zvarea, work, args.kind, stored)
    print("kind %s: replies with their parent in the base %d, right %d, wrong %d, missing %d"
          % (args.kind, expected_links, right, wrong, missing))
    return 1 if wrong or missing else 0


if __name__ == "__main__":
    sys.exit(main())
