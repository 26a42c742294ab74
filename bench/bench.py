#!/usr/bin/env python3
"""The linker benchmark; bench/run.sh BUILD_DIR runs it.

    bench.py MEASURE MSG_FLOOR OPEN_FLOOR ZARVIK ZVAREA WORK_DIR

Makes Squish areas of several sizes and a *.MSG area from one generated
message list, and times for each, as whole processes:
  floor    reading the area once (cat of the .sqd; tar of the *.MSG folder)
  w-floor  *.MSG only: reading every file and writing its header back, synced
  first    the first link of the whole area, made afresh and put on disk
           before every run
  +new     a run after new mail was appended (only the new messages and the
           last one of the previous run are read)
  no-op    a run with nothing new
and, for the first link of each Squish and JAM base, the longest time the
linker held the area's lock at a stretch and how often it took the lock, as
strace sees its fcntl lock and unlock calls (when strace is installed).
Then the rows of a hub (many_areas.py): AREAS areas in one folder, Squish
and JAM, with nothing new, with new mail in some of them, and their first
run; and a tag list of TAGS tags given to -f and -x.
Each figure is the median of RUNS runs (wall seconds, CPU seconds, peak
memory of the process, bytes the process read); the table also gives the
time as a multiple of the floor. Finally the links of the middle Squish area and of the *.MSG area are
checked (check_links.py).

Environment: ZV_BENCH_SIZES (Squish sizes, default "20000 200000 1000000"),
ZV_BENCH_JAM_SIZES (JAM sizes, default "200000 1000000"; "0" for none),
ZV_BENCH_MSG (default 20000), ZV_BENCH_NEW (default 1000), ZV_BENCH_RUNS
(default 5), ZV_BENCH_AREAS (default 2000), ZV_BENCH_AREA_MSGS (default 300),
ZV_BENCH_NEW_AREAS (default 100), ZV_BENCH_NEW_EACH (default 50),
ZV_BENCH_TAGS (default 100000), ZV_BENCH_ONLY (default "squish jam msg many
tags": the parts to run).
"""

import os
import shutil
import statistics
import subprocess
import sys

import many_areas

BENCH = os.path.dirname(os.path.abspath(__file__))


def env_numbers(name, default):
    return [int(n) for n in os.environ.get(name, default).split()]


SIZES = env_numbers("ZV_BENCH_SIZES", "20000 200000 1000000")
JAM_SIZES = env_numbers("ZV_BENCH_JAM_SIZES", "200000 1000000")
MSG_SIZE = env_numbers("ZV_BENCH_MSG", "20000")[0]
NEW = env_numbers("ZV_BENCH_NEW", "1000")[0]
RUNS = env_numbers("ZV_BENCH_RUNS", "5")[0]
AREAS = env_numbers("ZV_BENCH_AREAS", "2000")[0]
AREA_MSGS = env_numbers("ZV_BENCH_AREA_MSGS", "300")[0]
NEW_AREAS = env_numbers("ZV_BENCH_NEW_AREAS", "100")[0]
NEW_EACH = env_numbers("ZV_BENCH_NEW_EACH", "50")[0]
TAGS = env_numbers("ZV_BENCH_TAGS", "100000")[0]
PARTS = os.environ.get("ZV_BENCH_ONLY", "squish jam msg many tags").split()


MEASURE = None  # the measure program, built by run.sh
MSG_FLOOR = None  # the msg_floor program, built by run.sh


def timed(command, log_path):
    """Runs command; returns (wall seconds, cpu seconds, peak KiB, bytes read)."""
    done = subprocess.run([MEASURE, log_path] + command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("failed: %s (see %s)" % (" ".join(command), log_path))
    wall, cpu, peak, read = done.stdout.split()
    return float(wall), float(cpu), int(peak), int(read)


def lock_holds(trace_path):
    """(longest hold in seconds, number of holds) from `strace -ttt -e trace=fcntl`."""
    taken = {}
    longest, holds = 0.0, 0
    with open(trace_path) as trace:
        for line in trace:
            fields = line.split(None, 2)
            if len(fields) < 3 or not fields[2].startswith("fcntl(") or "F_SETLK" not in line:
                continue
            # The area lock is byte 0 of the base's file, nothing else.
            if not line.rstrip().endswith("= 0") or "l_start=0, l_len=1}" not in line:
                continue
            pid, when = fields[0], float(fields[1])
            fd = fields[2][len("fcntl("):].split(",")[0]
            if "F_WRLCK" in line:
                taken[(pid, fd)] = when
            elif "F_UNLCK" in line and (pid, fd) in taken:
                longest = max(longest, when - taken.pop((pid, fd)))
                holds += 1
    return longest, holds


def strace_command():
    """strace with a filter in the kernel, so that the calls not traced cost nothing."""
    if not shutil.which("strace"):
        return None
    for extra in (["--seccomp-bpf"], []):
        command = ["strace", "-f", "-ttt", "-e", "trace=fcntl"] + extra
        probe = subprocess.run(command + ["-o", "/dev/null", "true"], capture_output=True)
        if probe.returncode == 0:
            return command
    return None


def sync():
    subprocess.run(["sync"], check=True)


def median_of(prepare, command, log_path):
    """prepare() before every run (not timed), then the median of each figure."""
    figures = []
    for _ in range(RUNS):
        prepare()
        figures.append(timed(command, log_path))
    return tuple(statistics.median(f[i] for f in figures) for i in range(4))


def set_aside(path):
    """Moves a folder out of the way, into set-aside/ beside it, instead of
    deleting it; main() deletes them once every row has run. For minutes
    after thousands of files were deleted (until ext4 has written the inode
    table blocks back and about a minute more), ext4 passes over their
    inodes each time it makes a file: a run that makes two link state files
    an area, as a hub's first run does, would then take about 1.5 times as
    long, and its w-floor with it. A node's real runs follow no such
    deletion."""
    if not os.path.lexists(path):
        return
    aside = os.path.join(os.path.dirname(path), "set-aside")
    os.makedirs(aside, exist_ok=True)
    os.rename(path, os.path.join(aside, "%s-%d" % (os.path.basename(path), len(os.listdir(aside)))))


def copy_area(source, target):
    """Copies a Squish base (prefix) or a *.MSG folder, with its link state."""
    if os.path.isdir(source):
        set_aside(target)
        os.makedirs(target)
        # The files in the order they were made (by inode number), as zvarea
        # and a tosser make them, one number after the other: copied in the
        # order of the folder's listing (hashed names), their copies would
        # lie on disk in that order instead, which favours whatever reads
        # them in listing order and costs whatever goes by message number.
        for entry in sorted(os.scandir(source), key=lambda e: e.inode()):
            if entry.is_dir(follow_symlinks=False):
                shutil.copytree(entry.path, os.path.join(target, entry.name))
            else:
                shutil.copy2(entry.path, os.path.join(target, entry.name))
        shutil.copystat(source, target)
        return
    for ext in (".sqd", ".sqi", ".jhr", ".jdx", ".jdt", ".zvk", ".ZVK", ".zvi", ".ZVI"):
        if os.path.exists(source + ext):
            shutil.copyfile(source + ext, target + ext)
        elif os.path.exists(target + ext):
            os.remove(target + ext)


class Bench:
    def __init__(self, zarvik, zvarea, open_floor, work):
        self.zarvik = zarvik
        self.zvarea = zvarea
        self.open_floor = open_floor
        # Built beside open_floor by run.sh.
        self.hub_floor = os.path.join(os.path.dirname(open_floor), "hub_floor")
        self.work = work
        self.rows = []
        self.index_sizes = []
        self.holds = []
        self.strace = strace_command()
        self.strace_rows = []
        self.msg_calls = []
        self.nightly_calls = []
        os.makedirs(os.path.join(work, "logs"), exist_ok=True)

    def log(self, name):
        return os.path.join(self.work, "logs", name + ".log")

    def zvarea_run(self, verb, kind, area, list_path):
        with open(list_path, "rb") as source:
            subprocess.run([self.zvarea, verb, kind, area], stdin=source, check=True,
                           cwd=self.work)

    def measure(self, label, run, new, command, floor, prepare):
        wall, cpu, peak, read = median_of(prepare, command, self.log(label + "-" + run))
        self.rows.append((label, run, new, wall, cpu, peak, wall / floor if floor else 0.0, read))

    def lock_hold(self, label, command, prepare):
        """Median over the runs of the longest lock hold of each run."""
        if not self.strace:
            return
        figures = []
        for i in range(RUNS):
            prepare()
            trace = self.log("%s-locks-%d" % (label, i))
            subprocess.run(self.strace + ["-o", trace] + command, cwd=self.work, check=True,
                           stdout=subprocess.DEVNULL)
            figures.append(lock_holds(trace))
        self.holds.append((label, statistics.median(f[0] for f in figures),
                           statistics.median(f[1] for f in figures)))

    def floor(self, label, command, run="floor"):
        # Warm: the first read puts the files in the page cache.
        subprocess.run(command, check=True, cwd=self.work, stdout=subprocess.DEVNULL)
        wall, cpu, _, _ = median_of(lambda: None, command, self.log(label + "-" + run))
        self.rows.append((label, run, 0, wall, cpu, 0, 1.0, -1))
        return wall

    def set_aside(self, path):
        set_aside(path)

    def timed_run(self, command, log_name):
        return timed(command, self.log(log_name))

    def base(self, kind, size, messages):
        """A Squish base or a JAM base: a path prefix with files beside it."""
        title = "Squish" if kind == "squish" else "JAM"
        label = "%s %dk" % (title, size // 1000) if size < 1000000 else "%s %gM" % (title, size / 1e6)
        name = "%s%d" % ("SQ" if kind == "squish" else "JAM", size)
        files = (".sqd",) if kind == "squish" else (".jhr", ".jdx")
        path = lambda n: os.path.join(self.work, n)
        old, new = path(name + "-old.tsv"), path(name + "-new.tsv")
        write_lines(old, messages[:size])
        write_lines(new, messages[size:size + NEW])
        print("making %s" % label, flush=True)
        self.zvarea_run("make", kind, name + "-made", old)
        sync()
        floor = self.floor(label, ["sh", "-c", "cat %s > /dev/null"
                                   % " ".join(name + "-made" + f for f in files)])
        command = [self.zarvik, "-u", ("$" if kind == "squish" else "!") + name]

        def fresh():
            copy_area(path(name + "-made"), path(name))
            sync()
        self.measure(label, "first", size, command, floor, fresh)
        self.lock_hold(label, command, fresh)

        # The linked area plus new mail, restored before every run.
        copy_area(path(name + "-made"), path(name))
        timed(command, self.log(label + "-setup"))
        self.zvarea_run("add", kind, name, new)
        copy_area(path(name), path(name + "-more"))
        sync()

        def more():
            copy_area(path(name + "-more"), path(name))
            sync()
        self.measure(label, "+%d" % NEW, NEW, command, floor, more)
        self.measure(label, "no-op", 0, command, floor, lambda: None)
        # The nightly runs once more each under strace -c (the no-op one on
        # the area as the +NEW run left it, as the rows above).
        for run, prepare in (("+%d" % NEW, more), ("no-op", lambda: None)):
            counts = many_areas.strace_counts(command, self.work, prepare,
                                              self.log(label + "-" + run + "-strace"))
            if counts:
                self.nightly_calls.append((label, run, counts[0]))
        self.index_sizes.append((label, index_size(path(name))))

        # The packer kept the newest 90% and renumbered them; the link state
        # files still name the old UIDs, so the run links the area afresh.
        keep = (size + NEW) * 9 // 10
        copy_area(path(name), path(name + "-packed"))
        all_messages = path(name + "-all.tsv")
        write_lines(all_messages, messages[:size + NEW])
        with open(all_messages, "rb") as feed:
            subprocess.run([self.zvarea, "pack", kind, name + "-packed", str(keep)], cwd=self.work,
                           check=True, stdin=feed, stdout=subprocess.DEVNULL)

        def packed():
            copy_area(path(name + "-packed"), path(name))
            sync()
        self.measure(label, "renum", keep, command, floor, packed)
        # The link check reads the area as the +NEW run left it, not packed.
        more()
        timed(command, self.log(label + "-check"))
        return name

    def msg(self, size, messages):
        label = "*.MSG %dk" % (size // 1000)
        path = lambda n: os.path.join(self.work, n)
        old, new = path("msg-old.tsv"), path("msg-new.tsv")
        write_lines(old, messages[:size])
        write_lines(new, messages[size:size + NEW])
        print("making %s" % label, flush=True)
        self.zvarea_run("make", "msg", "msg-made", old)
        sync()
        floor = self.floor(label, ["sh", "-c", "tar cf - msg-made | cat > /dev/null"])
        command = [self.zarvik, "-u", "*msg"]

        def fresh():
            copy_area(path("msg-made"), path("msg"))
            sync()
        # What a first link cannot do without: every file read, its header
        # written, the writes put on disk.
        self.measure(label, "w-floor", 0, [MSG_FLOOR, "msg"], floor, fresh)
        self.measure(label, "first", size, command, floor, fresh)
        # The system calls of both, once each under strace -c, per message.
        for run, counted in (("w-floor", [MSG_FLOOR, "msg"]), ("first", command)):
            counts = many_areas.strace_counts(counted, self.work, fresh,
                                              self.log(label + "-" + run + "-strace"))
            if counts:
                self.msg_calls.append((label, run, size, counts[0]))
        copy_area(path("msg-made"), path("msg"))
        timed(command, self.log(label + "-setup"))
        self.zvarea_run("add", "msg", "msg", new)
        copy_area(path("msg"), path("msg-more"))
        sync()

        def more():
            copy_area(path("msg-more"), path("msg"))
            sync()
        self.measure(label, "+%d" % NEW, NEW, command, floor, more)
        self.measure(label, "no-op", 0, command, floor, lambda: None)

    def report(self):
        print()
        print("Median of %d runs each; every first run starts from the freshly made area, put on"
              % RUNS)
        print("disk before the run; floor = reading the area's files once (warm page cache);")
        print("w-floor = every *.MSG file read and its reply fields written back as they were,")
        print("then synced: the least a durable first link of the folder can cost.")
        print()
        print("x floor: against the row marked floor above it; the rows of many areas after")
        print("o-floor against o-floor, the tag lists against reading the configuration alone.")
        print()
        print("%-15s %-8s %8s %9s %9s %9s %8s %10s %10s"
              % ("area", "run", "messages", "wall s", "cpu s", "peak MiB", "x floor", "us/message",
                 "read KiB"))
        for label, run, new, wall, cpu, peak, ratio, read in self.rows:
            per = "%.2f" % (wall / new * 1e6) if new else ""
            print("%-15s %-8s %8d %9.4f %9.4f %9s %8.2f %10s %10s"
                  % (label, run, new, wall, cpu, "%.1f" % (peak / 1024) if peak else "",
                     ratio, per, "%.0f" % (read / 1024) if read >= 0 else ""))
        if self.msg_calls:
            print()
            print("System calls of the *.MSG first link and its w-floor (strace -c -f):")
            for label, run, messages, calls in self.msg_calls:
                print("  %-15s %-8s %9d calls %7.2f per message"
                      % (label, run, calls, calls / messages))
        if self.nightly_calls:
            print()
            print("System calls of the nightly runs of one base (strace -c):")
            for label, run, calls in self.nightly_calls:
                print("  %-15s %-8s %9d calls" % (label, run, calls))
        if self.strace_rows:
            print()
            print("System calls of one run (strace -c), of them folder listings (getdents64):")
            for label, run, areas, (calls, listings) in self.strace_rows:
                print("  %-15s %-8s %9d calls %7.1f per area %7d getdents64"
                      % (label, run, calls, calls / areas, listings))
        print()
        if self.index_sizes:
            print("Link index file after the +%d run:" % NEW)
        for label, size in self.index_sizes:
            print("  %-12s %10d bytes" % (label, size))
        print()
        if self.holds:
            print("Area lock during the first link (strace timestamps of the fcntl calls):")
            print("  %-12s %16s %14s" % ("area", "longest hold s", "times taken"))
            for label, longest, holds in self.holds:
                print("  %-12s %16.3f %14g" % (label, longest, holds))
        elif not shutil.which("strace"):
            print("Area lock during the first link: not measured (strace is not installed).")
        print("Load average at the end: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


def index_size(prefix):
    for ext in (".zvi", ".ZVI"):
        if os.path.exists(prefix + ext):
            return os.path.getsize(prefix + ext)
    return 0


def write_lines(path, lines):
    with open(path, "w", encoding="latin-1") as out:
        out.writelines(lines)


def check_links(bench, list_lines, area, runs, reply_slots, label, extra=()):
    path = os.path.join(bench.work, area + "-check.tsv")
    write_lines(path, list_lines)
    dump = subprocess.run([bench.zvarea, "dump", area], cwd=bench.work, check=True,
                          capture_output=True).stdout
    dump_path = os.path.join(bench.work, area + ".dump")
    with open(dump_path, "wb") as out:
        out.write(dump)
    print("%s:" % label, flush=True)
    return subprocess.run([sys.executable, os.path.join(BENCH, "check_links.py"), path, dump_path,
                           "--runs", str(runs), "--reply-slots", str(reply_slots)] + list(extra)
                          ).returncode


def main():
    global MEASURE, MSG_FLOOR
    if len(sys.argv) != 7:
        sys.exit("usage: bench.py MEASURE MSG_FLOOR OPEN_FLOOR ZARVIK ZVAREA WORK_DIR")
    MEASURE, MSG_FLOOR, open_floor, zarvik, zvarea, work = (os.path.abspath(a)
                                                            for a in sys.argv[1:])
    largest = max(SIZES + JAM_SIZES + [MSG_SIZE, AREA_MSGS + NEW_EACH]) + NEW
    print("generating %d messages" % largest, flush=True)
    listing = subprocess.run([sys.executable, os.path.join(BENCH, "gen_area.py"), str(largest),
                              "--seed", "1"], check=True, capture_output=True).stdout
    messages = listing.decode("latin-1").splitlines(keepends=True)
    os.environ.pop("ZARVIK", None)
    os.chdir(work)
    bench = Bench(zarvik, zvarea, open_floor, work)
    squish_areas = []
    if "squish" in PARTS:
        squish_areas = [(size, bench.base("squish", size, messages)) for size in SIZES]
    jam_sizes = [size for size in JAM_SIZES if size > 0] if "jam" in PARTS else []
    for size in jam_sizes:
        bench.base("jam", size, messages)
    if "msg" in PARTS:
        bench.msg(MSG_SIZE, messages)
    if "many" in PARTS:
        for kind in ("squish", "jam"):
            many_areas.many_areas(bench, kind, AREAS, AREA_MSGS, NEW_AREAS, NEW_EACH, messages,
                                  sync)
    if "tags" in PARTS:
        many_areas.tag_lists(bench, TAGS)
    bench.report()
    shutil.rmtree(os.path.join(work, "set-aside"), ignore_errors=True)

    print()
    print("Link check (MSGID links within the key ring's reach, confirmed on the text):")
    status = 0
    if squish_areas:
        size, area = squish_areas[len(squish_areas) // 2]
        status |= check_links(bench, messages[:size + NEW], area, size, 9, "Squish %d" % size)
    if "msg" in PARTS:
        status |= check_links(bench, messages[:MSG_SIZE + NEW], "msg", MSG_SIZE, 1,
                              "*.MSG %d" % MSG_SIZE)
    if jam_sizes:
        jam_size = jam_sizes[len(jam_sizes) // 2]
        status |= check_links(bench, messages[:jam_size + NEW], "JAM%d" % jam_size, jam_size, 0,
                              "JAM %d" % jam_size, ["--jam"])
    print("\nLogs and areas are in %s" % work)
    return 1 if status else 0


if __name__ == "__main__":
    sys.exit(main())
