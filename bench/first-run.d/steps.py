"""What bench/first-run's rounds are made of: the shaped link, the servers,
the private X server, and the two kinds of timed run (to a program's first
line of output, and to a command's end), each bounded."""
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

MARKER = "success-extracted-mark"


def loopback_up():
    """Loopback at an Ethernet MTU, in this process's own network namespace
    only: shaping the machine's loopback would slow everything else on it."""
    if os.readlink("/proc/self/ns/net") == os.readlink(f"/proc/{os.getppid()}/ns/net"):
        sys.exit("measure.py shapes loopback: run it in a network namespace of its own (unshare -n)")
    subprocess.run(["ip", "link", "set", "lo", "mtu", "1500"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def shape(rate_mbit):
    """A token bucket at `rate_mbit`: a burst of 10 ms at that rate (no less
    than 16 KiB, a few full packets) and a queue of 50 ms, as a home router
    holds. Returns the settings as text."""
    burst = max(int(rate_mbit * 1e6 / 8 / 100), 16384)
    subprocess.run(["tc", "qdisc", "replace", "dev", "lo", "root", "tbf", "rate", f"{rate_mbit:g}mbit",
                    "burst", str(burst), "latency", "50ms"], check=True)
    return f"loopback MTU 1500, tbf rate {rate_mbit:g}mbit burst {burst} latency 50ms"


def bound(size, rate_mbit):
    """How long a run may take before it counts as hung: ten times what the
    archive takes at the link's rate, plus a start."""
    return 10 * (size * 8 / (rate_mbit * 1e6) + 3)


def settle():
    """Writes out what earlier runs left dirty (an unpacked runtime is
    some 70 MB), so that the disk's write-back does not land on this run."""
    os.sync()


class Outcome:
    def __init__(self, seconds, lines, status=None):
        self.seconds = seconds  # exec -> first line; None when it never came
        self.lines = lines
        self.status = status  # the exit status; None when it was killed here

    def killed_from_outside(self):
        """Ended by a SIGTERM that nobody here sent: not the program's doing."""
        return self.status == -signal.SIGTERM


def tail(log):
    log.flush()
    with open(log.name, errors="replace") as f:
        return "".join(f.readlines()[-15:])


def kill_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def read_until_eof(proc, t0, deadline):
    """Reads the program's standard output to its end (every holder closed
    it); returns (seconds to the first line or None, the text, whether the
    end came within the deadline)."""
    fd = proc.stdout.fileno()
    seconds, text = None, b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return seconds, text, False
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 65536)
        if not chunk:
            return seconds, text, True
        if seconds is None and b"\n" in chunk:
            seconds = time.monotonic() - t0
        text += chunk


def first_line(cmd, env, timeout, log):
    """Runs `cmd` and times exec -> its (or its launcher's) first line."""
    settle()
    t0 = time.monotonic()
    deadline = t0 + timeout
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log,
                            start_new_session=True)
    try:
        seconds, text, ended = read_until_eof(proc, t0, deadline)
        status = proc.wait(timeout=max(0.1, deadline - time.monotonic())) if ended else None
    except subprocess.TimeoutExpired:
        status = None
    finally:
        # Whatever is left of the run: the launcher it started, web processes.
        kill_group(proc.pid)
        proc.stdout.close()
        proc.wait()
    if status is None:
        print(f"    {cmd[0]} did not finish within {timeout:.0f} s: killed\n{tail(log)}", file=sys.stderr)
        return Outcome(None, [])
    if status != 0 or seconds is None:
        print(f"    {cmd[0]} ended with status {status}, first line "
              f"{'seen' if seconds else 'never seen'}\n{tail(log)}", file=sys.stderr)
        return Outcome(None, [], status)
    return Outcome(seconds, text.decode(errors="replace").splitlines(), status)


def check_installed(data, outcome):
    """The first run counts only when it installed the runtime it was served
    and the launcher ran on it."""
    store = os.path.join(data, "Valdrenhof", "jre")
    marked = any(os.path.exists(os.path.join(store, d, MARKER)) for d in os.listdir(store)) \
        if os.path.isdir(store) else False
    homes = [line for line in outcome.lines if line.startswith("java.home=")]
    if not marked or not homes or not homes[0].startswith("java.home=" + store):
        sys.exit(f"the first run handed over without installing into {store}: {outcome.lines[:4]}")


def timed(cmds, timeout, log):
    """Seconds for `cmds` one after another; None when one fails or hangs."""
    settle()
    t0 = time.monotonic()
    for cmd in cmds:
        left = t0 + timeout - time.monotonic()
        try:
            status = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                    timeout=max(0.1, left)).returncode
        except subprocess.TimeoutExpired:
            print(f"    {cmd[0]} did not finish within {timeout:.0f} s: killed", file=sys.stderr)
            return None
        if status != 0:
            print(f"    {cmd[0]} ended with status {status}\n{tail(log)}", file=sys.stderr)
            return None
    return time.monotonic() - t0


def wait_for_line(proc, prefix, seconds):
    deadline = time.monotonic() + seconds
    fd = proc.stdout.fileno()
    text = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        chunk = os.read(fd, 4096) if ready else b""
        if ready and not chunk:
            break
        text += chunk
        for line in text.decode(errors="replace").splitlines():
            if line.startswith(prefix):
                return line
    sys.exit(f"{proc.args[0]} did not print {prefix!r} within {seconds} s")


def wait_for_port(port, proc, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            break
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit(f"nothing listened on port {port} within {seconds} s")


NGINX_CONF = """daemon off;
master_process off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {work}/nginx-tmp/body;
  proxy_temp_path {work}/nginx-tmp/proxy;
  fastcgi_temp_path {work}/nginx-tmp/fastcgi;
  uwsgi_temp_path {work}/nginx-tmp/uwsgi;
  scgi_temp_path {work}/nginx-tmp/scgi;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {state}/server.pem;
    ssl_certificate_key {state}/server.key;
    root {work}/site;
  }}
}}
"""


def try_xvfb(log):
    """A private X server and its display once it answers, or None."""
    r, w = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=log)
    os.close(w)
    ready, _, _ = select.select([r], [], [], 60)
    number = os.read(r, 64).decode().strip() if ready else ""
    os.close(r)
    display = ":" + number
    answers = number and subprocess.run(["xdpyinfo"], env=dict(os.environ, DISPLAY=display),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        timeout=60).returncode == 0
    if answers:
        return proc, display
    proc.kill()
    proc.wait()
    return None


def start_xvfb(log):
    """A private X server, once one answers; its complaints go to `log`.
    Xvfb may name a display and then give it up (it found the number taken
    after all), so a few are tried."""
    for _ in range(3):
        started = try_xvfb(log)
        if started:
            return started
    sys.exit(f"Xvfb did not start\n{tail(log)}")


class Context:
    """The servers, the display and the environment every round shares."""

    def __init__(self, args):
        self.port, self.nginx_port = args.port, args.nginx_port
        self.state, self.archive = args.state, args.archive
        self.shipped = os.path.join(args.build, "Valdrenhof")
        self.standin = args.standin
        self.ca = os.path.join(args.state, "ca.pem")
        self.name = os.path.basename(args.archive)
        self.size = os.path.getsize(args.archive)
        self.work = tempfile.mkdtemp(prefix="bench-first-run.")
        self.body_file = os.path.join(self.work, "releases.json")
        self.request_log = os.path.join(self.work, "requests.log")
        self.timeout = 60.0
        self.procs = []
        self.xvfb = None
        self.logs = {}
        self.env = {}

    def log(self, name):
        """The latest run's standard error under this name."""
        if name in self.logs:
            self.logs[name].close()
        self.logs[name] = open(os.path.join(self.work, name.replace(" ", "-") + ".log"), "w+")
        return self.logs[name]

    def start(self, list_body):
        self.xvfb, display = start_xvfb(self.log("xvfb"))
        self.procs.append(self.xvfb)
        with open(self.body_file, "w") as f:
            f.write(list_body)
        vendor = subprocess.Popen(
            [sys.executable, self.standin, "--port", str(self.port), "--state", self.state,
             "--archive", self.archive, "--archive-name", self.name,
             "--api-body-file", self.body_file, "--request-log", self.request_log],
            stdout=subprocess.PIPE, stderr=self.log("standin"))
        self.procs.append(vendor)
        wait_for_line(vendor, "READY ", 60)
        # nginx presents the stand-in's certificate, which the build trusts.
        site = os.path.join(self.work, "site", "files")
        os.makedirs(site)
        os.makedirs(os.path.join(self.work, "nginx-tmp"))
        os.symlink(self.archive, os.path.join(site, self.name))
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(work=self.work, port=self.nginx_port, state=self.state))
        nginx = subprocess.Popen(["nginx", "-p", self.work, "-c", conf, "-e", self.work + "/nginx-error.log"],
                                 stdout=subprocess.DEVNULL, stderr=self.log("nginx"))
        self.procs.append(nginx)
        wait_for_port(self.nginx_port, nginx, 60)
        env = dict(os.environ, DISPLAY=display)
        for name in ("WAYLAND_DISPLAY", "SAMPLE_LAUNCHER_REPORT"):
            env.pop(name, None)
        # The sample launcher prints what it received instead of opening a
        # window of its own: its first line marks the hand-over's end.
        env["JAVA_TOOL_OPTIONS"] = "-Djava.awt.headless=true"
        self.env = env

    def check_display(self):
        if self.xvfb.poll() is not None:
            sys.exit(f"the private X server ended with status {self.xvfb.returncode}\n{tail(self.logs['xvfb'])}")

    def stop(self):
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        for log in self.logs.values():
            log.close()
        shutil.rmtree(self.work, ignore_errors=True)
