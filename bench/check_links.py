#!/usr/bin/env python3
"""Compares the reply links of a benchmark area with what MSGID linking should give.

    check_links.py LIST.tsv DUMP [--runs N1,N2,...] [--reply-slots N] [--jam]

LIST.tsv is the message list the area was made from (in order; the area must
have been made fresh, so that message k of the list has UID k). DUMP is the
output of `zvarea dump` for the area after linking. --runs gives the number of
messages that existed when each earlier linker run ended (kept for the
record: the expected links do not depend on how the mail was split into
runs). --reply-slots is the number of replies a header keeps (9 in Squish,
whose tenth slot holds the message's own UID; 1 in *.MSG).

The expected parent of a message with a REPLY is the most recent earlier
message whose MSGID equals the REPLY text (A to Z compared without case),
anywhere in the area; when there is none, the first later one, unless that
link would close a loop. Answers beyond the 998 messages the key ring
searches are counted apart, to show what the area-wide look-up adds.

The linker confirms every key match on the MSGID text, so a parent whose
MSGID merely shares the REPLY's 32-bit key is a wrong parent: the summary
counts such links apart, to show the cause, but any difference at all makes
the check fail.

Prints a short summary; exits 1 if any link differs from the expectation.
"""

import argparse
import sys

RING_REACH = 998


def fold(text):
    return text.translate(FOLD_TABLE)


FOLD_TABLE = {c: c + 32 for c in range(ord("A"), ord("Z") + 1)}


def key_hash(text):
    # The linker's key: byte i shifted left by i mod 24, summed modulo 2^32.
    key = 0
    for index, byte in enumerate(fold(text).encode("latin-1")):
        key = (key + (byte << (index % 24))) & 0xFFFFFFFF
    return key or 1


def read_list(path):
    messages = []
    with open(path, encoding="latin-1") as handle:
        for line in handle:
            fields = line.rstrip("\n").split("\t")
            messages.append((fields[3], fields[4]))
    return messages


def read_dump(path):
    links = {}
    with open(path, encoding="latin-1") as handle:
        for line in handle:
            numbers = line.split("\t", 1)[0].split()
            uid, reply_to = int(numbers[1]), int(numbers[2])
            links[uid] = (reply_to, [int(n) for n in numbers[3:13]])
    return links


def jam_answer_lists(links):
    """A JAM dump has Reply1st in r0 and ReplyNext in r8: the answers of each
    message are the list from its Reply1st along ReplyNext (bounded, so that a
    loop cannot hang the check)."""
    lists = {}
    for uid, (_, slots) in links.items():
        answers, at = [], slots[0]
        while at and at in links and len(answers) <= len(links):
            answers.append(at)
            at = links[at][1][8]
        lists[uid] = (links[uid][0], answers)
    return lists


def processing_order(count, runs):
    # UIDs in the order the linker recorded them, with the re-read message
    # at the start of every run after the first.
    order = []
    start = 1
    for end in runs + [count]:
        if start > 1:
            order.append(start - 1)
        order.extend(range(start, end + 1))
        start = end + 1
    return order


def expected_links(messages, order):
    uids_of = {}         # folded MSGID -> UIDs carrying it, ascending
    for uid, (msgid, _) in enumerate(messages, 1):
        if msgid:
            uids_of.setdefault(fold(msgid), []).append(uid)
    ring_position = {}   # uid -> its last position in the processing order
    for position, uid in enumerate(order):
        ring_position[uid] = position
    expected = {}
    out_of_reach = set()
    later = []
    for uid, (_, reply) in enumerate(messages, 1):
        if not reply:
            continue
        candidates = uids_of.get(fold(reply), [])
        earlier = [c for c in candidates if c < uid]
        if earlier:
            parent = earlier[-1]
            expected[uid] = parent
            if ring_position[uid] - ring_position[parent] > RING_REACH:
                out_of_reach.add(uid)
        elif any(c > uid for c in candidates):
            later.append((uid, min(c for c in candidates if c > uid)))
    for uid, parent in later:
        at, loop = parent, False
        while at and not loop:
            loop = at == uid
            at = expected.get(at, 0)
        if not loop:
            expected[uid] = parent
    return expected, out_of_reach


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("list")
    parser.add_argument("dump")
    parser.add_argument("--runs", default="", help="message counts at the end of earlier runs")
    parser.add_argument("--jam", action="store_true",
                        help="the dump is of a JAM base: answers are lists, without limit")
    parser.add_argument("--reply-slots", type=int, default=9,
                        help="replies a header keeps (9 for Squish, 1 for *.MSG)")
    arguments = parser.parse_args()
    runs = [int(n) for n in arguments.runs.split(",") if n]

    messages = read_list(arguments.list)
    links = read_dump(arguments.dump)
    if arguments.jam:
        links = jam_answer_lists(links)
        arguments.reply_slots = len(messages)
    expected, out_of_reach = expected_links(messages, processing_order(len(messages), runs))

    missing, wrong, extra, collisions, not_in_replies = [], [], [], 0, 0
    children = {}
    for parent in expected.values():
        children[parent] = children.get(parent, 0) + 1
    for uid in range(1, len(messages) + 1):
        actual = links.get(uid, (0, []))[0]
        want = expected.get(uid, 0)
        if actual == want:
            if want and children[want] <= arguments.reply_slots and uid not in links.get(want, (0, []))[1]:
                not_in_replies += 1
            continue
        if want == 0:
            extra.append(uid)
        elif actual == 0:
            missing.append(uid)
        else:
            wrong.append(uid)
        if actual and key_hash(messages[actual - 1][0]) == key_hash(messages[uid - 1][1]):
            collisions += 1

    print("messages %d, expected links %d, of those beyond the key ring's reach %d"
          % (len(messages), len(expected), len(out_of_reach)))
    print("links as expected %d, missing %d, wrong parent %d, unexpected %d "
          "(of those to a message whose MSGID only shares the key: %d), "
          "child missing from parent's replies %d"
          % (len(expected) - len(missing) - len(wrong), len(missing), len(wrong),
             len(extra), collisions, not_in_replies))
    for label, uids in (("missing", missing), ("wrong", wrong), ("unexpected", extra)):
        if uids:
            print("  first %s: UIDs %s" % (label, " ".join(str(u) for u in uids[:10])))
    differences = len(missing) + len(wrong) + len(extra)
    return 1 if differences or not_in_replies else 0


if __name__ == "__main__":
    sys.exit(main())
