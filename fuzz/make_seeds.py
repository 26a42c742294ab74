#!/usr/bin/env python3
"""Makes the first inputs of the fuzz targets: the fixtures of tests/fixtures
and small areas made with zvarea (and linked with zarvik, for link state
files), each packed as its target reads it (fuzz/fuzz_support.h).

    make_seeds.py BUILD_DIR OUT_DIR [TARGET...]

OUT_DIR/TARGET/ gets the seeds of each target."""
import os
import pathlib
import struct
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "fixtures"

SMALL_LIST = "\n".join([
    "Ann\tAll\tFirst topic\t2:5020/1 00000001\t\tHello.\\nSecond line.",
    "Bob\tAnn\tRe: First topic\t2:5020/2 00000002\t2:5020/1 00000001\tAnswer.",
    "Cy\tBob\tRe: Re: First topic\t2:5020/3 00000003\t2:5020/2 00000002\tAgain.",
    "Dee\tAll\tOther topic\t\t\tNo kludges here.",
    "Eve\tDee\tRE: Other topic\t\t\tBy subject only.",
    "Fay\tAnn\tRe: First topic\t2:5020/6 00000006\t2:5020/1 00000001\tLate answer.",
]) + "\n"


def pack(options, pieces):
    out = bytes([options])
    for piece in pieces[:-1]:
        out += struct.pack("<I", len(piece)) + piece
    return out + pieces[-1]


def read(path):
    return pathlib.Path(path).read_bytes()


def made_area(build, kind, rows, where):
    path = os.path.join(where, kind + "area")
    subprocess.run([os.path.join(build, "shared", "zvarea"), "make", kind, path], input=rows.encode(),
                   check=True, capture_output=True)
    return path


def squish(build, tmp):
    seeds = {}
    for prefix in [FIXTURES / "squish-linked" / "echo", FIXTURES / "squish-upper" / "ECHO2"]:
        by_extension = {p.suffix.lower(): p for p in prefix.parent.iterdir() if p.stem == prefix.name}
        seeds[prefix.name] = pack(0, [read(by_extension[".sqd"]), read(by_extension[".sqi"])])
    small = made_area(build, "squish", SMALL_LIST, tmp)
    for options in (0, 2, 3, 4 | 8, 32 | 64 | 2):
        seeds["small-%02x" % options] = pack(options, [read(small + ".sqd"), read(small + ".sqi")])
    return seeds


def jam(build, tmp):
    seeds = {}
    folders = ["jam-unlinked", "jam-linked", "jam-example3/inplace", "jam-example3/made",
               "jam-example3/other-linker"]
    for folder in folders:
        base = FIXTURES / folder / "base"
        seeds[folder.replace("/", "-")] = pack(0, [read(str(base) + ext) for ext in
                                                   (".jhr", ".jdx", ".jdt")])
    small = made_area(build, "jam", SMALL_LIST, tmp)
    for options in (0, 2, 3, 4 | 8):
        seeds["small-%02x" % options] = pack(options, [read(small + ext) for ext in
                                                       (".jhr", ".jdx", ".jdt")])
    return seeds


def msg(build, tmp):
    seeds = {}
    def files_of(folder):
        named = {}
        for p in pathlib.Path(folder).iterdir():
            if p.suffix.lower() == ".msg" and p.stem.isdigit():
                named[int(p.stem)] = read(p)
        return [named[n] for n in sorted(named)]
    gaps = files_of(FIXTURES / "msg-gaps" / "area")
    small = files_of(made_area(build, "msg", SMALL_LIST, tmp))
    for name, files in (("gaps", gaps[:8]), ("small", small)):
        for netmail in (0, 0x80):
            options = netmail | (len(files) - 1) << 4
            seeds["%s-%02x" % (name, options)] = pack(options, files)
    return seeds


# The base that fuzz_zvdat.cpp links (thread_message), as a message list, so
# that the seeds' rings hold the keys and UIDs of that base.
def zvdat_list():
    rows = []
    for n in range(24):
        subject = ("Re: " if n >= 4 else "") + "Topic %d" % (n % 4)
        msgid = "2:5020/1 %08x" % (0x100 + n) if n % 7 != 6 else ""
        reply = "2:5020/1 %08x" % (0x100 + n - 4) if n >= 4 and n % 7 != 6 else ""
        to = "All" if n % 3 == 0 else "Reader"
        rows.append("Writer %d\t%s\t%s\t%s\t%s\tBody %d" % (n % 5, to, subject, msgid, reply, n))
    return "\n".join(rows) + "\n"


def zvdat(build, tmp):
    seeds = {"empty": bytes([0]), "short": bytes([0, 0x5A, 1, 0, 0])}
    for jam_bit, kind in ((0, "squish"), (0x80, "jam")):
        for mode_option, mode_flag in ((1, []), (2, ["-s"]), (3, ["-m"])):
            where = tempfile.mkdtemp(dir=tmp)
            area = made_area(build, kind, zvdat_list(), where)
            mark = "!" if kind == "jam" else "$"
            subprocess.run([os.path.join(build, "shared", "zarvik"), "-u", *mode_flag, mark + area],
                           check=True, capture_output=True, cwd=where)
            state = [p for p in pathlib.Path(where).iterdir() if p.suffix.lower() == ".zvk"][0]
            seeds["%s-mode%d" % (kind, mode_option)] = bytes([jam_bit | mode_option]) + read(state)
    return seeds


# The base that fuzz_zvindex.cpp links (thread_message there): its first 20
# messages, linked, leave the link index files the seeds hold.
def zvindex_list(count):
    rows = []
    for n in range(count):
        parent = n + 2 if n % 4 == 1 else n // 2
        kludged = n % 7 != 6
        msgid = "2:5020/1 %08x" % (0x100 + n) if kludged else ""
        reply = "2:5020/1 %08x" % (0x100 + parent) if kludged else ""
        rows.append("Writer %d\t\tTopic %d\t%s\t%s\tBody %d" % (n % 5, n % 3, msgid, reply, n))
    return "\n".join(rows) + "\n"


def zvindex(build, tmp):
    seeds = {"empty": bytes([0]), "garbage": bytes([0]) + b"ZVIX" + bytes(600)}
    for jam_bit, kind in ((0, "squish"), (0x80, "jam")):
        for mode_option, mode_flag in ((1, []), (3, ["-m"])):
            where = tempfile.mkdtemp(dir=tmp)
            area = made_area(build, kind, zvindex_list(20), where)
            mark = "!" if kind == "jam" else "$"
            subprocess.run([os.path.join(build, "shared", "zarvik"), "-u", *mode_flag, mark + area],
                           check=True, capture_output=True, cwd=where)
            index = [p for p in pathlib.Path(where).iterdir() if p.suffix.lower() == ".zvi"][0]
            seeds["%s-mode%d" % (kind, mode_option)] = bytes([jam_bit | mode_option]) + read(index)
    return seeds


SQUISH_CFG = b"""; Squish.CFG
EchoArea  FIDOTEST  /var/fido/squish/fidotest  -$  2:240/1 2:240/2   ; a Squish base
EchoArea  MSGECHO   C:\\Msg\\MsgEcho          2:240/1
LocalArea LOCAL     "/var/spool/fido/local area" -$m500
NetArea   NETMAIL   C:\\Msg\\Netmail\\
EchoArea  PASS      /var/fido/pass -0 -$
Origin    "Quillmoor BBS" % a comment
AreasBBS  /etc/fido/areas.bbs
"""

AREAS_BBS = b"""Quillmoor BBS ! Jo Sysop\r
$C:\\Squish\\FidoTest    FIDOTEST  2:240/1 2:240/2\r
#/var/spool/fido/misc  MISC\r
;$/var/spool/fido/old  OLD\r
 $#/x/y TAG extra words\r
\x1a after the end\r
"""


def config(build, tmp):
    return {"squish-cfg": SQUISH_CFG,
            "quotes": b'Keyword -flag:"quoted value" "an argument" /opt:x -y\n"open quote\n',
            "long": b"EchoArea " + b"x" * 1100 + b"\nEchoArea A B\n",
            "many": b"k " + b"a " * 130 + b"\nk " + b"-f " * 130 + b"\n"}


def zconfig(build, tmp):
    return {"both": pack(0, [SQUISH_CFG, AREAS_BBS]),
            "passthrough": pack(1, [SQUISH_CFG, AREAS_BBS]),
            "errors": pack(0, [b"EchoArea ONLY\nAreasBBS\nNetArea \"x\n", b"one\n"])}


def husky(build, tmp):
    main = read(FIXTURES / "fidoconfig" / "config").replace(b"areas.inc", b"include.cfg")
    included = read(FIXTURES / "fidoconfig" / "areas.inc")
    conditional = b"""set a=x
ifdef a
  EchoArea ON /var/fido/on -b Jam
elseif [a]==y
  EchoArea OFF /var/fido/off
else
  EchoArea NO /var/fido/no -b Msg
endif
if [OS]!=UNIX
  EchoArea DOS c:\\dos
endif
commentChar ;
EchoAreaDefaults -b Msg passthrough
AreaGroup G FOO.*
AreaGroupDefaults G -b Jam
EchoArea FOO.BAR /var/fido/foobar \\
  -d "a description"
EchoArea PASSED passthrough
set cmd=`echo hi`
EchoArea [cmd] /x/y
include [configdir]include.cfg
"""
    return {"fixture": pack(0, [main, included]),
            "fixture-pass": pack(1, [main, included]),
            "conditional": pack(0, [conditional, b"ImportLog /var/log/import.log\n"])}


def taglist(build, tmp):
    return {"tags": bytes([0]) + b"FIDOTEST\r\necho\nTAG WITH BLANKS\nnothing\n",
            "exclude": bytes([3]) + b"net.mail\nA \n1234567890123456789012345678901\n",
            "kill": bytes([4]) + b"a\x1afidotest\n",
            "long": bytes([1]) + b"x" * 100 + b"\n"}


MAKERS = {"squish": squish, "msg": msg, "jam": jam, "zvdat": zvdat, "zvindex": zvindex,
          "config": config,
          "zconfig": zconfig, "husky": husky, "taglist": taglist}


def main():
    build, out, targets = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3:] or list(MAKERS)
    with tempfile.TemporaryDirectory() as tmp:
        for target in targets:
            folder = pathlib.Path(out) / target
            folder.mkdir(parents=True, exist_ok=True)
            for name, data in MAKERS[target](build, tempfile.mkdtemp(dir=tmp)).items():
                (folder / ("seed-" + name)).write_bytes(data)
            print(target, len(list(folder.iterdir())), "files in", folder)


if __name__ == "__main__":
    main()
