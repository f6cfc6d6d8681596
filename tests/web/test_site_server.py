"""The site's server (tools/web_server.py) and its compressed copies (tools/web_site.py), without a
browser: what a client is sent for what it accepts."""

import gzip
import hashlib
import http.client
import json
import os
import pathlib
import shutil
import tempfile
import threading
import unittest

from webharness import web_server
import web_site

WASM = bytes(range(256)) * 64
PAGE = b"<!DOCTYPE html><title>t</title>" + b"<p>the page</p>" * 50


class SiteServerTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        root = pathlib.Path(tempfile.mkdtemp(prefix="kivo-site-"))
        cls.addClassCleanup(shutil.rmtree, root, ignore_errors=True)
        cls.site = root / "site"
        cls.site.mkdir()
        (root / "secret.txt").write_bytes(b"outside the site")
        (cls.site / "a.wasm").write_bytes(WASM)
        (cls.site / "index.html").write_bytes(PAGE)
        (cls.site / "kivo.css").write_bytes(b"body{}")
        (cls.site / "stale.js").write_bytes(b"let fresh = 1;" * 20)
        web_site.compress(cls.site)
        # A copy older than its file is not sent: the file changed after the site was built.
        stale = cls.site / "stale.js.gz"
        os.utime(stale, ns=(1, 1))
        server = web_server.make_server(cls.site, quiet=True)
        cls.addClassCleanup(server.server_close)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        cls.addClassCleanup(server.shutdown)
        cls.port = server.server_address[1]

    def fetch(self, path, accept_encoding=None, method="GET", headers=()):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        self.addCleanup(connection.close)
        connection.putrequest(method, path, skip_accept_encoding=True)
        if accept_encoding is not None:
            connection.putheader("Accept-Encoding", accept_encoding)
        for name, value in headers:
            connection.putheader(name, value)
        connection.endheaders()
        response = connection.getresponse()
        return response, response.read()

    def test_gzip_is_sent_only_where_the_client_accepts_it(self):
        """Catches a compressed body sent to a client that does not take it (no header, gzip
        refused with q=0, only other codings), a plain one to a client that does, and a wrong
        Content-Type, Content-Length or Vary."""
        cases = {
            None: False, "": False, "identity": False, "gzip": True, "gzip, deflate, br": True,
            "deflate, br": False, "GZip;q=0.5": True, "gzip;q=0": False, "gzip; q=0.0": False,
            "*": True, "*;q=0.1, gzip;q=0": False, "br;q=1, *;q=0": False,
        }
        for accept, compressed in cases.items():
            with self.subTest(accept_encoding=accept):
                response, body = self.fetch("/a.wasm", accept)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.getheader("Content-Type"), "application/wasm")
                self.assertEqual(response.getheader("Vary"), "Accept-Encoding")
                self.assertEqual(response.getheader("Content-Length"), str(len(body)))
                self.assertEqual(response.getheader("Content-Encoding"),
                                 "gzip" if compressed else None)
                self.assertEqual(gzip.decompress(body) if compressed else body, WASM)
                if compressed:
                    self.assertLess(len(body), len(WASM))

    def test_files_without_a_fresh_copy_are_sent_as_they_are(self):
        """Catches a copy sent for a file changed after it was made, and a Content-Encoding for a
        file the build kept no copy of (too small to gain)."""
        for path, data in (("/stale.js", b"let fresh = 1;" * 20), ("/kivo.css", b"body{}")):
            with self.subTest(path):
                response, body = self.fetch(path, "gzip")
                self.assertEqual(response.status, 200)
                self.assertIsNone(response.getheader("Content-Encoding"))
                self.assertEqual(body, data)
        self.assertFalse((self.site / "kivo.css.gz").exists(), "a copy larger than its file")

    def test_an_unchanged_file_is_revalidated_without_its_body(self):
        """Catches answers a browser may not keep, validators that do not tell the compressed
        copy from the plain file, and a 304 that does not come or carries a body."""
        for accept in ("gzip", None):
            with self.subTest(accept_encoding=accept):
                response, _ = self.fetch("/a.wasm", accept)
                self.assertEqual(response.getheader("Cache-Control"), "no-cache")
                tag = response.getheader("ETag")
                again, body = self.fetch("/a.wasm", accept, headers=[("If-None-Match", tag)])
                self.assertEqual((again.status, body), (304, b""))
                self.assertEqual(again.getheader("ETag"), tag)
        plain, _ = self.fetch("/a.wasm")
        compressed, _ = self.fetch("/a.wasm", "gzip")
        self.assertNotEqual(plain.getheader("ETag"), compressed.getheader("ETag"))
        other, body = self.fetch("/a.wasm",
                                 headers=[("If-None-Match", compressed.getheader("ETag"))])
        self.assertEqual((other.status, body), (200, WASM))

    def test_only_the_sites_files_are_served(self):
        """Catches a path that leaves the site folder, a listing of a folder, and a HEAD that
        sends a body; / is the index page."""
        response, body = self.fetch("/", "gzip")
        self.assertEqual(gzip.decompress(body), PAGE)
        self.assertEqual(response.getheader("Content-Type"), "text/html; charset=utf-8")
        response, body = self.fetch("/a.wasm", "gzip", method="HEAD")
        self.assertEqual((response.status, body), (200, b""))
        self.assertEqual(response.getheader("Content-Encoding"), "gzip")
        for path in ("/../secret.txt", "/%2e%2e/secret.txt", "/missing.wasm", "/a.wasm/x",
                     "/..%2fsecret.txt"):
            with self.subTest(path):
                response, _ = self.fetch(path)
                self.assertEqual(response.status, 404)

    def test_compressing_an_unchanged_site_again_keeps_its_copies(self):
        """Catches a rebuild that rewrites the copies of unchanged files, which would change the
        validators a browser's cache is checked with, and a copy left behind for a file that is
        gone."""
        site = pathlib.Path(tempfile.mkdtemp(prefix="kivo-site-"))
        self.addCleanup(shutil.rmtree, site, ignore_errors=True)
        (site / "a.wasm").write_bytes(WASM)
        (site / "gone.js").write_bytes(PAGE)
        web_site.compress(site)
        copy = site / "a.wasm.gz"
        before = (copy.read_bytes(), copy.stat().st_mtime_ns)
        (site / "gone.js").unlink()
        web_site.compress(site)
        self.assertEqual((copy.read_bytes(), copy.stat().st_mtime_ns), before)
        self.assertEqual(gzip.decompress(before[0]), WASM)
        self.assertEqual(sorted(path.name for path in site.iterdir()), ["a.wasm", "a.wasm.gz"])

    def test_the_worker_names_every_kept_file_with_its_digest_and_a_version_of_them_all(self):
        """Catches a worker that keeps a file under another address than the page fetches (the
        pack with its digest), whose digests are not the files', whose version stays the same
        when a file or the worker's own script changes, or that is rewritten (a new validator,
        a new install) for a site that did not change."""
        root = pathlib.Path(tempfile.mkdtemp(prefix="kivo-site-"))
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        site, template = root / "site", root / "worker.js"
        site.mkdir()
        template.write_bytes(b"self.addEventListener('fetch', () => {});\n")
        pack = b"shipped files, one after the other"
        files = {"kivo.html": PAGE, "a.wasm": WASM, "shipped.pack": pack}
        for name, data in files.items():
            (site / name).write_bytes(data)

        def made():
            web_site.worker(template, site, "sw.js", "shipped.pack", list(files))
            script = (site / "sw.js").read_bytes()
            kept = json.loads(script[script.index(b"{"):script.index(b"};") + 1])
            self.assertTrue(script.endswith(template.read_bytes()), "the worker's own script")
            return kept, (site / "sw.js").stat().st_mtime_ns

        first, written = made()
        pack_address = "shipped.pack?" + hashlib.sha256(pack).hexdigest()[:16]
        self.assertEqual(first["files"], {
            "kivo.html": hashlib.sha256(PAGE).hexdigest(), "a.wasm": hashlib.sha256(WASM).hexdigest(),
            pack_address: hashlib.sha256(pack).hexdigest()})
        self.assertEqual(made(), (first, written), "the worker of an unchanged site")
        versions = {first["version"]}
        for change in ("a page", "the worker's script"):
            with self.subTest(change):
                if change == "a page":
                    (site / "kivo.html").write_bytes(PAGE + b"<p>new</p>")
                else:
                    template.write_bytes(template.read_bytes() + b"// new\n")
                kept, _ = made()
                self.assertNotIn(kept["version"], versions)
                versions.add(kept["version"])


if __name__ == "__main__":
    unittest.main()
