#!/usr/bin/env python3
"""The artifact zip reader on archives made by Python's zipfile, some of
them patched to be strange, large or damaged."""
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import warnings
import zipfile

PROBE = sys.argv[1]
TMP = tempfile.mkdtemp(prefix="qor-zip-test-")


def make(entries, comment=b"", method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names are wanted here
        with zipfile.ZipFile(buf, "w", method) as z:
            for name, data in entries:
                z.writestr(name, data)
            z.comment = comment
    return bytearray(buf.getvalue())


def central(data):
    """Offsets of the central directory entries."""
    end = data.rfind(b"PK\x05\x06")
    count, offset = struct.unpack_from("<H", data, end + 10)[0], struct.unpack_from("<I", data, end + 16)[0]
    out = []
    for _ in range(count):
        out.append(offset)
        n, x, c = struct.unpack_from("<HHH", data, offset + 28)
        offset += 46 + n + x + c
    return out


def read(data, name="report.json"):
    path = os.path.join(TMP, "a.zip")
    with open(path, "wb") as f:
        f.write(bytes(data))
    out = subprocess.run([PROBE, "zip", path, name], capture_output=True, text=True, timeout=30)
    return json.loads(out.stdout)


def bad(reason):
    return {"error": "not a readable zip: " + reason}


class ZipReader(unittest.TestCase):
    def test_reads(self):
        self.assertEqual(read(make([("a.txt", "x"), ("report.json", '{"ok":true}')])), {"ok": '{"ok":true}'})
        self.assertEqual(read(make([("report.json", "stored \u00e4")], method=zipfile.ZIP_STORED)),
                         {"ok": "stored \u00e4"})
        self.assertEqual(read(make([("report.json", "x")], comment=b"c" * 65535)), {"ok": "x"})
        self.assertEqual(read(make([("report.json", "first"), ("report.json", "second")])), {"ok": "first"})
        self.assertEqual(read(make([("report.json", "a" * 1048576)])), {"ok": "a" * 1048576})

    def test_absent(self):
        self.assertEqual(read(make([("Report.json", "x"), ("sub/report.json", "y")])), {"absent": True})
        self.assertEqual(read(make([])), {"absent": True})

    def test_refusals(self):
        long = make([("report.json", "x")], comment=b"c" * 65535) + b"!"
        eocd = make([("report.json", "x")])
        end = eocd.rfind(b"PK\x05\x06")
        zip64 = bytearray(eocd)
        struct.pack_into("<I", zip64, end + 16, 0xFFFFFFFF)
        cases = {
            "comment too long": (long, bad("no end of central directory")),
            "under 22 bytes": (b"PK\x03\x04abc", bad("no end of central directory")),
            "only a signature": (b"PK\x05\x06\x00\x00", bad("truncated")),
            "zip64": (zip64, bad("ZIP64 archives are not read")),
            "too large": (make([("report.json", "a" * 1048577)]),
                          {"error": "report.json is 1048577 bytes, more than the 1048576 read"}),
            "not utf-8": (make([("report.json", b"\xff\xfe")]), {"error": "the file is not UTF-8 text"}),
            "bzip2": (make([("report.json", "x")], method=zipfile.ZIP_BZIP2), bad("compression method 12 is not read")),
        }
        for label, (data, want) in cases.items():
            self.assertEqual(read(data), want, label)

    def test_patched_entries(self):
        def patched(field, fmt, value, entries=(("report.json", "hello"),), which=0,
                    method=zipfile.ZIP_DEFLATED):
            data = make(list(entries), method=method)
            struct.pack_into(fmt, data, central(data)[which] + field, value)
            return data

        # A deflate stream of 5 MiB of zeros declared as 100 bytes: stopped
        # at the bound and refused, never inflated whole.
        bomb = patched(24, "<I", 100, entries=(("report.json", b"\0" * (5 << 20)),))
        data = make([("report.json", "hello")])
        local = struct.unpack_from("<I", data, central(data)[0] + 42)[0]
        data[local:local + 4] = b"XXXX"
        cases = {
            "bad crc": (patched(16, "<I", 1234, method=zipfile.ZIP_STORED), bad("the file's CRC does not match its entry")),
            "encrypted": (patched(8, "<H", 1), bad("the file is encrypted")),
            "zip64 entry": (patched(20, "<I", 0xFFFFFFFF), bad("ZIP64 entries are not read")),
            "bomb": (bomb, bad("the file's size does not match its entry")),
            "broken local": (data, bad("a local header is broken")),
            "broken entry first": (patched(0, "<I", 0, entries=(("a", "x"), ("report.json", "y"))),
                                   bad("a central directory entry is broken")),
            "bad stream": (patched(10, "<H", 8, method=zipfile.ZIP_STORED, entries=(("report.json", "\xff" * 8),)),
                           None),
        }
        for label, (data, want) in cases.items():
            out = read(data)
            if want is None:
                self.assertTrue(out["error"].startswith("not a readable zip: the file does not inflate: "), out)
            else:
                self.assertEqual(out, want, label)


if __name__ == "__main__":
    try:
        unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=1)
    finally:
        import shutil
        shutil.rmtree(TMP, ignore_errors=True)
