#!/usr/bin/env python3
"""Makes a CA and a server certificate for 127.0.0.1 and localhost in FOLDER.

The same certificates the vendor stand-in makes for itself, for servers that
cannot make their own (nginx in the tests). Writes ca.pem, server.pem and
server.key into FOLDER and prints the CA's path.

KIND makes the certificates a client must refuse, as players meet them:
  expired          the server's certificate ran out years ago;
  not-yet-valid    the server's certificate begins in decades;
  no-intermediate  the CA signed an intermediate that signed the server's
                   certificate, and server.pem holds the server's alone;
  self-signed      the server's certificate is its own issuer;
  odd-issuer       the CA's name holds quotes, punctuation and Cyrillic, as a
                   name chosen by whoever runs an intercepting proxy can."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vendor-standin"))
import standin  # noqa: E402

EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

# openssl x509 takes no dates in the past; openssl ca does, with a database.
CA_CONFIG = """[ca]
default_ca = fixture
[fixture]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
"""


def signed_for(folder, start, end):
    """The server's certificate, valid from START to END only."""
    standin.make_certificates(folder)
    for name, text in (("ca.cnf", CA_CONFIG), ("index.txt", ""), ("serial", "01\n")):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    standin.openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key",
                    "-in", "server.csr", "-out", "server.pem", "-notext",
                    "-startdate", start, "-enddate", end,
                    "-extfile", "server.ext", cwd=folder)


def expired(folder):
    signed_for(folder, "20200101000000Z", "20200201000000Z")


def not_yet_valid(folder):
    signed_for(folder, "20990101000000Z", "20990201000000Z")


def no_intermediate(folder):
    standin.make_certificates(folder)
    with open(os.path.join(folder, "inter.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
    standin.openssl("req", *EC, "-keyout", "inter.key", "-out", "inter.csr",
                    "-subj", f"/CN=Valdrenhof intermediate {os.urandom(6).hex()}", cwd=folder)
    standin.openssl("x509", "-req", "-in", "inter.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-out", "inter.pem", "-days", "30", "-extfile", "inter.ext",
                    cwd=folder)
    standin.openssl("x509", "-req", "-in", "server.csr", "-CA", "inter.pem", "-CAkey", "inter.key",
                    "-CAcreateserial", "-out", "server.pem", "-days", "30", "-extfile", "server.ext",
                    cwd=folder)


def self_signed(folder):
    standin.make_certificates(folder)
    standin.openssl("req", "-x509", *EC, "-keyout", "server.key", "-out", "server.pem", "-days", "30",
                    "-subj", "/CN=Valdrenhof self-signed host",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", cwd=folder)


ODD_ISSUER = 'Прокси "Corp"; (CA)'


def odd_issuer(folder):
    standin.make_certificates(folder)
    standin.openssl("req", "-x509", *EC, "-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-utf8",
                    "-subj", f"/CN={ODD_ISSUER} {os.urandom(6).hex()}",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    standin.openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-out", "server.pem", "-days", "30", "-extfile", "server.ext",
                    cwd=folder)


KINDS = {"": standin.make_certificates, "expired": expired, "not-yet-valid": not_yet_valid,
         "no-intermediate": no_intermediate,
         "self-signed": self_signed, "odd-issuer": odd_issuer}


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: certs.py FOLDER [" + "|".join(k for k in KINDS if k) + "]", file=sys.stderr)
        return 2
    folder = sys.argv[1]
    kind = sys.argv[2] if len(sys.argv) == 3 else ""
    if kind not in KINDS:
        print(f"unknown kind: {kind}", file=sys.stderr)
        return 2
    KINDS[kind](folder)
    print(os.path.join(folder, "ca.pem"), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
