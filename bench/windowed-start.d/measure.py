"""Times exec -> the page's first paint, ours against the bare WebKitGTK
window, on a private X server; also reports peak memory at that moment and
the time from the window's first map to the page's first paint. paint_watch
sees both moments from outside the program: the first toplevel mapped, and
the first white pixel in it (both pages write white text on a dark ground).

Ours's vendor addresses point at a loopback port where this script listens
but never answers: whenever the provisioning run starts, with the window or
when the page asks, it waits there without failing and without downloading,
so that neither a fallback nor a download's work lands on the window's
start.
    measure.py RUNS PORT OURS BARE PAINT_WATCH
"""
import os
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return proc, ":" + number


def kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    kids = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                kids.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        for k in kids.get(todo.pop(), []):
            out.append(k)
            todo.append(k)
    return out


def drain(listener):
    """Closes connections that wait unaccepted in the listener's queue."""
    timeout = listener.gettimeout()
    listener.setblocking(False)
    try:
        while True:
            conn, _ = listener.accept()
            conn.close()
    except BlockingIOError:
        pass
    finally:
        listener.settimeout(timeout)


def watched(watch, word, deadline):
    """The moment (monotonic seconds) of the watcher's next line, which must
    start with `word`; None when it says "-", ends or is late."""
    fd = watch.stdout.fileno()
    ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
    line = watch.stdout.readline().split() if ready else []
    if len(line) != 2 or line[0] != word or line[1] == "-":
        return None
    return float(line[1]) / 1000


def one_run(cmd, env, listener, paint_watch):
    """(exec->paint s, own peak KiB, helpers' KiB, map->paint s); the times
    are None when the page never painted."""
    watch = subprocess.Popen([paint_watch], env=env, stdout=subprocess.PIPE, text=True)
    if watch.stdout.readline().strip() != "ready":
        sys.exit("paint_watch did not start")
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = t0 + 90
        mapped = watched(watch, "mapped", deadline)
        painted = watched(watch, "painted", deadline) if mapped is not None else None
        own = kib(proc.pid, "VmHWM")
        children = sum(kib(p, "VmRSS") for p in descendants(proc.pid))
        if painted is None:
            return None, own, children, None
        return painted - t0, own, children, painted - mapped
    finally:
        if watch.poll() is None:
            watch.kill()
        watch.wait()
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        # Ours's connections wait unanswered in the listener's queue; left
        # there, they would fill it for the next runs.
        drain(listener)


def main():
    runs, port, ours, bare = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    paint_watch = sys.argv[5]
    xvfb, display = start_xvfb()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    results = {"ours": [], "bare": []}
    try:
        with tempfile.TemporaryDirectory() as tmp:
            base = dict(os.environ, DISPLAY=display)
            base.pop("WAYLAND_DISPLAY", None)
            for i in range(runs + 1):
                # An empty store every time, so ours always opens the window.
                data = os.path.join(tmp, f"data-{i}")
                os.makedirs(data)
                env = dict(base, XDG_DATA_HOME=data)
                a = one_run([ours], env, listener, paint_watch)
                b = one_run([bare], env, listener, paint_watch)
                if i > 0:  # the first pair only warms the page cache
                    results["ours"].append(a)
                    results["bare"].append(b)
    finally:
        listener.close()
        xvfb.terminate()
        xvfb.wait()

    def median(name, k):
        figures = [r[k] for r in results[name] if r[k] is not None]
        return statistics.median(figures) if figures else None

    def ms(name, k):
        figure = median(name, k)
        missed = sum(r[k] is None for r in results[name])
        text = f"{figure * 1000:7.1f} ms" if figure is not None else "      -"
        return text + (f" ({missed} never painted)" if missed else "")

    for name in ("bare", "ours"):
        print(f"{name:5s} exec->page's first paint median {ms(name, 0)}, "
              f"peak RSS of the process {median(name, 1) / 1024:6.1f} MiB, "
              f"web view helper processes {median(name, 2) / 1024:6.1f} MiB, "
              f"first map->page's first paint median {ms(name, 3)}")
    if median("ours", 0) is None or median("bare", 0) is None:
        sys.exit("no ratio: a page never painted")
    print(f"ratio {median('ours', 0) / median('bare', 0):.2f}")


if __name__ == "__main__":
    main()
