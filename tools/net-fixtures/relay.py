#!/usr/bin/env python3
"""A TCP relay on loopback that stops passing the server's bytes on.

Accepts connections on 127.0.0.1, opens one to the target for each and
copies both ways, until the server has sent --freeze-after bytes on that
connection: from then on nothing more reaches the client, but both
connections stay open, as a middlebox throttling a host to nothing does.
Each connection counts on its own, so a new connection gets its bytes again.

Prints one line

    READY port=<n>

on standard output once it listens; stops on SIGTERM or SIGINT.
"""

import argparse
import signal
import socket
import sys
import threading

BLOCK = 65536


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


class Connection:
    def __init__(self, client, target, freeze_after):
        self.client = client
        self.server = socket.create_connection(target)
        self.left = freeze_after  # None: never freeze

    def start(self):
        threading.Thread(target=self.upstream, daemon=True).start()
        threading.Thread(target=self.downstream, daemon=True).start()

    def upstream(self):
        try:
            while data := self.client.recv(BLOCK):
                self.server.sendall(data)
            self.server.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def downstream(self):
        try:
            while data := self.server.recv(BLOCK):
                if self.left is not None:
                    data = data[:self.left]
                    self.left -= len(data)
                if data:
                    self.client.sendall(data)
                if self.left == 0:
                    log("froze a connection")
                    # Keep both ends open and silent; what the server still
                    # sends is read and dropped so it never blocks on us.
                    while self.server.recv(BLOCK):
                        pass
                    return
            self.client.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--target-host", default="127.0.0.1")
    parser.add_argument("--freeze-after", type=int, default=None,
                        help="bytes from the server per connection before it freezes")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"READY port={listener.getsockname()[1]}", flush=True)

    open_connections = []  # kept referenced so frozen ones stay open
    while True:
        client, _ = listener.accept()
        try:
            c = Connection(client, (args.target_host, args.target_port), args.freeze_after)
        except OSError as e:
            log("cannot reach the target:", e)
            client.close()
            continue
        open_connections.append(c)
        c.start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
