#!/usr/bin/env python3
"""Runs one command and prints its wall-clock and CPU seconds.

    timed.py LOG COMMAND [ARGUMENTS...]

The command's standard output and error go to LOG. Prints "WALL CPU" (seconds,
CPU = user + system of the command and its children) and exits with the
command's exit code. Only the command itself is inside the measured span.
"""

import os
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 3:
        sys.stderr.write("usage: timed.py LOG COMMAND [ARGUMENTS...]\n")
        return 2
    with open(sys.argv[1], "wb") as log:
        start = time.perf_counter()
        process = subprocess.Popen(sys.argv[2:], stdout=log, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    print("%.4f %.4f" % (wall, usage.ru_utime + usage.ru_stime))
    return process.returncode


if __name__ == "__main__":
    sys.exit(main())
