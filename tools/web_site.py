#!/usr/bin/env python3
"""Build-time steps of the browser site (Python's standard library only).

    python3 tools/web_site.py pack DATA_DIR PACK MANIFEST NAME...
    python3 tools/web_site.py compress SITE_DIR

pack: the shipped files NAME... of DATA_DIR, one after the other in one file PACK, which both
pages fetch from one address; and MANIFEST, a script of the programs that gives the page their
names and sizes in that order and the pack's address, which carries a digest of the pack so that
no cache anywhere gives an old pack for a new site.

compress: beside every file of the site, FILE.gz, its gzip-compressed copy, for the server to
send to a client that accepts gzip (tools/web_server.py); a copy that would not be smaller is
not kept. A file is rewritten only when its bytes change, so that an unchanged site keeps the
validators a browser checks its cache with.
"""

import gzip
import hashlib
import json
import pathlib
import sys

COMPRESSED_SUFFIX = ".gz"


def write_if_changed(path, data):
    path = pathlib.Path(path)
    if path.is_file() and path.read_bytes() == data:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(path.name + ".new")
    temporary.write_bytes(data)
    temporary.replace(path)


def pack(data_dir, pack_path, manifest_path, names):
    contents = [(pathlib.Path(data_dir) / name).read_bytes() for name in names]
    packed = b"".join(contents)
    address = pathlib.Path(pack_path).name + "?" + hashlib.sha256(packed).hexdigest()[:16]
    manifest = {"pack": address,
                "files": [[name, len(data)] for name, data in zip(names, contents)]}
    script = ("// Made by tools/web_site.py from the shipped files: their names and sizes, in the "
              "order the pack holds them, and the pack's address.\n"
              f"Module.kivoShipped = {json.dumps(manifest)};\n")
    write_if_changed(pack_path, packed)
    write_if_changed(manifest_path, script.encode())


def compress(site_dir):
    for path in sorted(pathlib.Path(site_dir).iterdir()):
        if not path.is_file() or path.suffix == COMPRESSED_SUFFIX:
            continue
        copy = path.with_name(path.name + COMPRESSED_SUFFIX)
        data = path.read_bytes()
        # No name and no time in the header: the same file always gives the same bytes.
        compressed = gzip.compress(data, compresslevel=9, mtime=0)
        if len(compressed) < len(data):
            write_if_changed(copy, compressed)
            if copy.stat().st_mtime_ns < path.stat().st_mtime_ns:
                copy.touch()
        else:
            copy.unlink(missing_ok=True)
    for copy in pathlib.Path(site_dir).glob("*" + COMPRESSED_SUFFIX):
        if not copy.with_suffix("").is_file():
            copy.unlink()


def main(arguments):
    if len(arguments) >= 5 and arguments[0] == "pack":
        pack(arguments[1], arguments[2], arguments[3], arguments[4:])
    elif len(arguments) == 2 and arguments[0] == "compress":
        compress(arguments[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
