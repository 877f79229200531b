#!/usr/bin/env python3
"""A DNS server on loopback that reads every query and answers none.

Listens on UDP --address port 53 (resolv.conf can name no other port; any
127.x.y.z is loopback on Linux, so tests pick an address of their own),
appends one line per query to --log, and prints

    READY address=<address>

on standard output once it listens; stops on SIGTERM or SIGINT.
"""

import argparse
import signal
import socket
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.address, 53))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"READY address={args.address}", flush=True)
    with open(args.log, "a", buffering=1) as log:
        while True:
            data, peer = sock.recvfrom(4096)
            log.write(f"query of {len(data)} bytes from {peer[0]}\n")


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
