#!/usr/bin/env python3
"""Times our download, checksum included, against `curl -o` of the same
address, and against `curl -o` followed by `sha1sum`, alternately. Ours runs
twice: as a bare process it pays for asking the desktop for a proxy (loading
GIO's proxy resolvers), which the program pays once, before its download;
the second run is told a proxy for everything but loopback, so it asks no
desktop and connects directly, and shows what the download itself costs.

measure.py URL CA BODY OUT_DIR DRIVER RUNS

Prints one line per round, the medians, the ratio against curl and sha1sum,
and last `ratio X.XX`: the median over rounds of (our time / curl's time).
"""

import filecmp
import hashlib
import os
import statistics
import subprocess
import sys
import time


NO_DESKTOP_PROXY = dict(os.environ, https_proxy="http://127.0.0.1:9", no_proxy="127.0.0.1")


def timed(argv, out, env=None):
    if os.path.exists(out):
        os.remove(out)
    start = time.perf_counter()
    subprocess.run(argv, check=True, env=env)
    return time.perf_counter() - start


def main(url, ca, body, out_dir, driver, runs):
    runs = int(runs)
    size = str(os.path.getsize(body))
    with open(body, "rb") as f:
        sha1 = hashlib.file_digest(f, "sha1").hexdigest()
    ours_out = os.path.join(out_dir, "ours.bin")
    curl_out = os.path.join(out_dir, "curl.bin")
    curl = ["curl", "-sS", "--fail", "--cacert", ca, "-o", curl_out, url]
    commands = {
        # The driver fails when the digest does not match.
        "ours": [driver, url, ours_out, ca, size, sha1],
        "ours-no-desktop": [driver, url, ours_out, ca, size, sha1],
        "curl": curl,
        "curl+sha1sum": ["sh", "-c", '"$@" && sha1sum "$0" >/dev/null', curl_out, *curl],
    }
    outputs = {"ours": ours_out, "ours-no-desktop": ours_out, "curl": curl_out, "curl+sha1sum": curl_out}
    envs = {"ours-no-desktop": NO_DESKTOP_PROXY}

    # One untimed round warms the page cache and the server.
    for name, argv in commands.items():
        timed(argv, outputs[name], envs.get(name))
        if not filecmp.cmp(outputs[name], body, shallow=False):
            sys.exit(f"{name} did not download the body intact")

    times = {name: [] for name in commands}
    order = list(commands)
    for i in range(runs):
        # Alternate who goes first, so drift in the machine's load is shared.
        for name in (order if i % 2 == 0 else reversed(order)):
            times[name].append(timed(commands[name], outputs[name], envs.get(name)))
        print(f"round {i + 1}: " + "  ".join(f"{n} {times[n][-1] * 1000:.0f} ms" for n in order), flush=True)

    ratio = statistics.median(o / c for o, c in zip(times["ours"], times["curl"]))
    ratio_by_hand = statistics.median(o / c for o, c in zip(times["ours"], times["curl+sha1sum"]))
    for name in order:
        print(f"median {name}: {statistics.median(times[name]) * 1000:.0f} ms")
    print(f"against curl -o then sha1sum (goal at most 0.90): ratio {ratio_by_hand:.2f}")
    no_desktop = statistics.median(o / c for o, c in zip(times["ours-no-desktop"], times["curl"]))
    print(f"against curl -o, no desktop asked for a proxy: ratio {no_desktop:.2f}")
    print("against curl -o (goal at most 1.10):")
    print(f"ratio {ratio:.2f}")


if __name__ == "__main__":
    main(*sys.argv[1:])
