#!/usr/bin/env python3
"""Makes a CA and a server certificate for 127.0.0.1 and localhost in FOLDER.

The same certificates the vendor stand-in makes for itself, for servers that
cannot make their own (nginx in the tests). Writes ca.pem, server.pem and
server.key into FOLDER and prints the CA's path."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vendor-standin"))
import standin  # noqa: E402


def main():
    if len(sys.argv) != 2:
        print("usage: certs.py FOLDER", file=sys.stderr)
        return 2
    print(standin.make_certificates(sys.argv[1]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
