"""Updates: the signed feed, the background download, the swap at the next start, rollback."""
import hashlib
import http.server
import json
import re
import os
import pwd
import shutil
import stat
import struct
import subprocess
import threading
import unittest
import zipfile

from carton_test import (BIN_DIR, EXE, WINDOWS, ScratchTestCase, host_path, pack, program, run, sealed_env,
                         small_filesystem, standin_runtime)


class FeedServer:
    """A small HTTP server of the test's own on 127.0.0.1: each path answers with bytes, a
    status, a redirect or a body cut short. It serves on a daemon thread and stops with the test."""

    def __init__(self, test):
        self.routes = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            timeout = 30

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append(self.path)
                answer = server.routes.get(self.path, ("status", 404))
                if isinstance(answer, bytes):
                    answer = ("body", answer)
                kind = answer[0]
                if kind == "status":
                    self.send_response(answer[1])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif kind == "redirect":
                    self.send_response(302)
                    self.send_header("Location", answer[1])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                else:
                    body = answer[1]
                    declared = len(body) if kind == "body" else len(body) * 2  # "cut": the rest never comes
                    self.send_response(200)
                    self.send_header("Content-Length", str(declared))
                    self.end_headers()
                    try:
                        self.wfile.write(body)
                        self.wfile.flush()
                    except (BrokenPipeError, ConnectionResetError):
                        pass  # the launcher stopped reading: what the test is about
                    if kind == "cut":
                        self.close_connection = True

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()
        test.addCleanup(self.stop)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.httpd.server_address[1], path)


def payload_of(path):
    """The application name and version a packed executable carries (before its Authenticode
    certificate table, when it is signed)."""
    with open(path, "rb") as packed:
        data = packed.read()
    if data[:2] == b"MZ":
        header = struct.unpack_from("<I", data, 0x3C)[0]
        optional = header + 24
        directories = optional + (96 if struct.unpack_from("<H", data, optional)[0] == 0x10B else 112)
        table, size = struct.unpack_from("<II", data, directories + 4 * 8)
        if table and table + size == len(data):
            data = data[:table]
    runtime_size, jar_size = struct.unpack("<QQ", data[-16:])
    head = len(data) - 16 - jar_size - runtime_size
    class_len, name_len, version = struct.unpack("<iii", data[head - 12:head])
    return data[head - 12 - name_len:head - 12].decode(), version


class UpdateCase(ScratchTestCase):
    """Version 1 packed with the feed of a server of the test's own, version 2 published there."""

    def setUp(self):
        super().setUp()
        self.server = FeedServer(self)
        self.home = self.mkdir("home")
        self.appdata = self.mkdir("appdata")
        self.folder = self.mkdir("folder")
        self.keys = self.path("keys")
        self.name = "Upd%d" % (os.getpid() % 100000)
        self.log = self.path("standin.log")
        result = run(program("carton-pack"), ["--update-keygen", host_path(self.keys)])
        self.assertEqual(result.returncode, 0, result.err)

    def env(self, trace=False):
        env = {"APPDATA": host_path(self.appdata), "no_proxy": "127.0.0.1", "http_proxy": None, "https_proxy": None,
               "CARTON_STANDIN_LOG": host_path(self.log)}
        if not WINDOWS:
            # Every per-user folder in one the test can hand to another user (Wine keeps HOME for its
            # own configuration, and TMPDIR for its server).
            env.update(HOME=self.home, TMPDIR=self.home, XDG_RUNTIME_DIR=None)
        if trace:
            env["CARTON_TRACE"] = "1"
        return env

    def jar(self):
        path = self.path("app.jar")
        if not os.path.exists(path):
            with zipfile.ZipFile(path, "w") as out:
                out.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: carton.test.Updated\n")
                if not WINDOWS:
                    with zipfile.ZipFile(os.path.join(BIN_DIR, "test-apps.jar")) as classes:
                        for info in classes.infolist():
                            if info.filename.startswith("carton/"):
                                out.writestr(info, classes.read(info))
                else:
                    out.writestr("carton/test/Updated.class", b"\xca\xfe\xba\xbe")
        return path

    def runtime(self, damaged=False):
        path = self.path("runtime-damaged.zip" if damaged else "runtime.zip")
        if os.path.exists(path):
            return path
        if WINDOWS:
            data = standin_runtime(extra=[("jre/lib/damaged", b"x")] if damaged else ())
            with open(path, "wb") as out:
                out.write(data)
            if damaged:
                self.replace_entry(path, "jre/bin/server/jvm.dll", b"MZ not a library")
        else:
            shutil.copy(os.path.join(BIN_DIR, "test-runtime.zip"), path)
            if damaged:
                self.replace_entry(path, "jre/lib/server/libjvm.so", b"\x7fELF not a library")
        return path

    @staticmethod
    def replace_entry(path, name, data):
        with zipfile.ZipFile(path) as source, zipfile.ZipFile(path + ".new", "w", zipfile.ZIP_DEFLATED) as out:
            for info in source.infolist():
                out.writestr(info, data if info.filename == name else source.read(info))
        os.replace(path + ".new", path)

    def pack_app(self, version, output, damaged=False, **options):
        """That version packed with the server's feed and the options."""
        base = {"jar": self.jar(), "runtime": self.runtime(damaged), "name": self.name, "output": output,
                "app_version": version, "app_argument": "v%d" % version, "update_url": self.server.url("/feed.json"),
                "update_key": os.path.join(self.keys, "update.pub"), "update_check": "start"}
        return pack(**dict(base, **options)).output

    def publish(self, executable, key=None, download="/app-v2"):
        """Writes the feed for the executable with carton-pack and serves both."""
        feed = self.path("feed.json")
        result = run(program("carton-pack"), [
            "--update-feed", host_path(executable), "--download-url", self.server.url(download),
            "--update-key", host_path(key or os.path.join(self.keys, "update.key")), "--output", host_path(feed),
            "--update-notes", "better"])
        self.assertEqual(result.returncode, 0, result.err)
        with open(feed, "rb") as text, open(feed + ".sig", "rb") as signature, open(executable, "rb") as exe:
            self.server.routes.update({"/feed.json": text.read(), "/feed.json.sig": signature.read(),
                                       download: exe.read()})
        return feed

    def sign(self, data):
        """Ed25519 over the bytes with the publisher's secret key (its seed, as DER), by openssl."""
        with open(os.path.join(self.keys, "update.key")) as text:
            seed = bytes.fromhex(text.read().strip())[:32]
        with open(self.path("seed.der"), "wb") as der:
            der.write(bytes.fromhex("302e020100300506032b657004220420") + seed)
        with open(self.path("signed"), "wb") as out:
            out.write(data)
        subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", self.path("seed.der"), "-keyform", "DER", "-rawin",
                        "-in", self.path("signed"), "-out", self.path("signed.sig")], check=True, env=sealed_env())
        with open(self.path("signed.sig"), "rb") as signature:
            return signature.read()

    def start(self, executable, *args, trace=False, preexec=None):
        return run(executable, list(args), env=self.env(trace), cwd=self.home, preexec=preexec)

    def leftovers(self):
        return sorted(name for name in os.listdir(self.folder) if ".carton-" in name)

    def version_said(self, result):
        # The launcher's progress text ends with no line end before the application's first line.
        return re.findall(r"version=v\d+", result.out)


class Publishing(UpdateCase):
    def test_keys_feed_and_what_inspect_shows(self):
        secret = os.path.join(self.keys, "update.key")
        public = os.path.join(self.keys, "update.pub")
        if not WINDOWS:
            self.assertEqual(stat.S_IMODE(os.stat(secret).st_mode), 0o600)
        with open(secret) as text:
            secret_text = text.read().strip()
        with open(public) as text:
            public_hex = text.read().strip()
        # A second key pair never replaces the first.
        again = run(program("carton-pack"), ["--update-keygen", host_path(self.keys)])
        self.assertEqual(again.returncode, 1)
        self.assertIn("never overwritten", again.err)
        with open(secret) as text:
            self.assertEqual(text.read().strip(), secret_text)
        app = self.pack_app(2, self.path("app2" + EXE))
        self.publish(app)
        with open(self.path("feed.json")) as text:
            feed = json.load(text)
        with open(app, "rb") as exe:
            data = exe.read()
        self.assertEqual(feed, {"format": 1, "name": self.name, "version": 2, "url": self.server.url("/app-v2"),
                                "size": len(data), "sha256": hashlib.sha256(data).hexdigest(), "notes": "better"})
        self.assertEqual(os.path.getsize(self.path("feed.json.sig")), 64)
        inspect = run(program("carton-pack"), ["--inspect", host_path(app)])
        fingerprint = "SHA256:" + hashlib.sha256(bytes.fromhex(public_hex)).hexdigest()
        self.assertIn("update feed: %s\n" % self.server.url("/feed.json"), inspect.out)
        self.assertIn("update key: %s\n" % fingerprint, inspect.out)
        self.assertIn("update check: start\n", inspect.out)
        for said in (inspect.out, inspect.err):
            self.assertNotIn(secret_text, said)

    def test_refused_pack_options(self):
        pub = host_path(os.path.join(self.keys, "update.pub"))
        key = host_path(os.path.join(self.keys, "update.key"))
        cases = [
            ({"update_url": "http://example.com/feed.json", "update_key": pub}, "plain http"),
            ({"update_url": "ftp://example.com/feed.json", "update_key": pub}, "only https"),
            ({"update_url": "https://example.com/feed.json"}, "needs --update-key"),
            ({"update_url": "https://example.com/feed.json", "update_key": key}, "is the secret key"),
            ({"update_url": "https://example.com/f", "update_key": pub, "update_check": "hourly"},
             "start, daily or never"),
        ]
        for options, said in cases:
            with self.subTest(said):
                result = pack(jar=self.jar(), runtime=self.runtime(), name=self.name, output=self.path("out" + EXE),
                              check=False, **options)
                self.assertEqual(result.returncode, 1, result.out)
                self.assertIn(said, result.err)
                self.assertFalse(os.path.exists(self.path("out" + EXE)))
        feed = run(program("carton-pack"), ["--update-feed", host_path(self.jar()), "--download-url", "https://e.com/a",
                                            "--update-key", pub, "--output", host_path(self.path("f.json"))])
        self.assertEqual(feed.returncode, 1)
        self.assertIn("no secret key", feed.err)
        self.assertFalse(os.path.exists(self.path("f.json")))


class Updates(UpdateCase):
    """Natively with the real JVM; under Wine with the stand-in, which says the same words."""

    def setUp(self):
        super().setUp()
        self.app = self.pack_app(1, os.path.join(self.folder, "app" + EXE))
        self.v2 = self.pack_app(2, self.path("app2" + EXE))
        with open(self.app, "rb") as exe:
            self.v1_bytes = exe.read()

    def install_directory(self):
        return os.path.join(self.appdata, self.name)

    def test_version_two_published_runs_at_the_next_start(self):
        self.publish(self.v2)
        first = self.start(self.app, "wait")
        self.assertEqual(first.returncode, 0, first.out + first.err)
        self.assertEqual(self.version_said(first), ["version=v1"], first.out)
        self.assertIn("staged-at-start=null\n", first.out)
        self.assertIn("staged=2\n", first.out)
        staged = self.leftovers()
        self.assertEqual(len(staged), 1, staged)
        self.assertTrue(staged[0].startswith("app%s.carton-new-" % EXE), staged)
        self.assertEqual(payload_of(self.app), (self.name, 1))

        second = self.start(self.app, trace=True)
        self.assertEqual(second.returncode, 0, second.out + second.err)
        self.assertEqual(self.version_said(second), ["version=v2"], second.out)
        self.assertEqual(payload_of(self.app), (self.name, 2))
        if not WINDOWS:  # (there the first start still runs from the old file until the new one ends)
            self.assertEqual(self.leftovers(), [], second.err)  # the old file went once main ran
        with open(os.path.join(self.install_directory(), "carton.version")) as installed:
            self.assertIn("2", installed.read())
        third = self.start(self.app)
        self.assertEqual(self.version_said(third), ["version=v2"], third.out)
        self.assertEqual(self.leftovers(), [])

    def test_update_command_applies_now(self):
        self.publish(self.v2)
        result = self.start(self.app, "---update")
        self.assertEqual(result.returncode, 0, result.out + result.err)
        self.assertIn("updated from version 1 to version 2", result.out)
        self.assertEqual(payload_of(self.app), (self.name, 2))
        again = self.start(self.app, "---update")
        self.assertEqual(again.returncode, 0, again.out)
        self.assertIn("version 2 is up to date", again.out)
        self.assertEqual(self.version_said(self.start(self.app)), ["version=v2"])

    def test_a_running_copy_keeps_the_swap_waiting(self):
        self.publish(self.v2)
        holder = run(self.app, ["hold"], env=self.env(), cwd=self.home, popen=True)
        self.addCleanup(lambda: holder.poll() is not None or holder.kill())
        said = b""
        while b"holding" not in said:
            block = holder.stdout.read1(4096)
            self.assertTrue(block, said)  # it ended without holding
            said += block
        waiting = self.start(self.app, "---update")
        self.assertEqual(waiting.returncode, 0, waiting.out)
        self.assertIn("version 2 is downloaded and runs from the next start", waiting.out)
        later = self.start(self.app, trace=True)
        self.assertEqual(self.version_said(later), ["version=v1"], later.out + later.err)
        self.assertIn("a copy of the application runs; version 2 waits", later.err)
        self.assertIn("staged-at-start=2", later.out)
        holder.stdin.close()
        self.assertEqual(holder.wait(timeout=120), 0)
        after = self.start(self.app)
        self.assertEqual(self.version_said(after), ["version=v2"], after.out + after.err)
        self.assertEqual(payload_of(self.app), (self.name, 2))

    def test_bad_feeds_and_downloads_leave_version_one(self):
        with open(self.v2, "rb") as exe:
            v2 = exe.read()
        other_keys = self.path("other-keys")
        run(program("carton-pack"), ["--update-keygen", host_path(other_keys)])
        other_name = self.pack_app(2, self.path("other" + EXE), name="Someone")
        v1_again = self.pack_app(1, self.path("again" + EXE))

        def feed_for(executable, key=None, download="/app-v2"):
            self.server.routes.clear()
            self.publish(executable, key=key, download=download)

        def tamper(**changes):
            def apply():
                feed_for(self.v2)
                feed = json.loads(self.server.routes["/feed.json"])
                feed.update(changes)
                self.server.routes["/feed.json"] = json.dumps(feed).encode()
            return apply

        def signed(feed):
            """A feed of the test's own, signed with the publisher's key by openssl."""
            text = json.dumps(feed).encode()
            self.server.routes.update({"/feed.json": text, "/feed.json.sig": self.sign(text)})

        junk = bytes(range(256)) * (len(v2) // 256)
        junk_feed = {"format": 1, "name": self.name, "version": 2, "url": self.server.url("/junk"),
                     "size": len(junk), "sha256": hashlib.sha256(junk).hexdigest(), "notes": ""}

        def route(path, answer):
            def apply():
                feed_for(self.v2)
                self.server.routes[path] = answer
            return apply

        cases = [
            ("signature fails", tamper(notes="changed after signing"), "signature"),
            ("signature missing", route("/feed.json.sig", ("status", 404)), "signature cannot be fetched"),
            ("another key", lambda: feed_for(self.v2, key=os.path.join(other_keys, "update.key")), "signature"),
            ("another application", lambda: feed_for(other_name), "the feed is for Someone"),
            ("size differs", lambda: (feed_for(self.v2), self.server.routes.update({"/app-v2": v2 + b"x"})),
             "more bytes than the feed's"),
            ("sha-256 differs", lambda: (feed_for(self.v2),
                                         self.server.routes.update({"/app-v2": v2[:-1] + bytes([v2[-1] ^ 1])})),
             "SHA-256"),
            ("cut short", route("/app-v2", ("cut", v2[:len(v2) // 2])), r"app-v2|bytes, not"),
            ("not a carton executable", lambda: (self.server.routes.update({"/junk": junk}), signed(junk_feed)),
             "no executable of"),
            ("download from plain http elsewhere", lambda: signed(dict(junk_feed, url="http://example.com/a")),
             "download address is refused"),
            ("not JSON", lambda: self.server.routes.update({"/feed.json": b"{", "/feed.json.sig": self.sign(b"{")}),
             "no JSON object"),
            ("feed 404", route("/feed.json", ("status", 404)), "answers 404"),
            ("feed 500", route("/feed.json", ("status", 500)), "answers 500"),
            ("download 500", route("/app-v2", ("status", 500)), "answers 500"),
            ("redirect to another host", route("/app-v2", ("redirect", "http://localhost:1/app-v2")), "redirect"),
            ("redirect to a missing file", lambda: (feed_for(self.v2), self.server.routes.update(
                {"/app-v2": ("redirect", "/gone")})), "answers 404"),
        ]
        for label, prepare, said in cases:
            with self.subTest(label):
                prepare()
                result = self.start(self.app, "---update")
                self.assertEqual(result.returncode, 1, result.out)
                self.assertRegex(result.out, said)
                self.assertEqual(len(result.out.strip().splitlines()), 1, result.out)
                self.assertEqual(self.leftovers(), [])
                with open(self.app, "rb") as exe:
                    self.assertEqual(exe.read(), self.v1_bytes)
                self.assertFalse(os.path.exists(os.path.join(self.install_directory(), "carton-update")))
        with self.subTest("equal version"):
            feed_for(v1_again, download="/again")
            result = self.start(self.app, "---update")
            self.assertEqual(result.returncode, 0, result.out)
            self.assertIn("is up to date", result.out)
        # A same-host redirect is followed; the start still runs version 1 whatever happened.
        route("/elsewhere", v2)()
        self.server.routes["/app-v2"] = ("redirect", "/elsewhere")
        self.assertEqual(self.start(self.app, "---update").returncode, 0)
        self.assertEqual(payload_of(self.app), (self.name, 2))

    def test_updates_off_and_never_do_not_look(self):
        self.publish(self.v2)
        os.makedirs(self.install_directory(), exist_ok=True)
        with open(os.path.join(self.install_directory(), "config"), "w") as config:
            config.write("Updates=off\n")
        result = self.start(self.app, trace=True)
        self.assertEqual(self.version_said(result), ["version=v1"])
        self.assertIn("update: no look this start: Updates=off in config", result.err)
        os.remove(os.path.join(self.install_directory(), "config"))
        never = self.pack_app(1, os.path.join(self.folder, "never" + EXE), update_check="never")
        result = self.start(never, trace=True)
        self.assertIn("update: no look this start: the application looks only when started with ---update",
                      result.err)
        self.assertEqual(self.server.requests, [])

    def test_rollback_when_version_two_cannot_start(self):
        broken = self.pack_app(2, self.path("broken" + EXE), damaged=True)
        self.publish(broken)
        first = self.start(self.app, "wait")
        self.assertIn("staged=2\n", first.out)
        second = self.start(self.app, trace=True)
        self.assertEqual(second.returncode, 0, second.out + second.err)
        self.assertEqual(self.version_said(second), ["version=v1"], second.out + second.err)
        self.assertEqual([line for line in second.err.splitlines() if "rolled back" in line][:1],
                         [line for line in second.err.splitlines() if "update: version 2 failed before main" in line])
        self.assertEqual(payload_of(self.app), (self.name, 1))
        third = self.start(self.app, "wait-not")
        self.assertEqual(self.version_said(third), ["version=v1"], third.out + third.err)
        self.assertEqual(self.leftovers(), [])

    def test_a_kill_at_each_step_leaves_one_or_two_running(self):
        """Each state a kill can leave, made by hand: a download cut off, a verified file staged,
        the old file linked aside, the new one moved in before the record went."""
        self.publish(self.v2)
        install = self.install_directory()
        self.assertEqual(self.version_said(self.start(self.app)), ["version=v1"])
        self.server.routes.clear()  # no new download while the states are looked at
        with open(self.v2, "rb") as exe:
            v2 = exe.read()
        record_text = "version=2\nfile=%s\nsize=%d\nsha256=%s\n"

        def reset():
            # A new file renamed into place: a process of the start just made may still run it.
            with open(self.app + ".new", "wb") as exe:
                exe.write(self.v1_bytes)
            os.chmod(self.app + ".new", 0o755)
            os.replace(self.app + ".new", self.app)
            for name in self.leftovers():
                os.remove(os.path.join(self.folder, name))
            for name in ("carton-update",):
                if os.path.exists(os.path.join(install, name)):
                    os.remove(os.path.join(install, name))

        def stage(name, data, record=True):
            path = os.path.join(self.folder, name)
            with open(path, "wb") as out:
                out.write(data)
            os.chmod(path, 0o755)
            if not record:
                return path
            with open(os.path.join(install, "carton-update"), "w") as out:
                out.write(record_text % (host_path(path), len(v2), hashlib.sha256(v2).hexdigest()))
            return path

        states = [
            ("download cut off", lambda: stage("app" + EXE + ".carton-new-abc123", v2[:999], record=False), "v1"),
            ("staged record written before the file was whole", lambda: stage("app" + EXE + ".carton-new-x", v2[:1000]), "v1"),
            ("staged", lambda: stage("app" + EXE + ".carton-new-y", v2), "v2"),
        ]
        if not WINDOWS:  # (a running executable is renamed on Windows: no link is made)
            states += [
            ("old file linked aside", lambda: (stage("app" + EXE + ".carton-new-z", v2),
                                               os.link(self.app, os.path.join(self.folder, "app" + EXE + ".carton-old-q"))),
             "v2"),
            ("new one moved in, record still there", lambda: (
                stage("app" + EXE + ".carton-new-w", v2), os.link(self.app, os.path.join(self.folder, "app" + EXE + ".carton-old-w")),
                os.replace(os.path.join(self.folder, "app" + EXE + ".carton-new-w"), self.app)), "v2"),
            ]
        for label, make, runs in states:
            with self.subTest(label):
                reset()
                make()
                result = self.start(self.app)
                self.assertEqual(result.returncode, 0, result.out + result.err)
                self.assertEqual(self.version_said(result), ["version=" + runs], result.out + result.err)
                after = self.start(self.app)
                self.assertEqual(self.version_said(after), ["version=" + runs])
                self.assertEqual(self.leftovers(), [])
                self.assertEqual(payload_of(self.app), (self.name, int(runs[1])))

    @unittest.skipIf(WINDOWS, "a small file system is mounted natively")
    def test_full_disk_during_the_download(self):
        self.publish(self.v2)
        folder = self.enterContext(small_filesystem(self, len(self.v1_bytes) + 256 * 1024))
        app = os.path.join(folder, "app" + EXE)
        shutil.copy(self.app, app)
        result = self.start(app, "---update")
        self.assertEqual(result.returncode, 1, result.out)
        self.assertIn("the download cannot be written", result.out)
        self.assertEqual([name for name in os.listdir(folder) if ".carton-" in name], [])
        self.assertEqual(self.version_said(self.start(app)), ["version=v1"])
        self.assertEqual(payload_of(app), (self.name, 1))

    @unittest.skipIf(WINDOWS, "another user is become natively")
    def test_a_folder_that_cannot_be_written_runs_the_update_from_the_install_directory(self):
        if os.geteuid() != 0:
            self.skipTest("becoming another user needs root")
        nobody = pwd.getpwnam("nobody")
        os.chmod(self.dir, 0o755)
        os.chmod(self.folder, 0o755)
        for folder in (self.home, self.appdata):
            os.chown(folder, nobody.pw_uid, nobody.pw_gid)

        def become():
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)

        self.publish(self.v2)
        first = self.start(self.app, "wait", preexec=become)
        self.assertIn("staged=2\n", first.out, first.err)
        self.assertEqual(self.leftovers(), [])
        for _ in range(2):
            later = self.start(self.app, preexec=become)
            self.assertEqual(later.returncode, 0, later.out + later.err)
            self.assertEqual(self.version_said(later), ["version=v2"], later.out + later.err)
            self.assertEqual(payload_of(self.app), (self.name, 1))

    @unittest.skipUnless(WINDOWS, "Authenticode signs Windows executables")
    def test_a_signed_executable_takes_only_its_own_signers_update(self):
        def sign(source, target, signer):
            cert, key = self.path(signer + ".pem"), self.path(signer + ".key")
            if not os.path.exists(cert):
                subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                                "-days", "3650", "-subj", "/CN=carton test " + signer], check=True, capture_output=True,
                               env=sealed_env())
            subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", source, "-out", target],
                           check=True, capture_output=True, env=sealed_env())
            return target

        sign(self.app, self.path("signed-app" + EXE), "first")
        os.replace(self.path("signed-app" + EXE), self.app)
        cases = [("another signer", sign(self.v2, self.path("v2-second" + EXE), "second"), 1),
                 ("unsigned", self.v2, 1),
                 ("the same signer", sign(self.v2, self.path("v2-first" + EXE), "first"), 0)]
        for label, executable, status in cases:
            with self.subTest(label):
                self.server.routes.clear()
                self.publish(executable)
                result = self.start(self.app, "---update")
                self.assertEqual(result.returncode, status, result.out)
                if status:
                    self.assertIn("not signed by the signer of the running executable", result.out)
                    self.assertEqual(payload_of(self.app), (self.name, 1))
        self.assertEqual(payload_of(self.app), (self.name, 2))


if __name__ == "__main__":
    unittest.main()
