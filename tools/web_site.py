#!/usr/bin/env python3
"""Build-time steps of the browser site (Python's standard library only).

    python3 tools/web_site.py pack DATA_DIR PACK NAME...
    python3 tools/web_site.py manifest DATA_DIR MANIFEST PACK_NAME NAME...
    python3 tools/web_site.py compress SITE_DIR

pack: the shipped files NAME... of DATA_DIR, one after the other in one file PACK, which both
pages fetch from one address.

manifest: a script of the programs that gives the page the names and sizes of the files in the
pack, in its order, and the pack's address: PACK_NAME with a digest of the pack, so that no cache
anywhere gives an old pack for a new site.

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


def write(path, data):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(path.name + ".new")
    temporary.write_bytes(data)
    temporary.replace(path)


def write_if_changed(path, data):
    path = pathlib.Path(path)
    if not path.is_file() or path.read_bytes() != data:
        write(path, data)


def shipped_contents(data_dir, names):
    return [(pathlib.Path(data_dir) / name).read_bytes() for name in names]


def pack(data_dir, pack_path, names):
    write(pack_path, b"".join(shipped_contents(data_dir, names)))


def manifest(data_dir, manifest_path, pack_name, names):
    contents = shipped_contents(data_dir, names)
    address = pack_name + "?" + hashlib.sha256(b"".join(contents)).hexdigest()[:16]
    files = [[name, len(data)] for name, data in zip(names, contents)]
    script = ("// Made by tools/web_site.py from the shipped files: their names and sizes, in the "
              "order the pack holds them, and the pack's address.\n"
              f"Module.kivoShipped = {json.dumps({'pack': address, 'files': files})};\n")
    write(manifest_path, script.encode())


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
    if len(arguments) >= 4 and arguments[0] == "pack":
        pack(arguments[1], arguments[2], arguments[3:])
    elif len(arguments) >= 5 and arguments[0] == "manifest":
        manifest(arguments[1], arguments[2], arguments[3], arguments[4:])
    elif len(arguments) == 2 and arguments[0] == "compress":
        compress(arguments[1])
    else:
        sys.exit(__doc__)

if __name__ == "__main__":
    main(sys.argv[1:])
