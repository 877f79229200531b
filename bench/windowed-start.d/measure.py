"""Times exec -> first "start_download" on the native side, ours against the
bare WebKitGTK window, on a private X server; also reports peak memory and
the time from the window's first map to the page's first paint, which
paint_watch measures from outside the program.

Both programs signal that moment by connecting to a loopback port that this
script listens on: ours because its vendor address points there (the first
thing a provisioning run does is ask the vendor), the baseline directly.
    measure.py RUNS PORT OURS BARE PAINT_WATCH
"""
import os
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


def map_to_paint(watch):
    """The watcher's figure in milliseconds, None when the page never painted."""
    try:
        out, _ = watch.communicate(timeout=90)
    except subprocess.TimeoutExpired:
        watch.kill()
        watch.wait()
        return None
    figure = out.split()[-1] if out.split() else "-"
    return None if figure == "-" else float(figure) / 1000


def one_run(cmd, env, listener, paint_watch):
    watch = subprocess.Popen([paint_watch], env=env, stdout=subprocess.PIPE, text=True)
    if watch.stdout.readline().strip() != "ready":
        sys.exit("paint_watch did not start")
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        conn, _ = listener.accept()
        elapsed = time.monotonic() - t0
        conn.close()
        own = kib(proc.pid, "VmHWM")
        children = sum(kib(p, "VmRSS") for p in descendants(proc.pid))
        # The program keeps its window until the watcher has seen the paint.
        return elapsed, own, children, map_to_paint(watch)
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        # Ours does not stop at one connection: refused by the closed first
        # one, its run goes on to the fallback's download and connects again
        # while it is being measured. Left in the queue, that connection
        # would be taken for the next program's, which would then seem to
        # start in no time.
        drain(listener)


def main():
    runs, port, ours, bare = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    paint_watch = sys.argv[5]
    xvfb, display = start_xvfb()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    listener.settimeout(120)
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
                b = one_run([bare, str(port)], env, listener, paint_watch)
                if i > 0:  # the first pair only warms the page cache
                    results["ours"].append(a)
                    results["bare"].append(b)
    finally:
        listener.close()
        xvfb.terminate()
        xvfb.wait()

    def median(name, k):
        return statistics.median(r[k] for r in results[name])

    def paint(name):
        figures = [r[3] for r in results[name] if r[3] is not None]
        missed = len(results[name]) - len(figures)
        text = f"{statistics.median(figures) * 1000:7.1f} ms" if figures else "      -"
        return text + (f" ({missed} never painted)" if missed else "")

    for name in ("bare", "ours"):
        print(f"{name:5s} exec->start_download median {median(name, 0) * 1000:7.1f} ms, "
              f"peak RSS of the process {median(name, 1) / 1024:6.1f} MiB, "
              f"web view helper processes {median(name, 2) / 1024:6.1f} MiB, "
              f"first map->page's first paint median {paint(name)}")
    print(f"ratio {median('ours', 0) / median('bare', 0):.2f}")


if __name__ == "__main__":
    main()
