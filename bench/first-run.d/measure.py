"""The first run on a shaped link, against `curl -o` of the same archive.

Runs inside a private network namespace (the caller's `unshare -n`): brings
loopback up at MTU 1500, shapes it with a token bucket, and serves the
runtime archive from the vendor stand-in and from nginx. Each round, in
turn: the shipped file with an empty store (the windowed start: discovery,
download, unpacking, hand-over), then the quick start on the store it
filled, each timed from exec to the sample launcher's first line on
standard output; `curl -o` of the same address; the same against nginx,
whose address the stand-in's release list names for those runs; and
`curl -o` followed by `bsdtar -x`. The first run's figure is its time less
the quick start's, so that the JVM's own start is not counted.

    measure.py --rates "50 10" --runs N --port P --nginx-port P2 --state DIR
               --archive FILE --shipped FILE --standin standin.py
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import sys
import tempfile

import steps

# The release list of the default stand-in, with the address left open:
# the archive on the stand-in itself, or on nginx. The stand-in fills in the
# name and the digest.
RELEASE = {
    "bitness": 64, "latestLTS": False, "downloadUrl": None, "featureVersion": 25,
    "packageType": "tar.gz", "version": "25+37", "filename": "@NAME@", "size": None,
    "os": "linux", "architecture": "x86", "sha1": "@SHA1@",
}


def parse_args():
    p = argparse.ArgumentParser()
    for name in ("--rates", "--state", "--archive", "--build", "--standin"):
        p.add_argument(name, required=True)
    for name in ("--runs", "--port", "--nginx-port"):
        p.add_argument(name, type=int, required=True)
    return p.parse_args()


def release_list(url, size):
    return json.dumps([dict(RELEASE, downloadUrl=url, size=size)])


def point_list_at(ctx, url):
    """The stand-in reads its list at every request: the next run follows."""
    with open(ctx.body_file + ".tmp", "w") as f:
        f.write(release_list(url, ctx.size))
    os.replace(ctx.body_file + ".tmp", ctx.body_file)


def archive_requests(request_log):
    try:
        with open(request_log) as f:
            return sum(1 for line in f if "/files/" in line)
    except FileNotFoundError:
        return 0


def ours_once(name, ctx):
    ctx.check_display()
    data = tempfile.mkdtemp(dir=ctx.work, prefix="data-")
    env = dict(ctx.env, XDG_DATA_HOME=data)
    first = steps.first_line([ctx.shipped], env, ctx.timeout, ctx.log(name + "-first"))
    quick = None
    if first.seconds is not None:
        steps.check_installed(data, first)
        quick = steps.first_line([ctx.shipped], env, ctx.timeout, ctx.log(name + "-quick"))
    shutil.rmtree(data, ignore_errors=True)
    return first, quick


def ours(name, url, ctx, rnd):
    """A first run, then the quick start on the store it filled; again, a
    few times at most, when a run was ended from outside (another program's
    clean-up that ends processes by name), which says nothing about ours."""
    point_list_at(ctx, url)
    served_before = archive_requests(ctx.request_log)
    for _ in range(3):
        first, quick = ours_once(name, ctx)
        if not (first.killed_from_outside() or (quick and quick.killed_from_outside())):
            break
        print(f"    {name}: ended by a SIGTERM from outside the benchmark: run again", file=sys.stderr)
    if name.endswith("nginx") and archive_requests(ctx.request_log) != served_before:
        sys.exit("the stand-in served the archive where nginx should have")
    rnd[name + " first"] = first.seconds
    rnd[name + " quick"] = quick.seconds if quick else None
    rnd[name] = None if quick is None or quick.seconds is None else first.seconds - quick.seconds


def curl(name, url, ctx, rnd, unpack=False):
    out = tempfile.mkdtemp(dir=ctx.work, prefix="curl-")
    cmds = [["curl", "-sS", "--fail", "--cacert", ctx.ca, "-o", os.path.join(out, ctx.name), url]]
    if unpack:
        cmds.append(["bsdtar", "-xf", os.path.join(out, ctx.name), "-C", out])
    rnd[name] = steps.timed(cmds, ctx.timeout, ctx.log(name))
    shutil.rmtree(out, ignore_errors=True)


def one_round(ctx):
    """One round's figures by name; None where a run failed."""
    rnd = {}
    standin_url = f"https://127.0.0.1:{ctx.port}/files/{ctx.name}"
    nginx_url = f"https://127.0.0.1:{ctx.nginx_port}/files/{ctx.name}"
    ours("ours", standin_url, ctx, rnd)
    curl("curl", standin_url, ctx, rnd)
    ours("ours nginx", nginx_url, ctx, rnd)
    curl("curl nginx", nginx_url, ctx, rnd)
    curl("curl+bsdtar", standin_url, ctx, rnd, unpack=True)
    return rnd


def show(value):
    return "failed" if value is None else f"{value:.2f} s"


def report_round(i, f):
    print(f"  round {i}: ours {show(f['ours'])} (first run {show(f['ours first'])}, "
          f"quick start {show(f['ours quick'])}), curl -o {show(f['curl'])}; "
          f"with nginx ours {show(f['ours nginx'])}, curl -o {show(f['curl nginx'])}; "
          f"curl -o + bsdtar -x {show(f['curl+bsdtar'])}", flush=True)


def median(rounds, name):
    figures = [r[name] for r in rounds if r[name] is not None]
    return statistics.median(figures) if figures else None


def summary(rate, rounds):
    """Prints one rate's medians; returns its ratio (ours / curl -o with the
    stand-in), None when either never completed."""
    m = {name: median(rounds, name) for name in rounds[0]}
    failed = {name: sum(r[name] is None for r in rounds) for name in m}
    for name, label in (("ours", "ours"), ("curl", "curl -o"), ("curl+bsdtar", "curl -o + bsdtar -x"),
                        ("ours first", "ours' first run"), ("ours quick", "ours' quick start"),
                        ("ours nginx", "ours with nginx"), ("curl nginx", "curl -o with nginx")):
        note = f" ({failed[name]} of {len(rounds)} failed)" if failed[name] else ""
        print(f"{rate} Mbit/s: {label} {show(m[name])}{note}")
    if m["ours nginx"] is not None and m["curl nginx"] is not None:
        print(f"{rate} Mbit/s: with nginx ratio {m['ours nginx'] / m['curl nginx']:.2f}")
    if m["ours"] is not None and m["curl+bsdtar"] is not None:
        print(f"{rate} Mbit/s: against curl -o + bsdtar -x ratio {m['ours'] / m['curl+bsdtar']:.2f}")
    if m["ours"] is None or m["curl"] is None:
        return None
    ratio = m["ours"] / m["curl"]
    print(f"{rate} Mbit/s: ratio {ratio:.2f}", flush=True)
    return ratio


def stop_on_signal(signum, frame):
    # Raised here, the exit runs the clean-up below: the servers and the X
    # server would otherwise outlive the benchmark.
    sys.exit(f"stopped by signal {signum}")


def main():
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop_on_signal)
    args = parse_args()
    rates = [float(r) for r in args.rates.split()]
    steps.loopback_up()
    ctx = steps.Context(args)
    ratios = []
    try:
        size = ctx.size
        ctx.start(release_list(f"https://127.0.0.1:{args.port}/files/@NAME@", size))
        for n, rate in enumerate(rates):
            shape = steps.shape(rate)
            ctx.timeout = steps.bound(size, rate)
            print(f"{rate:g} Mbit/s ({shape}), {size / 1e6:.1f} MB archive, {args.runs} rounds", flush=True)
            rounds = []
            # The very first round only warms the page cache.
            for i in range(args.runs + (1 if n == 0 else 0)):
                rnd = one_round(ctx)
                if n == 0 and i == 0:
                    continue
                rounds.append(rnd)
                report_round(len(rounds), rnd)
            ratios.append(summary(f"{rate:g}", rounds))
    finally:
        ctx.stop()
    if any(r is None for r in ratios):
        sys.exit("no ratio: a measurement never completed (logs above)")
    print(f"ratio {max(ratios):.2f}")


if __name__ == "__main__":
    main()
