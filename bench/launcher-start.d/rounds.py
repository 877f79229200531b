#!/usr/bin/env python3
"""Times starts of a Swing launcher in a chroot, from exec to its first paint.

    rounds.py ROOT RUNS NAME=COMMAND [NAME=COMMAND...]

Each COMMAND (split like a shell would, run in the chroot ROOT with a
minimal environment and DISPLAY passed on) must start, directly or through
a child it leaves behind, a launcher that writes the wall-clock time of its
first paint in nanoseconds to $BENCH_PAINTED. The variants run alternately,
RUNS rounds each; a round ends when every process it started has ended
(this process adopts orphans, so a launcher whose starter exited first is
waited for too). Prints each variant's median in seconds and, for every
variant after the first, its median ratio to the first's, the last variant's
ratio last as "ratio X.XX".
"""
import ctypes
import os
import shlex
import signal
import statistics
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
ROUND_SECONDS = 120


def main():
    root, runs = sys.argv[1], int(sys.argv[2])
    variants = []
    for entry in sys.argv[3:]:
        name, _, command = entry.partition("=")
        variants.append((name, shlex.split(command)))
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("cannot adopt orphaned launchers: errno %d" % ctypes.get_errno())
    painted_inside = "/tmp/painted"
    painted = root + painted_inside
    env = ["PATH=/usr/bin:/bin", "HOME=/home/player", "LANG=C.UTF-8",
           "DISPLAY=" + os.environ["DISPLAY"], "BENCH_PAINTED=" + painted_inside]
    times = {name: [] for name, _ in variants}
    quiet = {name: True for name, _ in variants}

    def on_alarm(*_):
        raise TimeoutError("a round took longer than %d s" % ROUND_SECONDS)

    signal.signal(signal.SIGALRM, on_alarm)
    for _ in range(runs):
        for name, command in variants:
            if os.path.exists(painted):
                os.unlink(painted)
            signal.alarm(ROUND_SECONDS)
            start = time.time_ns()
            subprocess.Popen(["chroot", root, "/usr/bin/env", "-i", *env, *command],
                             stdout=open(root + "/tmp/stdout", "wb"),
                             stderr=open(root + "/tmp/stderr", "wb"))
            while True:
                try:
                    os.waitpid(-1, 0)
                except ChildProcessError:
                    break
            signal.alarm(0)
            with open(painted) as f:
                times[name].append((int(f.read()) - start) / 1e9)
            for stream in ("stdout", "stderr"):
                if os.path.getsize(root + "/tmp/" + stream) != 0:
                    quiet[name] = False
    base = statistics.median(times[variants[0][0]])
    for name, _ in variants:
        m = statistics.median(times[name])
        said = "" if quiet[name] else "  (printed something)"
        print("%-28s median %.3f s  min %.3f s  max %.3f s%s" % (name, m, min(times[name]), max(times[name]), said))
    for name, _ in variants[1:]:
        print("%s against %s: %.2f" % (name, variants[0][0], statistics.median(times[name]) / base))
    print("ratio %.2f" % (statistics.median(times[variants[-1][0]]) / base))


if __name__ == "__main__":
    main()
