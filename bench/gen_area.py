#!/usr/bin/env python3
"""Writes a realistic echo-area message list for the area tool (zvarea).

One message a line, tab-separated: from, to, subject, msgid, reply, body.
An empty msgid or reply means the message has no such kludge; "\\n" in the
body stands for a line break.

The list is made of threads, the way an echo grows: a message either opens
a new thread or answers an earlier message. Most answers go to one of the
last few dozen messages, a long tail goes to old ones (some of them further
back than a linker keeps keys for). About 5% of the messages carry no MSGID
(and then no REPLY either, like the software that writes them) and about 2%
answer a MSGID that is not in the area.

The output depends only on the arguments. To make a continuation of an area
-- new mail whose replies may point into the old messages -- run it again
with the same seed and --skip set to the number of messages already made:

    gen_area.py 200000 --seed 1 > old.tsv
    gen_area.py 1000 --seed 1 --skip 200000 > new.tsv

new.tsv then holds exactly messages 200001..201000 of the same sequence.
"""

import argparse
import random
import sys

FIRST_NAMES = [
    "Alexander", "Andrei", "Anna", "Bernd", "Boris", "Carl", "Claudia", "Dieter",
    "Dmitri", "Elena", "Erik", "Frank", "Georg", "Helga", "Igor", "Ingrid",
    "Jan", "Jens", "Juergen", "Karin", "Klaus", "Lars", "Maria", "Mark",
    "Michael", "Mikhail", "Natalia", "Nikolai", "Olga", "Paul", "Peter",
    "Ralf", "Roman", "Sergei", "Stefan", "Svetlana", "Thomas", "Tomas",
    "Uwe", "Victor", "Vladimir", "Wolfgang", "Yuri",
]

LAST_NAMES = [
    "Andersen", "Bauer", "Becker", "Berg", "Brenner", "Dahl", "Ellison",
    "Fischer", "Frolov", "Gromov", "Hansen", "Hartmann", "Ivanov", "Jansen",
    "Keller", "Klein", "Kowalski", "Krause", "Kuznetsov", "Lange", "Lindqvist",
    "Meyer", "Morozov", "Nielsen", "Novak", "Orlov", "Petrenko", "Popov",
    "Richter", "Schmidt", "Schulz", "Semenov", "Smirnov", "Sokolov", "Stepanov",
    "Vogt", "Volkov", "Wagner", "Weber", "Zhukov",
]

BBS_WORDS_A = [
    "Northern", "Silent", "Rainy", "Frozen", "Golden", "Blue", "Old", "Black",
    "Lonely", "Midnight", "Green", "Red", "Windy", "Quiet", "Stone", "River",
]

BBS_WORDS_B = [
    "Lighthouse", "Harbour", "Station", "Mailbox", "Tower", "Bridge", "Cellar",
    "Garden", "Valley", "Point", "Castle", "Forest", "Island", "Gate", "Mill",
]

TOPICS = [
    "Tosser memory use", "Nodelist compile time", "HPFS and message bases",
    "Point setup", "Mailer init string", "Session password", "Echo feed",
    "Packet date stamps", "Long file names", "Modem drops carrier",
    "Netmail routing", "Crash mail to a point", "Areafix commands",
    "Message base packing", "Reader shows garbage", "Codepage troubles",
    "Swap file keeps growing", "Serial port under OS/2", "Zone gate",
    "Nodelist flags", "Outbound cleanup", "Bundle naming", "Time zone kludge",
    "Duplicate messages", "Lost netmail", "Echo rules", "Uplink changed",
    "Fax and data on one line", "Multitasking the BBS", "Warp 4 upgrade",
    "REXX scripts for the tosser", "Disk full during toss",
    "Semaphore files", "Area descriptions", "Pointlist format",
    "File echo setup", "Request processing", "Inbound security",
    "Busy flags", "Mail hour", "Tear line", "Origin line too long",
    "Reply linking", "Kludge lines", "Hub down", "Sysop chat",
]

TOPIC_QUALIFIERS = [
    "", "", "", " again", " question", " problem", " under OS/2", " help",
    " on a 486", " with two lines", " after upgrade", " (long)",
]

SENTENCES = [
    "The nodelist was updated last Friday, check it.",
    "I will check it tonight and report back.",
    "No, it does not work that way under OS/2.",
    "There was a long thread about it a few months ago.",
    "Did you try to reinstall it from scratch?",
    "My uplink says the same thing.",
    "Agreed. Moving on.",
    "Please read the FAQ before asking such questions.",
    "Works for me since last year, no problems at all.",
    "I think this is the right way to do it.",
    "That is exactly what I wrote in my previous message.",
    "Turn on the lazy writes and give the cache more memory.",
    "The defaults were made for DOS and are far too big.",
    "Keep the base names short and you will be fine.",
    "Every open base costs file handles.",
    "You can raise the limit in CONFIG.SYS.",
    "Check the session password on both sides.",
    "The point address must carry the point number.",
    "Mail flows again since this morning.",
    "My hub was down for two days, sorry for the delay.",
    "The packet header has only two digits for the year.",
    "Sorting by date will break, sort by number instead.",
    "Try a lower port speed first.",
    "It crashed again after the third packet.",
    "Could you send me the log file in netmail?",
    "This echo is not for such discussions, see the rules.",
    "Nonsense, it has always been like this.",
    "The new version fixed that for me.",
    "I had the same trouble with a fake net setup.",
    "Somebody should write this down for the FAQ.",
    "It runs fine in a full-screen session.",
    "Windowed sessions are slower with the serial port.",
    "The tosser needs about 4 MB for two hundred areas.",
    "Pack the bases once a week, not every night.",
    "Routing goes through the zone gate, not directly.",
    "Crash mail to points does not work here.",
    "Ask your boss node, he sets the password.",
    "I keep everything on HPFS and never lost a message.",
    "Do not forget the semaphore for the mailer.",
    "The areafix answered with an empty list.",
]

GREETINGS = ["Hello %s!", "Hi %s,", "Hallo %s!", "Privet %s!", "Hello, %s."]
ALL_GREETINGS = ["Hello All!", "Hi everybody,", "Hello All,", "Hallo All!"]
SIGN_OFFS = ["Bye, %s", "Best regards, %s", "Regards, %s", "%s", "Cheers, %s"]

# Reply prefixes with their weights: mostly "Re: ", some other spellings.
RE_PREFIXES = [("Re: ", 80), ("RE: ", 6), ("re: ", 6), ("Re: Re: ", 5), ("Re:", 3)]

SUBJECT_FIELD = 71   # the subject field holds 72 bytes with its terminator
NAME_FIELD = 35      # from/to fields hold 36 bytes with the terminator

P_NEW_THREAD = 0.22
P_NO_MSGID = 0.05
P_UNKNOWN_REPLY = 0.02
P_RECENT_PARENT = 0.88     # the rest of the answers go anywhere back
MEAN_RECENT_DISTANCE = 25
P_ROOT_TO_ALL = 0.7
P_REPLY_TO_ALL = 0.03


class Author:
    __slots__ = ("name", "initials", "first", "address", "origin", "serial")


class Message:
    # Kept for every message made so far, so that later answers can quote
    # and address it; bodies are stored as sentence numbers to save memory.
    __slots__ = ("author", "subject", "msgid", "sentences")


def weighted_choice(rng, pairs):
    total = sum(weight for _, weight in pairs)
    pick = rng.uniform(0, total)
    for value, weight in pairs:
        pick -= weight
        if pick <= 0:
            return value
    return pairs[-1][0]


def make_address(rng):
    zone = weighted_choice(rng, [(2, 70), (1, 15), (3, 10), (4, 3), (5, 1), (6, 1)])
    net = rng.randint(100, 6000)
    node = rng.randint(1, 999)
    if rng.random() < 0.35:
        return "%d:%d/%d.%d" % (zone, net, node, rng.randint(1, 99))
    return "%d:%d/%d" % (zone, net, node)


def make_authors(rng, count):
    authors = []
    used_names = set()
    used_addresses = set()
    while len(authors) < count:
        first = rng.choice(FIRST_NAMES)
        last = rng.choice(LAST_NAMES)
        name = (first + " " + last)[:NAME_FIELD]
        address = make_address(rng)
        if name in used_names or address in used_addresses:
            continue
        used_names.add(name)
        used_addresses.add(address)
        author = Author()
        author.name = name
        author.first = first
        author.initials = first[0] + last[0]
        author.address = address
        bbs = rng.choice(BBS_WORDS_A) + " " + rng.choice(BBS_WORDS_B)
        if "." in address:
            bbs += " Point"
        author.origin = " * Origin: %s (%s)" % (bbs, address)
        # Serial numbers grow per system, as time-based MSGID serials do.
        author.serial = rng.randrange(0x10000000, 0xE0000000)
        authors.append(author)
    return authors


class Generator:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.authors = make_authors(self.rng, 400)
        # A few very active writers, many occasional ones.
        self.author_weights = [1.0 / (i + 1) ** 0.8 for i in range(len(self.authors))]
        self.messages = []
        self.used_msgids = set()

    def pick_author(self):
        return self.rng.choices(self.authors, weights=self.author_weights)[0]

    def next_msgid(self, author):
        while True:
            author.serial = (author.serial + self.rng.randint(1, 0x3FFFF)) & 0xFFFFFFFF
            msgid = "%s %08x" % (author.address, author.serial)
            if msgid not in self.used_msgids:
                self.used_msgids.add(msgid)
                return msgid

    def unknown_msgid(self):
        # A message that never reached this area: a system that does not
        # write here, so its MSGIDs cannot turn up later by accident.
        while True:
            msgid = "%s %08x" % (make_address(self.rng), self.rng.getrandbits(32))
            if msgid not in self.used_msgids:
                self.used_msgids.add(msgid)
                return msgid

    def pick_parent(self):
        count = len(self.messages)
        if self.rng.random() < P_RECENT_PARENT:
            distance = 1 + int(self.rng.expovariate(1.0 / MEAN_RECENT_DISTANCE))
            distance = min(distance, count)
        else:
            distance = self.rng.randint(1, count)
        return self.messages[count - distance]

    def root_subject(self):
        return self.rng.choice(TOPICS) + self.rng.choice(TOPIC_QUALIFIERS)

    def reply_subject(self, parent_subject):
        # Most software keeps a single prefix: strip what is there first, so
        # that "Re: Re: " stays as rare as the writers who produce it.
        base = parent_subject
        stripped = True
        while stripped:
            stripped = False
            for prefix, _ in RE_PREFIXES:
                if base.startswith(prefix):
                    base = base[len(prefix):].lstrip(" ")
                    stripped = True
                    break
        return (weighted_choice(self.rng, RE_PREFIXES) + base)[:SUBJECT_FIELD]

    def body(self, author, to_name, parent, sentences):
        rng = self.rng
        total = rng.randint(3, 15)
        lines = []
        if total >= 4:
            if to_name == "All":
                lines.append(rng.choice(ALL_GREETINGS))
            else:
                lines.append(rng.choice(GREETINGS) % to_name.split(" ")[0])
            if total >= 7:
                lines.append("")
        tail = []
        if total >= 6:
            tail.append("")
            tail.append(rng.choice(SIGN_OFFS) % author.first)
        if total >= 5:
            tail.append("---")
        tail.append(author.origin)
        if parent is not None and total >= 9 and parent.sentences:
            room = total - len(lines) - len(tail) - 2   # blank after quotes, one own line
            quoted = rng.randint(1, max(1, min(3, len(parent.sentences), room)))
            for index in parent.sentences[:quoted]:
                lines.append(" %s> %s" % (parent.author.initials, SENTENCES[index]))
            lines.append("")
        own = max(1, total - len(lines) - len(tail))
        for index in sentences[:own]:
            lines.append(SENTENCES[index])
        return lines + tail

    def make_message(self):
        rng = self.rng
        author = self.pick_author()
        has_msgid = rng.random() >= P_NO_MSGID
        parent = None
        reply = ""
        roll = rng.random()
        if self.messages and roll >= P_NEW_THREAD:
            parent = self.pick_parent()
        if parent is not None:
            subject = self.reply_subject(parent.subject)
            to_name = parent.author.name
            if has_msgid and parent.msgid:
                reply = parent.msgid
        else:
            subject = self.root_subject()
            to_name = "All" if rng.random() < P_ROOT_TO_ALL else self.pick_author().name
            if has_msgid and rng.random() < P_UNKNOWN_REPLY / P_NEW_THREAD:
                # An answer to a message that never arrived here.
                reply = self.unknown_msgid()
                subject = self.reply_subject(subject)
        if parent is not None and rng.random() < P_REPLY_TO_ALL:
            to_name = "All"
        msgid = self.next_msgid(author) if has_msgid else ""
        sentences = bytes(rng.randrange(len(SENTENCES)) for _ in range(12))
        lines = self.body(author, to_name, parent, sentences)
        message = Message()
        message.author = author
        message.subject = subject
        message.msgid = msgid
        message.sentences = sentences[:4]
        self.messages.append(message)
        return "\t".join((author.name, to_name, subject, msgid, reply, "\\n".join(lines)))


def parse_arguments():
    parser = argparse.ArgumentParser(description="Write a message list for zvarea.")
    parser.add_argument("count", type=int, help="number of messages to write")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    parser.add_argument("--skip", type=int, default=0,
                        help="make this many messages first without writing them, "
                             "so that the output continues an earlier list")
    return parser.parse_args()


def main():
    arguments = parse_arguments()
    if arguments.count < 0 or arguments.skip < 0:
        sys.stderr.write("gen_area.py: count and --skip must not be negative\n")
        return 2
    generator = Generator(arguments.seed)
    for _ in range(arguments.skip):
        generator.make_message()
    out = sys.stdout
    for _ in range(arguments.count):
        out.write(generator.make_message())
        out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
