#!/usr/bin/env python3
"""Build-time steps of the browser site (Python's standard library only).

    python3 tools/web_site.py pack DATA_DIR PACK NAME...
    python3 tools/web_site.py manifest DATA_DIR MANIFEST PACK_NAME WORKER_NAME NAME...
    python3 tools/web_site.py worker TEMPLATE SITE_DIR WORKER_NAME PACK_NAME FILE...
    python3 tools/web_site.py compress SITE_DIR
    python3 tools/web_site.py relay SITE_DIR (--port N | --url URL | --none)

pack: the shipped files NAME... of DATA_DIR, one after the other in one file PACK, which both
pages fetch from one address.

manifest: a script of the programs that gives the page the names and sizes of the files in the
pack, in its order, and the pack's address: PACK_NAME with a digest of the pack, so that no cache
anywhere gives an old pack for a new site; and the name of the site's service worker.

worker: the service worker SITE_DIR/WORKER_NAME, the script TEMPLATE behind the site's version
and the files FILE... of SITE_DIR it keeps, each with its SHA-256 digest (the pack PACK_NAME under
its address). The version is a digest of all of them and of the template, so that a change to
any of them makes a new worker, which the browser installs in place of the old one.

compress: beside every file of the site, FILE.gz, its gzip-compressed copy, for the server to
send to a client that accepts gzip (tools/web_server.py); a copy that would not be smaller is
not kept. A file is rewritten only when its bytes change, so that an unchanged site keeps the
validators a browser checks its cache with.

relay: SITE_DIR/relay.json, which names the relay served beside the site for the game page's
"Play with a friend": a port on the page's own host name ({"port": N}) or a relay's base URL
({"url": URL}); --none removes it. The site is built without one: whoever serves it knows where
its relay is (tools/web.sh starts one).
"""

import gzip
import hashlib
import json
import pathlib
import sys

COMPRESSED_SUFFIX = ".gz"
# What the game page reads to find the relay served beside it (host/web/page_share.js).
RELAY_FILE = "relay.json"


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


def pack_address(pack_name, pack_bytes):
    """Where the pages fetch the pack from: its name with a digest of its bytes."""
    return pack_name + "?" + hashlib.sha256(pack_bytes).hexdigest()[:16]


def manifest(data_dir, manifest_path, pack_name, worker_name, names):
    contents = shipped_contents(data_dir, names)
    address = pack_address(pack_name, b"".join(contents))
    files = [[name, len(data)] for name, data in zip(names, contents)]
    script = ("// Made by tools/web_site.py from the shipped files: their names and sizes, in the "
              "order the pack holds them, and the pack's address; the site's service worker.\n"
              f"Module.kivoShipped = {json.dumps({'pack': address, 'files': files})};\n"
              f"Module.kivoWorker = {json.dumps(worker_name)};\n")
    write(manifest_path, script.encode())


def worker(template, site_dir, worker_name, pack_name, names):
    site = pathlib.Path(site_dir)
    code = pathlib.Path(template).read_bytes()
    files = {}
    for name in names:
        data = (site / name).read_bytes()
        address = pack_address(name, data) if name == pack_name else name
        files[address] = hashlib.sha256(data).hexdigest()
    version = hashlib.sha256(json.dumps(files, sort_keys=True).encode() + code).hexdigest()[:16]
    kept = json.dumps({"version": version, "files": files}, indent=1, sort_keys=True)
    script = ("// Made by tools/web_site.py: the site's version and the files the worker keeps, "
              "each with its SHA-256 digest.\n"
              f"const kSite = {kept};\n\n")
    write_if_changed(site / worker_name, script.encode() + code)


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


def relay(site_dir, how, value):
    path = pathlib.Path(site_dir) / RELAY_FILE
    if how == "--none":
        path.unlink(missing_ok=True)
        return
    named = {"port": int(value)} if how == "--port" else {"url": value}
    if how == "--port" and not 0 < named["port"] < 65536:
        sys.exit(f"relay: no port {value}")
    write(path, (json.dumps(named) + "\n").encode())


def main(arguments):
    if len(arguments) >= 4 and arguments[0] == "pack":
        pack(arguments[1], arguments[2], arguments[3:])
    elif len(arguments) >= 6 and arguments[0] == "manifest":
        manifest(arguments[1], arguments[2], arguments[3], arguments[4], arguments[5:])
    elif len(arguments) >= 6 and arguments[0] == "worker":
        worker(arguments[1], arguments[2], arguments[3], arguments[4], arguments[5:])
    elif len(arguments) == 2 and arguments[0] == "compress":
        compress(arguments[1])
    elif len(arguments) == 4 and arguments[0] == "relay" and arguments[2] in ("--port", "--url"):
        relay(arguments[1], arguments[2], arguments[3])
    elif arguments[:1] == ["relay"] and arguments[2:] == ["--none"]:
        relay(arguments[1], "--none", None)
    else:
        sys.exit(__doc__)

if __name__ == "__main__":
    main(sys.argv[1:])
