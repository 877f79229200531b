#!/usr/bin/env python3
"""A local stand-in for the Java vendor's release API and download host.

Serves HTTPS (or plain HTTP with --http) on 127.0.0.1 with a CA and server
certificate made at start. Prints one line

    READY port=<n> ca=<path to ca.pem>

on standard output once it listens; everything else goes to standard error.
See README.md beside this file for the routes and the fault options.
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

DEFAULT_NAME = "bellsoft-jre25+37-linux-amd64-full.tar.gz"
RELEASES_PATH = "/v1/liberica/releases"
SEND_BLOCK = 1 << 20
# Small enough that connections sharing a limited link take turns often.
LINK_BLOCK = 16 * 1024
OPEN_RANGE = re.compile(r"^\s*bytes\s*=\s*(\d+)\s*-\s*$", re.IGNORECASE)


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1 and localhost.

    Each CA gets a name of its own, as real ones have: trust stores find an
    issuer by its name, and two stand-ins at once must not pass for each
    other's."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
            "-subj", f"/CN=Valdrenhof stand-in CA {os.urandom(6).hex()}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1", cwd=folder)
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "30",
            "-extfile", "server.ext", cwd=folder)
    return os.path.join(folder, "ca.pem")


def package_type_of(name):
    if name.endswith(".tar.gz"):
        return "tar.gz"
    return name.rsplit(".", 1)[-1] if "." in name else ""


class Archive:
    """The bytes served under /files/<name>, read in blocks from a file."""

    def __init__(self, path, name):
        self.path = path
        self.name = name
        self.size = os.path.getsize(path)
        digest = hashlib.sha1()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(SEND_BLOCK), b""):
                digest.update(block)
        self.sha1 = digest.hexdigest()


def generated_archive(folder, size, name):
    path = os.path.join(folder, "generated-" + name)
    rng = random.Random(size)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, SEND_BLOCK)
            f.write(rng.randbytes(n))
            left -= n
    return path


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "standin"
    sys_version = ""

    def log_message(self, fmt, *args):
        if self.server.opts.verbose:
            log("standin:", fmt % args)

    def record(self):
        log_path = self.server.opts.request_log
        if not log_path:
            return
        entry = {"method": self.command, "path": self.path, "scheme": self.server.scheme,
                 "headers": [[k, v] for k, v in self.headers.items()]}
        with self.server.log_lock, open(log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def base_url(self):
        return f"{self.server.scheme}://127.0.0.1:{self.server.server_address[1]}"

    def do_GET(self):
        self.record()
        path = urlsplit(self.path).path
        opts = self.server.opts
        twin = self.server.plain_twin
        if path == RELEASES_PATH:
            if twin is not None:
                return self.redirect(twin.base_url() + self.path)
            return self.releases()
        name = self.server.archive.name
        redirects = opts.redirects
        if path == "/files/" + name or path.startswith("/r/"):
            hop = 0
            if path.startswith("/r/"):
                _, _, number, rest = path.split("/", 3)
                hop = int(number)
                if "/" + rest != "/files/" + name:
                    return self.simple(404)
            faulty = self.server.faulty(counts=hop == 0)
            if twin is not None and faulty:
                return self.redirect(twin.base_url() + self.path)
            if opts.redirect_to and faulty:
                return self.redirect(opts.redirect_to)
            if hop < redirects:
                return self.redirect(f"/r/{hop + 1}/files/{name}")
            if opts.download_status != 200 and faulty:
                return self.simple(opts.download_status)
            return self.archive(faulty)
        return self.simple(404)

    def simple(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def releases(self):
        opts = self.server.opts
        archive = self.server.archive
        if opts.api_status != 200:
            return self.simple(opts.api_status, b"{\"error\":\"stand-in\"}", "application/json")
        if opts.api_body is not None:
            text = opts.api_body
        elif opts.api_body_file:
            with open(opts.api_body_file) as f:
                text = f.read()
        else:
            sha1 = archive.sha1
            if opts.wrong_sha1:
                sha1 = hashlib.sha1(b"not the archive").hexdigest()
            element = {
                "bitness": 64,
                "latestLTS": False,
                "downloadUrl": "@BASE@/files/@NAME@",
                "featureVersion": opts.feature,
                "packageType": package_type_of(archive.name),
                "version": opts.release_version,
                "filename": "@NAME@",
                "size": archive.size,
                "os": "linux",
                "architecture": "x86",
            }
            if not opts.no_sha1:
                element["sha1"] = sha1
            text = json.dumps([element], indent=2)
        text = (text.replace("@BASE@", self.base_url())
                    .replace("@NAME@", archive.name)
                    .replace("@SIZE@", str(archive.size))
                    .replace("@SHA1@", archive.sha1))
        self.simple(200, text.encode(), "application/json")

    def requested_start(self):
        """N of a "Range: bytes=N-" header; None for no range or any other form."""
        match = OPEN_RANGE.match(self.headers.get("Range", ""))
        return int(match.group(1)) if match else None

    def archive(self, faulty):
        opts = self.server.opts
        archive = self.server.archive
        extra = opts.extra_bytes if faulty else 0
        fewer = opts.fewer_bytes if faulty else 0
        whole = max(0, archive.size - fewer) + extra
        status, start, content_range = 200, 0, None
        asked = self.requested_start()
        if asked is not None and opts.ranges != "off":
            if opts.ranges == "416" or asked >= whole:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{whole}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            # "wrong": an honest answer, but for one byte earlier than asked.
            start = max(0, asked - 1) if opts.ranges == "wrong" else asked
            status, content_range = 206, f"bytes {start}-{whole - 1}/{whole}"
        to_send = whole - start
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(to_send))
        if content_range:
            self.send_header("Content-Range", content_range)
        self.end_headers()
        limit = to_send
        if opts.truncate_after is not None and faulty:
            limit = min(limit, opts.truncate_after)
        if opts.stall_after is not None and faulty:
            limit = min(limit, opts.stall_after)
        block = opts.chunk or SEND_BLOCK
        if self.server.link:
            block = min(block, LINK_BLOCK)
        sent = 0
        with open(archive.path, "rb") as f:
            f.seek(min(start, archive.size))
            while sent < limit:
                n = min(block, limit - sent)
                free = self.server.free_before(start + sent)
                if free == 0:
                    if not self.server.wait_for_release():
                        return
                    continue
                if free is not None:
                    n = min(n, free)
                data = f.read(n)
                if len(data) < n:
                    data += bytes(n - len(data))  # the extra bytes
                if sent and opts.delay:
                    time.sleep(opts.delay)
                if self.server.link:
                    self.server.link.take(n)
                self.wfile.write(data)
                sent += n
        self.wfile.flush()
        if opts.stall_after is not None and faulty and sent < to_send:
            self.server.stopping.wait()
        if sent < to_send:
            # Cut the connection short of the announced length.
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Link:
    """One rate for every body together, as a slow line to the player
    would impose: each piece waits for its turn on the line."""

    def __init__(self, rate):
        self.rate = rate
        self.lock = threading.Lock()
        self.free_at = time.monotonic()

    def take(self, n):
        with self.lock:
            start = max(time.monotonic(), self.free_at)
            self.free_at = start + n / self.rate
        time.sleep(max(0.0, start - time.monotonic()))


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, opts, archive, context, log_lock, plain_twin=None):
        super().__init__(address, Handler)
        self.opts = opts
        self.archive = archive
        self.context = context
        self.scheme = "http" if context is None else "https"
        self.plain_twin = plain_twin
        self.log_lock = log_lock
        self.stopping = threading.Event()
        self.count_lock = threading.Lock()
        self.archive_requests = 0
        self.link = Link(opts.link_rate) if opts.link_rate else None

    def base_url(self):
        return f"{self.scheme}://127.0.0.1:{self.server_address[1]}"

    def faulty(self, counts):
        """Whether the fault options apply to this archive request. Each GET
        of /files/<name> counts; the redirect hops after it share its fate."""
        with self.count_lock:
            if counts:
                self.archive_requests += 1
            limit = self.opts.faulty_requests
            return limit is None or self.archive_requests <= limit

    def free_before(self, offset):
        """How many bytes from `offset` may go before the hold point;
        None when nothing is held (no hold, or released)."""
        opts = self.opts
        if opts.hold_at is None or os.path.exists(opts.hold_until):
            return None
        return max(0, opts.hold_at - offset)

    def wait_for_release(self):
        """Until the hold's file exists: True, or False when the server stops first."""
        while not os.path.exists(self.opts.hold_until):
            if self.stopping.wait(0.05):
                return False
        return True

    def finish_request(self, request, client_address):
        # The handshake happens on the connection's own thread, so a client
        # that never completes one cannot hold up the others.
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                if self.opts.verbose:
                    log("standin: handshake failed:", e)
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        if self.opts.verbose:
            super().handle_error(request, client_address)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--state", help="folder for certificates and generated files (default: a temporary one)")
    p.add_argument("--port", type=int, default=0, help="port to listen on (default: any free one)")
    p.add_argument("--http", action="store_true", help="plain HTTP instead of HTTPS")
    p.add_argument("--verbose", action="store_true", help="log requests to standard error")
    p.add_argument("--request-log", help="append one JSON line per request (method, path, headers)")
    g = p.add_mutually_exclusive_group()
    g.add_argument("--archive", help="serve this file")
    g.add_argument("--archive-size", type=int, default=64 * 1024, help="serve this many made-up bytes")
    p.add_argument("--archive-name", help="file name under /files/ (default: the archive's or the fallback's)")
    p.add_argument("--feature", type=int, default=25, help="featureVersion of the listed release")
    p.add_argument("--release-version", default="25+37", help="version of the listed release")
    p.add_argument("--no-sha1", action="store_true", help="list the release without a sha1")
    p.add_argument("--wrong-sha1", action="store_true", help="list a sha1 that does not match the archive")
    p.add_argument("--api-status", type=int, default=200, help="status of the release list")
    g = p.add_mutually_exclusive_group()
    g.add_argument("--api-body", help="release list body to send as is (@BASE@ @NAME@ @SIZE@ @SHA1@ filled in)")
    g.add_argument("--api-body-file", help="the same, read from a file")
    p.add_argument("--download-status", type=int, default=200, help="status of the archive download")
    p.add_argument("--redirects", type=int, default=0, help="redirects before the archive is served")
    p.add_argument("--redirect-to", help="answer the archive route with a redirect to this address")
    p.add_argument("--truncate-after", type=int, help="close the connection after this many body bytes")
    p.add_argument("--stall-after", type=int, help="stop sending after this many body bytes, keeping the connection")
    p.add_argument("--chunk", type=int, help="send the body in pieces of this many bytes")
    p.add_argument("--delay", type=float, default=0.0, help="seconds to wait between pieces")
    p.add_argument("--link-rate", type=int, help="bytes per second for all archive bodies together")
    p.add_argument("--extra-bytes", type=int, default=0, help="send this many bytes more than the archive")
    p.add_argument("--fewer-bytes", type=int, default=0, help="send this many bytes less than the archive")
    p.add_argument("--hold-at", type=int,
                   help="send no archive byte at or past this offset until --hold-until exists")
    p.add_argument("--hold-until", help="the file whose appearance ends the hold of --hold-at")
    p.add_argument("--faulty-requests", type=int,
                   help="apply the archive's fault options to the first N archive requests only")
    p.add_argument("--ranges", choices=["on", "off", "wrong", "416"], default="on",
                   help="answer 'Range: bytes=N-' with the rest (on), the whole file (off), "
                        "a range one byte early (wrong) or 416")
    p.add_argument("--redirect-to-plain", action="store_true",
                   help="also serve plain HTTP on a second port, and redirect the release list and "
                        "the archive there")
    opts = p.parse_args(argv)
    if (opts.hold_at is None) != (opts.hold_until is None):
        p.error("--hold-at and --hold-until go together")
    return opts


def main(argv):
    opts = parse_args(argv)
    own_state = opts.state is None
    state = tempfile.mkdtemp(prefix="vendor-standin-") if own_state else opts.state
    os.makedirs(state, exist_ok=True)
    try:
        if opts.archive:
            name = opts.archive_name or os.path.basename(opts.archive)
            archive = Archive(opts.archive, name)
        else:
            name = opts.archive_name or DEFAULT_NAME
            archive = Archive(generated_archive(state, opts.archive_size, name), name)

        context = None
        ca = ""
        if not opts.http:
            ca = make_certificates(state)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(state, "server.pem"), os.path.join(state, "server.key"))

        log_lock = threading.Lock()
        twin = None
        if opts.redirect_to_plain and context is not None:
            twin = Server(("127.0.0.1", 0), opts, archive, None, log_lock)
            threading.Thread(target=twin.serve_forever, daemon=True).start()
        server = Server(("127.0.0.1", opts.port), opts, archive, context, log_lock, twin)

        def stop(signum, frame):
            # Nothing to finish: open transfers may simply break off.
            server.stopping.set()
            if own_state:
                shutil.rmtree(state, ignore_errors=True)
            os._exit(0)

        signal.signal(signal.SIGTERM, stop)
        signal.signal(signal.SIGINT, stop)
        print(f"READY port={server.server_address[1]} ca={ca}", flush=True)
        server.serve_forever()
    finally:
        if own_state:
            shutil.rmtree(state, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
