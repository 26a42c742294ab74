"""The rows of a hub: many areas in one folder, and long tag lists.

Used by bench.py. Each area of a kind is a copy of one area made by the area
tool (their contents do not matter here, only their number); the husky
configuration names them all. Rows, each beside its floor:

  floor    cat of every base file of the folder (warm page cache)
  o-floor  open_floor: per area, open the base file, read its header, take
           the lock, read the link state file: the least a run with nothing
           new can do
  w-floor  hub_floor: per area, read every base file whole, write the main
           file back whole, make the two link state files as large as the
           linker makes them; then one syncfs: the least a durable first run
           can do (timed against the cat floor)
  first    the first run over all areas (-l), the folder made afresh and put
           on disk before every run
  no-op    a run over all areas with nothing new (-l)
  +new -l  NEW_AREAS areas with NEW_EACH new messages each, all areas run
  +new -i  the same, the areas with new mail named by the import log (-i)

Then each run once more under strace -c: the system calls it made, and how
many of them read a folder listing (getdents64).

The tag-list row: a configuration of TAG_AREAS areas (their bases need not
exist) and a tag list naming every one, given to -f and to -x, so that the
run selects every area and deselects it again and links none: the time of
two tag lists against the time of reading the configuration alone.
"""

import os
import re
import shutil
import subprocess

KIND_FILES = {"squish": (".sqd", ".sqi"), "jam": (".jhr", ".jdx", ".jdt")}
HEADER_BYTES = {"squish": 256, "jam": 1024}
STATE_FILES = (".zvk", ".zvi")


def area_name(number):
    return "e%04d" % number


def copy_files(source_prefix, target_prefix, extensions):
    for ext in extensions:
        if os.path.exists(source_prefix + ext):
            shutil.copyfile(source_prefix + ext, target_prefix + ext)
        elif os.path.exists(target_prefix + ext):
            os.remove(target_prefix + ext)


def strace_counts(command, work, prepare, out_path):
    """(all system calls, getdents64 calls) of one run of command."""
    if not shutil.which("strace"):
        return None
    prepare()
    subprocess.run(["strace", "-f", "-c", "-o", out_path] + command, cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    total = listings = 0
    for line in open(out_path):
        fields = line.split()
        if fields and fields[-1] == "total":
            total = int(fields[3])
        elif fields and fields[-1] == "getdents64":
            listings = int(fields[3])
    return total, listings


def many_areas(bench, kind, count, size, new_areas, new_each, messages, sync):
    title = "Sq" if kind == "squish" else "JAM"
    label = "%s %d areas" % (title, count)
    work = bench.work
    folder = os.path.join(work, "many-" + kind)
    made = os.path.join(work, "many-" + kind + "-made")
    more = os.path.join(work, "many-" + kind + "-more")
    template = os.path.join(work, "many-" + kind + "-template")
    for path in (folder, made, more, template):
        bench.set_aside(path)
        os.makedirs(path)
    print("making %s" % label, flush=True)
    old_list = os.path.join(template, "old.tsv")
    new_list = os.path.join(template, "new.tsv")
    with open(old_list, "w", encoding="latin-1") as out:
        out.writelines(messages[:size])
    with open(new_list, "w", encoding="latin-1") as out:
        out.writelines(messages[size:size + new_each])
    bench.zvarea_run("make", kind, os.path.join(template, "t"), old_list)
    files = KIND_FILES[kind]
    for number in range(1, count + 1):
        copy_files(os.path.join(template, "t"), os.path.join(made, area_name(number)), files)

    config = os.path.join(work, "many-" + kind + ".config")
    import_log = os.path.join(work, "many-" + kind + ".import")
    with open(config, "w") as out:
        out.write("ImportLog %s\n" % import_log)
        for number in range(1, count + 1):
            out.write("EchoArea E%04d %s -b %s\n" % (number, os.path.join(folder, area_name(number)),
                                                     "Squish" if kind == "squish" else "Jam"))
    with open(import_log, "w") as out:
        for number in range(1, new_areas + 1):
            out.write("E%04d\n" % number)

    def restore_all():
        bench.set_aside(folder)
        shutil.copytree(made, folder)
        sync()

    restore_all()
    cat_floor = bench.floor(label, ["sh", "-c", "cat %s > /dev/null" % " ".join(
        os.path.join(folder, "*" + ext) for ext in files)])
    run_all = [bench.zarvik, "-F" + config, "-l"]
    run_import = [bench.zarvik, "-F" + config, "-i"]
    counts = []
    # The w-floor makes link state files as large as a first run makes them.
    bench.timed_run(run_all, label + "-sizes")
    state_bytes, index_bytes = (os.path.getsize(os.path.join(folder, area_name(1) + ext))
                                for ext in STATE_FILES)
    write_list = os.path.join(work, "many-" + kind + ".write")
    with open(write_list, "w") as out:
        for number in range(1, count + 1):
            prefix = os.path.join(folder, area_name(number))
            out.write("\t".join([prefix + files[0], prefix + STATE_FILES[0]] +
                                [prefix + ext for ext in files[1:]]) + "\n")
    bench.measure(label, "w-floor", 0,
                  [bench.hub_floor, str(state_bytes), str(index_bytes), write_list],
                  cat_floor, restore_all)
    bench.measure(label, "first", count * size, run_all, cat_floor, restore_all)
    counts.append(("first", strace_counts(run_all, work, restore_all,
                                          bench.log(label + "-first-strace"))))

    # The folder after a first link: the open floor, then the runs.
    restore_all()
    bench.timed_run(run_all, label + "-setup")
    floor_list = os.path.join(work, "many-" + kind + ".floor")
    with open(floor_list, "w") as out:
        for number in range(1, count + 1):
            prefix = os.path.join(folder, area_name(number))
            out.write("%s%s\t%s.zvk\n" % (prefix, files[0], prefix))
    open_floor = bench.floor(label, [bench.open_floor, str(HEADER_BYTES[kind]), floor_list],
                             run="o-floor")
    bench.measure(label, "no-op", 0, run_all, open_floor, lambda: None)
    counts.append(("no-op", strace_counts(run_all, work, lambda: None,
                                          bench.log(label + "-noop-strace"))))

    # New mail in the first new_areas areas, restored before every run.
    for number in range(1, new_areas + 1):
        name = area_name(number)
        copy_files(os.path.join(folder, name), os.path.join(more, name), files + STATE_FILES)
        bench.zvarea_run("add", kind, os.path.join(more, name), new_list)
    sync()

    def restore_more():
        for number in range(1, new_areas + 1):
            name = area_name(number)
            copy_files(os.path.join(more, name), os.path.join(folder, name), files + STATE_FILES)
        sync()
    new = new_areas * new_each
    for option, command in (("-l", run_all), ("-i", run_import)):
        run = "+%d %s" % (new, option)
        bench.measure(label, run, new, command, open_floor, restore_more)
        counts.append((run, strace_counts(command, work, restore_more,
                                          bench.log(label + "-" + option + "-strace"))))
    bench.strace_rows.extend((label, run, count, c) for run, c in counts if c)


def tag_lists(bench, count):
    label = "tags %dk" % (count // 1000)
    work = bench.work
    config = os.path.join(work, "tags.config")
    tags = os.path.join(work, "tags.lst")
    with open(config, "w") as out:
        for number in range(1, count + 1):
            out.write("EchoArea T%06d %s/none/t%06d -b Squish\n" % (number, work, number))
    with open(tags, "w") as out:
        # Listed in another case and order than defined.
        for number in range(count, 0, -1):
            out.write("t%06d\n" % number)
    print("timing %s" % label, flush=True)
    floor = bench.floor(label, [bench.zarvik, "-F" + config], run="config")
    bench.measure(label, "-f -x", count, [bench.zarvik, "-F" + config, "-f" + tags, "-x" + tags],
                  floor, lambda: None)
