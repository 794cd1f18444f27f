"""Start-up and the boot phase, run as the real program against a local HTTP server.

The server binds 127.0.0.1 on a port the system picks; nothing else is ever contacted.
"""
import http.server
import os
import pathlib
import signal
import subprocess
import tempfile
import threading
import time
import unittest

BIN = pathlib.Path(os.environ.get("KORVANE_BIN_DIR", "../../build")) / "korvane-tui"
WAIT = 20  # seconds: upper bound for any single run

STALL = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/artifact":
            body = b"k" * 3000
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/stall":
            # Announce a body, send a little of it, then wait until the test ends.
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"s" * 1000)
            self.wfile.flush()
            STALL.wait(WAIT)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def log_message(self, *args):
        pass


class BootTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        cls.server.daemon_threads = True
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()
        cls.base = "http://127.0.0.1:%d" % cls.server.server_port

    @classmethod
    def tearDownClass(cls):
        STALL.set()
        cls.server.shutdown()
        cls.server.server_close()

    def setUp(self):
        self.umask = os.umask(0o022)
        os.umask(self.umask)
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("KORVANE_BOOT_")}
        env.update(extra)
        return env

    def run_program(self, *args, **env):
        return subprocess.run([str(BIN), *args], env=self.env(**env), capture_output=True,
                              stdin=subprocess.DEVNULL,
                              text=True, timeout=WAIT, cwd=self.dir)

    def leftovers(self):
        return [p.name for p in self.dir.rglob("*") if ".part-" in p.name]

    def test_version(self):
        r = self.run_program("-version", "-workspace", "/nowhere", "-boot-only")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "korvane-tui 3.15.5\n", ""))
        r = self.run_program("--version")
        self.assertEqual((r.returncode, r.stdout), (0, "korvane-tui 3.15.5\n"))
        # On/off options also take a boolean value after "=".
        r = self.run_program("-version=true")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "korvane-tui 3.15.5\n", ""))
        r = self.run_program("-version=false", "-boot-only=True")
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)
        self.assertTrue(r.stderr.startswith("Success · Verified\n"), r.stderr)

    def test_option_errors_print_the_usage(self):
        for args in (["-bogus"], ["--workspace"], ["-version=yes"], ["-boot-only=2"]):
            with self.subTest(args=args):
                r = self.run_program(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, "")
                self.assertIn("usage: korvane-tui", r.stderr)
                self.assertIn("run the install/update phase and exit", r.stderr)
        r = self.run_program("-help")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertTrue(r.stderr.startswith("usage: korvane-tui"))

    def test_boot_only_failure_is_one_line(self):
        dest = self.dir / "out" / "a.bin"
        r = self.run_program("-boot-only", KORVANE_BOOT_ARTIFACT_URL=self.base + "/missing",
                             KORVANE_BOOT_ARTIFACT_DEST=str(dest))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "korvane: %s/missing returned HTTP 404\n" % self.base)
        self.assertFalse(dest.exists())

    def test_boot_only_download(self):
        dest = self.dir / "out" / "a.bin"
        r = self.run_program("-boot-only", KORVANE_BOOT_ARTIFACT_URL=self.base + "/artifact",
                             KORVANE_BOOT_ARTIFACT_DEST=str(dest), KORVANE_BOOT_VERSION_FROM="3.14.0",
                             KORVANE_BOOT_VERSION_TO="3.15.5")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(dest.read_bytes(), b"k" * 3000)
        self.assertTrue(r.stderr.startswith("==> Download size: 2.9 KiB\n"))
        self.assertTrue(r.stderr.endswith(
            "#" * 200 + " 100.0%\n"
            "Success · Updated\n"
            "  version   3.14.0 → 3.15.5\n"
            "  surface   korvane-tui 3.15.5\n"
            "  artifact  a.bin (2.9 KiB)\n"
            "  starting the live surface…\n"), r.stderr[-300:])
        self.assertEqual(self.leftovers(), [])

    def test_checked_download_fails_whole(self):
        # The size and the digest the launcher gives are checked by the real program: a
        # mismatch is one line on standard error, no full bar, and nothing installed, not even
        # the folders made for it.
        good = "1e668e6b850b1eb4bb89dc81d727b07b973d7d19e8fc87bcc55ab21c0a88da7a"  # sha256 of 3000 "k"
        cases = [
            ({"KORVANE_BOOT_ARTIFACT_SIZE": "1024"},
             "korvane: the download is larger than the expected 1.0 KiB: the server announced 2.9 KiB\n"),
            ({"KORVANE_BOOT_ARTIFACT_SIZE": "4096"}, "korvane: the download ended early: 2.9 KiB of 4.0 KiB\n"),
            ({"KORVANE_BOOT_ARTIFACT_SHA256": "0" * 64},
             "korvane: the download does not have the expected SHA-256 digest %s (it has %s); "
             "nothing was installed\n" % ("0" * 64, good)),
            ({"KORVANE_BOOT_ARTIFACT_SHA256": "not-a-digest"},
             "korvane: KORVANE_BOOT_ARTIFACT_SHA256 is not a SHA-256 digest: it must be 64 hexadecimal digits\n"),
        ]
        for extra, want in cases:
            with self.subTest(extra=extra):
                dest = self.dir / "new" / "a.bin"
                r = self.run_program("-boot-only", KORVANE_BOOT_ARTIFACT_URL=self.base + "/artifact",
                                     KORVANE_BOOT_ARTIFACT_DEST=str(dest), **extra)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(r.stderr.endswith(want), r.stderr[-400:])
                self.assertNotIn("100.0%", r.stderr)
                self.assertFalse((self.dir / "new").exists())
        dest = self.dir / "new" / "a.bin"
        r = self.run_program("-boot-only", KORVANE_BOOT_ARTIFACT_URL=self.base + "/artifact",
                             KORVANE_BOOT_ARTIFACT_DEST=str(dest), KORVANE_BOOT_ARTIFACT_SIZE="3000",
                             KORVANE_BOOT_ARTIFACT_SHA256=good.upper())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(dest.read_bytes(), b"k" * 3000)
        self.assertEqual(dest.stat().st_mode & 0o777, 0o666 & ~self.umask)

    def test_normal_start_continues_after_a_failed_update(self):
        r = self.run_program(KORVANE_BOOT_ARTIFACT_URL=self.base + "/missing",
                             KORVANE_BOOT_ARTIFACT_DEST=str(self.dir / "a.bin"))
        lines = r.stderr.splitlines()
        self.assertEqual(lines[:2], [
            "korvane: the update step did not finish: %s/missing returned HTTP 404" % self.base,
            "korvane: continuing on the installed version.",
        ])
        # TODO(lead): with the real surface, run this start in tmux and check that the screen
        # opens after these two lines; for now only the stand-in surface's line follows.
        self.assertGreater(len(lines), 2)

    def test_interrupted_download_leaves_nothing_behind(self):
        dest = self.dir / "a.bin"
        dest.write_text("installed")
        proc = subprocess.Popen([str(BIN), "-boot-only"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE,
                                env=self.env(KORVANE_BOOT_ARTIFACT_URL=self.base + "/stall",
                                             KORVANE_BOOT_ARTIFACT_DEST=str(dest)))
        try:
            deadline = time.monotonic() + WAIT
            while not self.leftovers() and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertTrue(self.leftovers(), "the download never started")
            proc.send_signal(signal.SIGINT)
            proc.wait(timeout=WAIT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()
        self.assertEqual(proc.returncode, -signal.SIGINT)
        self.assertEqual(dest.read_text(), "installed")
        self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
