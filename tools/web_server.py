#!/usr/bin/env python3
"""Serves the browser site as it is meant to be served (Python's standard library only).

    python3 tools/web_server.py [--bind ADDRESS] [--port N] SITE_DIR

A file is sent gzip-compressed to a client that accepts gzip, from the FILE.gz the build makes
beside it (tools/web_site.py), and as it is to any other; the programs' .wasm go out as
application/wasm, so that the browser compiles them while they arrive. Every answer may be kept
by the browser and is checked again before each use: an unchanged file then costs a 304 without
a body, so a second page reuses what the first fetched and a rebuilt site is seen at once.
tools/web.sh and the browser tests serve the site with this module.
"""

import argparse
import http.server
import os
import pathlib
import posixpath
import urllib.parse

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".wasm": "application/wasm",
    ".pack": "application/octet-stream",
    ".webmanifest": "application/manifest+json",
    ".png": "image/png",
    ".svg": "image/svg+xml",
    ".gz": "application/gzip",
}
CACHE_CONTROL = "no-cache"
COMPRESSED_SUFFIX = ".gz"


def accepts_gzip(accept_encoding):
    """Whether an Accept-Encoding header lets the answer be gzip-compressed."""
    weights = {}
    for item in (accept_encoding or "").split(","):
        coding, _, parameters = item.strip().partition(";")
        weight = 1.0
        for parameter in parameters.split(";"):
            name, _, value = parameter.strip().partition("=")
            if name.strip().lower() == "q":
                try:
                    weight = float(value)
                except ValueError:
                    weight = 0.0
        if coding:
            weights[coding.strip().lower()] = weight
    if "gzip" in weights:
        return weights["gzip"] > 0
    return weights.get("*", 0) > 0


class SiteHandler(http.server.BaseHTTPRequestHandler):
    """GET and HEAD of the files in the site folder (the class attribute site); no listings."""

    site = pathlib.Path(".")
    quiet = False
    protocol_version = "HTTP/1.1"
    # The headers and the body go out as two writes: without this the body's last packet waits
    # for the client's delayed acknowledgement of the headers, tens of milliseconds.
    disable_nagle_algorithm = True

    def do_GET(self):  # noqa: N802 - the base class's name
        self.respond(with_body=True)

    def do_HEAD(self):  # noqa: N802 - the base class's name
        self.respond(with_body=False)

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        if not self.quiet:
            super().log_message(format, *args)

    def site_file(self):
        """The file the request names in the site, or None."""
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        parts = [part for part in posixpath.normpath("/" + path).split("/") if part]
        if any(part in (".", "..") or "\\" in part for part in parts):
            return None
        candidate = self.site.joinpath(*parts) if parts else self.site
        if candidate.is_dir():
            candidate = candidate / "index.html"
        try:
            resolved = candidate.resolve(strict=True)
        except OSError:
            return None
        if not resolved.is_file() or not resolved.is_relative_to(self.site.resolve()):
            return None
        return resolved

    @staticmethod
    def compressed_copy(path):
        """FILE.gz beside path when it is as new as path itself, or None."""
        copy = path.with_name(path.name + COMPRESSED_SUFFIX)
        try:
            if copy.stat().st_mtime_ns >= path.stat().st_mtime_ns:
                return copy
        except OSError:
            pass
        return None

    def respond(self, with_body):
        path = self.site_file()
        if path is None:
            self.send_error(404, "Not found")
            return
        compressed = None
        if path.suffix != COMPRESSED_SUFFIX:
            compressed = self.compressed_copy(path)
        if compressed is not None and not accepts_gzip(self.headers.get("Accept-Encoding")):
            sent = path
        else:
            sent = compressed or path
        status = sent.stat()
        tag = f'"{status.st_mtime_ns:x}-{status.st_size:x}{"-gzip" if sent is compressed else ""}"'
        if tag in [t.strip() for t in self.headers.get("If-None-Match", "").split(",")]:
            self.send_response(304)
            self.send_common_headers(tag, compressed is not None)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type",
                         CONTENT_TYPES.get(path.suffix, "application/octet-stream"))
        if sent is compressed:
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(status.st_size))
        self.send_common_headers(tag, compressed is not None)
        self.end_headers()
        if with_body:
            self.wfile.write(sent.read_bytes())

    def send_common_headers(self, tag, negotiated):
        self.send_header("Cache-Control", CACHE_CONTROL)
        self.send_header("ETag", tag)
        if negotiated:
            self.send_header("Vary", "Accept-Encoding")


def make_server(site, bind="127.0.0.1", port=0, quiet=False):
    """A threading HTTP server for the site folder; port 0 takes a free one."""
    handler = type("Handler", (SiteHandler,), {"site": pathlib.Path(site), "quiet": quiet})
    return http.server.ThreadingHTTPServer((bind, port), handler)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("site", help="the site folder (build-web)")
    parser.add_argument("--bind", default="127.0.0.1", help="the address (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=8000, help="the port (default 8000)")
    args = parser.parse_args()
    if not os.path.isdir(args.site):
        parser.error(f"{args.site} is not a folder: build the site first")
    server = make_server(args.site, args.bind, args.port)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
