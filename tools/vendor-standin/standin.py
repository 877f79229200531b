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


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1 and localhost."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
            "-subj", "/CN=Valdrenhof stand-in CA",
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
        entry = {"method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()]}
        with self.server.log_lock, open(log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def base_url(self):
        scheme = "http" if self.server.opts.http else "https"
        return f"{scheme}://127.0.0.1:{self.server.server_address[1]}"

    def do_GET(self):
        self.record()
        path = urlsplit(self.path).path
        opts = self.server.opts
        if path == RELEASES_PATH:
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
            if opts.redirect_to:
                return self.redirect(opts.redirect_to)
            if hop < redirects:
                return self.redirect(f"/r/{hop + 1}/files/{name}")
            if opts.download_status != 200:
                return self.simple(opts.download_status)
            return self.archive()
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

    def archive(self):
        opts = self.server.opts
        archive = self.server.archive
        to_send = max(0, archive.size - opts.fewer_bytes) + opts.extra_bytes
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(to_send))
        self.end_headers()
        limit = to_send
        if opts.truncate_after is not None:
            limit = min(limit, opts.truncate_after)
        if opts.stall_after is not None:
            limit = min(limit, opts.stall_after)
        block = opts.chunk or SEND_BLOCK
        sent = 0
        with open(archive.path, "rb") as f:
            while sent < limit:
                n = min(block, limit - sent)
                data = f.read(n)
                if len(data) < n:
                    data += bytes(n - len(data))  # the extra bytes
                if sent and opts.delay:
                    time.sleep(opts.delay)
                self.wfile.write(data)
                sent += n
        self.wfile.flush()
        if opts.stall_after is not None and sent < to_send:
            self.server.stopping.wait()
        if sent < to_send:
            # Cut the connection short of the announced length.
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, opts, archive, context):
        super().__init__(address, Handler)
        self.opts = opts
        self.archive = archive
        self.context = context
        self.log_lock = threading.Lock()
        self.stopping = threading.Event()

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
    p.add_argument("--extra-bytes", type=int, default=0, help="send this many bytes more than the archive")
    p.add_argument("--fewer-bytes", type=int, default=0, help="send this many bytes less than the archive")
    return p.parse_args(argv)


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

        server = Server(("127.0.0.1", opts.port), opts, archive, context)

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
