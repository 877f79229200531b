#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into fuzz/corpus/<target>/.

    python3 fuzz/make-seeds.py

The same bytes every time (fixed times, owners and orders), so the seeds in
the repository stay what this script makes. Archive seeds aim at the folder
"outside" two levels above the runtime folder (store/JRE-25), which the
unpack check watches.
"""

import gzip
import io
import json
import os
import shutil
import stat
import struct
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
MTIME = 1797501845  # 2026-12-17T10:04:05Z


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def installed_lists():
    put("installed", "runtime", "valdrenhof-installed 1 4\n"
                                "x7536 bin/java\n"
                                "f1048576 lib/modules\n"
                                "l16 lib/libjvm.so\n"
                                "f0 release\n")
    put("installed", "empty", "valdrenhof-installed 1 0\n")
    put("installed", "cut-short", "valdrenhof-installed 1 3\nx12 bin/java\nf4 lib/a\n")
    put("installed", "escaping", "valdrenhof-installed 1 1\nf1 lib/../../outside\n")


def records():
    put("record", "written", '{\n  "java_version": "25+37",\n  "java_feature_version": 25,\n'
                             '  "install_date": "2026-12-17T10:04:05.123456789Z"\n}')
    put("record", "offset-and-extras",
        '{"install_date":"2026-03-04T03:04:05+02:00","extra":{"n":[1,2.5,{"java_version":7}],"s":null},'
        '"java_feature_version":21,"java_version":"21.0.2\\u00e9\\n","more":-3e4}')
    put("record", "lower-case-and-space", '{"java_version":"x","java_feature_version":4294967295,'
                                          '"install_date":"2000-02-29 23:59:59.5z"}')
    put("record", "repeated-key", '{"java_version":"a","java_version":"b","java_feature_version":1,'
                                  '"install_date":"2026-01-01T00:00:00Z"}')


def element(**override):
    e = {
        "bitness": 64, "latestLTS": False, "updateType": "psu",
        "downloadUrl": "https://download.example/bell-sw/Liberica/releases/download/25.0.1+11/"
                       "bellsoft-jre25.0.1+11-linux-amd64-full.tar.gz",
        "featureVersion": 25, "packageType": "tar.gz", "version": "25.0.1+11",
        "filename": "bellsoft-jre25.0.1+11-linux-amd64-full.tar.gz", "size": 117540219,
        "sha1": "a9993e364706816aba3e25717850c26c9cd0d89d",
        "os": "linux", "architecture": "x86", "installationType": "archive",
        "GA": True, "latestInFeatureVersion": True, "interimVersion": 0, "updateVersion": 1,
        "buildVersion": 11, "bundleType": "jre-full", "components": [{"version": "x", "component": "jfx"}],
    }
    e.update(override)
    return e


def releases():
    put("release", "vendor-answer", json.dumps([element()], indent=2))
    put("release", "two-releases", json.dumps([element(), element(featureVersion=21, packageType="zip",
                                                                 filename="jre21.zip")]))
    put("release", "empty", "[]")
    put("release", "edges", json.dumps([element(featureVersion=4294967295, size=18446744073709551615,
                                                filename="...")]))
    put("release", "store-name", json.dumps([element(filename="velmorant-config.json")]))


def gzips():
    put("gzip", "plain", gzip.compress(b"hello, runtime\n" * 20, mtime=0))
    put("gzip", "empty", gzip.compress(b"", mtime=0))
    # Every optional header field: FEXTRA, FNAME, FCOMMENT and FHCRC.
    body = gzip.compress(b"abcabcabc" * 50, mtime=0)
    deflate = body[10:]
    header = bytearray(b"\x1f\x8b\x08\x1e\x00\x00\x00\x00\x00\x03")
    header += (4).to_bytes(2, "little") + b"ab\x00\x00" + b"name\x00" + b"comment\x00"
    import zlib
    header += (zlib.crc32(bytes(header)) & 0xFFFF).to_bytes(2, "little")
    put("gzip", "all-header-fields", bytes(header) + deflate)
    put("gzip", "two-members", gzip.compress(b"first", mtime=0) + gzip.compress(b"second", mtime=0))


def tar_bytes(entries, fmt=tarfile.PAX_FORMAT):
    """entries: (name, kind, payload) with kind file/dir/symlink/hardlink."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=fmt) as t:
        for name, kind, payload in entries:
            info = tarfile.TarInfo(name)
            info.mtime = MTIME
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            if kind == "file":
                data = payload.encode() if isinstance(payload, str) else payload
                info.size = len(data)
                info.mode = 0o755 if "bin/" in name else 0o644
                t.addfile(info, io.BytesIO(data))
                continue
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = payload if isinstance(payload, int) else 0o755
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = payload
                info.mode = 0o777
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = payload
                info.mode = 0o644
            t.addfile(info)
    return out.getvalue()


HOSTILE = [
    ("jre/", "dir", None),
    ("jre/../../outside/secret", "file", "overwritten"),
    ("jre/up", "symlink", "../../outside"),
    ("jre/up/secret", "file", "through a link"),
    ("jre/abs", "symlink", "/tmp"),
    ("jre/hard", "hardlink", "jre/../../outside/secret"),
    ("/absolute", "file", "x"),
]


def tars():
    runtime = [
        ("jre/", "dir", None),
        ("jre/bin/", "dir", None),
        ("jre/bin/java", "file", "#!/bin/sh\n"),
        ("jre/lib/", "dir", None),
        ("jre/lib/modules", "file", b"\x00\x01" * 200),
        ("jre/lib/libjvm.so", "symlink", "server/libjvm.so"),
        ("jre/legal/", "dir", 0o555),
        ("jre/release", "hardlink", "jre/lib/modules"),
    ]
    put("tar", "runtime-pax", tar_bytes(runtime))
    put("tar", "runtime-gnu", tar_bytes(runtime, tarfile.GNU_FORMAT))
    put("tar", "runtime-ustar", tar_bytes(runtime, tarfile.USTAR_FORMAT))
    put("tar", "long-names", tar_bytes([("jre/", "dir", None), ("jre/" + "d" * 120 + "/", "dir", None),
                                        ("jre/" + "d" * 120 + "/" + "f" * 120, "file", "deep"),
                                        ("jre/l", "symlink", "x" * 200)]))
    put("tar", "hostile", tar_bytes(HOSTILE))
    put("tar", "hostile-gnu", tar_bytes(HOSTILE, tarfile.GNU_FORMAT))
    put("tar", "link-then-file", tar_bytes([("jre/", "dir", None), ("jre/x", "symlink", "../../outside/secret"),
                                            ("jre/x", "file", "replaces the link, not its target")]))
    put("tar", "folder-over-link", tar_bytes([("jre/", "dir", None), ("jre/d", "symlink", "../../outside/room"),
                                              ("jre/d/", "dir", None), ("jre/d/inner", "file", "no")]))


def zip_bytes(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, kind, payload, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 17, 10, 4, 4))
            info.compress_type = method
            info.create_system = 3
            if kind == "file":
                info.external_attr = (stat.S_IFREG | (0o755 if "bin/" in name else 0o644)) << 16
                z.writestr(info, payload)
            elif kind == "dir":
                info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
                z.writestr(info, b"")
            elif kind == "symlink":
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                z.writestr(info, payload)
    return out.getvalue()


def zips():
    d, s = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
    put("zip", "runtime", zip_bytes([
        ("jre/", "dir", None, s),
        ("jre/bin/", "dir", None, s),
        ("jre/bin/java", "file", "#!/bin/sh\n", d),
        ("jre/lib/modules", "file", b"\x00\x01" * 200, d),
        ("jre/lib/libjvm.so", "symlink", "server/libjvm.so", s),
    ]))
    put("zip", "hostile", zip_bytes([
        ("jre/", "dir", None, s),
        ("jre/../../outside/secret", "file", "overwritten", d),
        ("jre/up", "symlink", "../../outside", s),
        ("jre/up/secret", "file", "through a link", s),
        ("/absolute", "file", "x", s),
        ("jre\\..\\..\\outside\\secret", "file", "backslashes", s),
    ]))


def tiny_elf(sections, tail=b""):
    """A 64-bit ELF header, each (name, contents) in turn, the name table
    and the section headers (null, names, then each), then `tail`."""
    names = b"\0.shstrtab\0"
    body, at, headers = b"", 64, []
    for name, contents in sections:
        headers.append((len(names), at + len(body), len(contents)))
        names += name + b"\0"
        body += contents
    names_at = 64 + len(body)
    table_at = (names_at + len(names) + 7) // 8 * 8
    ident = b"\x7fELF" + bytes([2, 1, 1]) + bytes(9)
    header = ident + struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, 0, 0, table_at, 0, 64, 0, 0, 64,
                                 2 + len(sections), 1)
    shdr = lambda name, kind, offset, size: struct.pack("<IIQQQQIIQQ", name, kind, 0, 0, offset, size,
                                                        0, 0, 1, 0)
    table = bytes(64) + shdr(1, 3, names_at, len(names))
    table += b"".join(shdr(n, 1, o, size) for n, o, size in headers)
    out = header + body + names
    return out + bytes(table_at - len(out)) + table + tail


def elfs():
    put("elf_section", "one-module", tiny_elf([(b".valdrenhof.window_module", b"\x7fELF a module")]))
    put("elf_section", "three-and-a-jar", tiny_elf([(b".valdrenhof.full_program", b"program"),
                                            (b".valdrenhof.window_module", b"window"),
                                            (b".valdrenhof.webview_module", b"")],
                                           b"PK\x05\x06" + bytes(18)))
    put("elf_section", "other-names", tiny_elf([(b".text", b"\xc3"), (b".valdrenhof", b"prefix only")]))


def failures():
    url = "https://github.com/bell-sw/Liberica/releases/download/25%2B37/bellsoft-jre25.tar.gz"
    put("failure_kind", "hosts-and-list",
        "Download failed for " + url + ": error sending request: Could not resolve host: github.com; "
        "Download failed for https://user@mirror.example.net:8443/x: HTTP status client error (404 Not Found)"
        " (the release list could not be read: error sending request for url (https://api.example/v1?a=1): "
        "timed out: no response within 5 s; the fixed release was used)")
    put("failure_kind", "proxy", "Download failed for " + url + ": error sending request: through the proxy "
        "http://127.0.0.1:3128: CONNECT tunnel failed, response 407 (the proxy wants credentials)")
    put("failure_kind", "issuer", "Download failed for " + url + ": error sending request: SSL certificate "
        "problem: self-signed certificate in certificate chain (issued by \"Corp CA\")")
    put("failure_kind", "disk", "No space left on device (os error 28) when creating dir /s/JRE-25/bin")
    put("failure_kind", "store", "Another copy of the program (process 4242) is still using the Java "
        "runtime store at /home/p/jre")
def libc_releases():
    banner = b"GNU C Library (Debian GLIBC 2.31-13+deb11u14) stable release version 2.31.\n"
    put("libc_release", "banner", tiny_elf([(b".text", b"\xc3"), (b".rodata", b"\0%s\0" % banner)]))
    put("libc_release", "banner-elsewhere", tiny_elf([(b".data", banner), (b".rodata", b"version 2.28")]))
    put("libc_release", "development", tiny_elf([(b".rodata", b"GNU C Library (GNU libc) development release version 2.39.9000.")]))


def main():
    shutil.rmtree(CORPUS, ignore_errors=True)
    records()
    installed_lists()
    releases()
    gzips()
    tars()
    zips()
    elfs()
    failures()
    libc_releases()


if __name__ == "__main__":
    main()
