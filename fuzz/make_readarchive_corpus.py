#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_readarchive: small archives of the kinds the reader meets."""
import io
import os
import sys
import zipfile


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek in, so it writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def archive(entries, method=zipfile.ZIP_DEFLATED, comment=b"", stream=False):
    out = Unseekable() if stream else io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=method) as z:
        z.comment = comment
        for name, data in entries:
            z.writestr(name, data)
    return bytes(out.data if stream else out.getvalue())


def main(directory):
    os.makedirs(directory, exist_ok=True)
    text = b"backup archive entry\n" * 40
    seeds = {
        "empty": archive([]),
        "comment": archive([], comment=b"only a comment"),
        "stored": archive([("a.txt", b"hello"), ("dir/", b""), ("dir/b", b"PK\x03\x04")], zipfile.ZIP_STORED),
        "deflated": archive([("text.txt", text), ("one", b"x")]),
        "streamed": archive([("s1", text), ("s2", b"PK\x07\x08 inside")], stream=True),
        "streamed-stored": archive([("s", b"data")], zipfile.ZIP_STORED, stream=True),
        "names": archive([("README.TXT", b"1"), ("readme.txt", b"2"), ("caf\u00e9", b"3")], zipfile.ZIP_STORED),
    }
    seeds["preamble"] = b"#!/bin/sh\nexit 0\n" + seeds["stored"]
    seeds["trailer"] = seeds["deflated"] + b"trailing garbage"
    seeds["truncated"] = seeds["deflated"][: len(seeds["deflated"]) // 2]
    for name, data in seeds.items():
        with open(os.path.join(directory, name + ".zip"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "fuzz/corpus/readarchive")
