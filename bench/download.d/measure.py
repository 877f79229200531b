#!/usr/bin/env python3
"""Times our download against `curl -o` of the same address, alternately.

measure.py URL CA BODY OUT_DIR DRIVER RUNS

Prints one line per round, the medians, and last `ratio X.XX`: the median
over rounds of (our time / curl's time).
"""

import filecmp
import hashlib
import os
import statistics
import subprocess
import sys
import time


def timed(argv, out):
    if os.path.exists(out):
        os.remove(out)
    start = time.perf_counter()
    subprocess.run(argv, check=True)
    return time.perf_counter() - start


def main(url, ca, body, out_dir, driver, runs):
    runs = int(runs)
    size = str(os.path.getsize(body))
    with open(body, "rb") as f:
        sha1 = hashlib.file_digest(f, "sha1").hexdigest()
    ours_out = os.path.join(out_dir, "ours.bin")
    curl_out = os.path.join(out_dir, "curl.bin")
    commands = {
        "ours": [driver, url, ours_out, ca, size],
        "ours+sha1": [driver, url, ours_out, ca, size, sha1],
        "curl": ["curl", "-sS", "--fail", "--cacert", ca, "-o", curl_out, url],
    }
    outputs = {"ours": ours_out, "ours+sha1": ours_out, "curl": curl_out}

    # One untimed round warms the page cache and the server.
    for name, argv in commands.items():
        timed(argv, outputs[name])
        if not filecmp.cmp(outputs[name], body, shallow=False):
            sys.exit(f"{name} did not download the body intact")

    times = {name: [] for name in commands}
    order = list(commands)
    for i in range(runs):
        # Alternate who goes first, so drift in the machine's load is shared.
        for name in (order if i % 2 == 0 else reversed(order)):
            times[name].append(timed(commands[name], outputs[name]))
        print(f"round {i + 1}: " + "  ".join(f"{n} {times[n][-1] * 1000:.0f} ms" for n in order), flush=True)

    ratio = statistics.median(o / c for o, c in zip(times["ours"], times["curl"]))
    ratio_sha1 = statistics.median(o / c for o, c in zip(times["ours+sha1"], times["curl"]))
    for name in order:
        print(f"median {name}: {statistics.median(times[name]) * 1000:.0f} ms")
    print(f"with SHA-1 check (not the goal figure): ratio {ratio_sha1:.2f}")
    print(f"ratio {ratio:.2f}")


if __name__ == "__main__":
    main(*sys.argv[1:])
