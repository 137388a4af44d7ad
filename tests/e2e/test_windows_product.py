"""What a user sees and can trust: the trace switch (both builds); under Wine the library search
that never takes a planted library, and, on a virtual display, the message box of a launcher
that fails with nowhere to print and the progress window of a first install."""
import io
import os
import re
import shutil
import subprocess
import time
import unittest
import uuid
import zipfile

from carton_test import (BIN_DIR, WINDOWS, ScratchTestCase, host_path, payload, program, run, standin_runtime,
                         user_env, write_launcher)
from test_driver import release
from test_install import RUNTIME, jar_with_manifest

EXE = ".exe" if WINDOWS else ""


class ProductCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.name = "Prod" + uuid.uuid4().hex[:8]
        self.appdata = self.mkdir("appdata")
        self.log = self.path("standin.log")

    def pack(self, runtime=RUNTIME, main_class="carton/test/Args", folder=None):
        self.launcher = write_launcher(os.path.join(folder or self.dir, "app" + EXE),
                                       payload(self.name, main_class, 1, runtime, jar_with_manifest("Version: 1")))
        return self.launcher

    def start(self, args=(), env=None, cwd=None):
        full = user_env(self.appdata)
        full["CARTON_STANDIN_LOG"] = host_path(self.log)
        full.update(env or {})
        return run(self.launcher, list(args), cwd=cwd or self.dir, env=full)

    def records(self):
        with open(self.log) as log:
            return log.read().splitlines()


class TraceSwitch(ProductCase):
    def test_steps_on_standard_error(self):
        self.pack()
        quiet = self.start(["---", "x"])
        self.assertEqual(quiet.returncode, 0, quiet.out + quiet.err)
        self.assertNotIn("carton:", quiet.err)
        for args, decision in (([], "refresh"), (["---", "x"], "nothing to do"), ([], "installed version 1")):
            with self.subTest(args=args):
                traced = self.start(args, env={"CARTON_TRACE": "1"})
                self.assertEqual(traced.returncode, 0, traced.out + traced.err)
                lines = [line for line in traced.err.splitlines() if line.startswith("carton: ")]
                text = "\n".join(lines)
                for step in ("payload of ", "application %s" % self.name, "single-instance guard %s: taken" % self.name,
                             "install directory: ", "installation: ", "update: ", decision,
                             "JVM option: -Djava.class.path=%s.jar" % self.name, "JVM option: -Djava.home=jre",
                             "JVM library loaded: ", "main class carton/test/Args"):
                    self.assertIn(step, text)
                self.assertNotIn("carton: ", traced.out)


@unittest.skipUnless(WINDOWS, "the Windows library search")
class LibrarySearch(ProductCase):
    def test_a_planted_library_is_never_loaded(self):
        with open(os.path.join(BIN_DIR, "cartondep.dll"), "rb") as genuine:
            runtime = standin_runtime([("jre/bin/cartondep.dll", genuine.read())], library="jvm_dependency.dll")
        downloads = self.mkdir("Downloads")
        self.pack(runtime=runtime, folder=downloads)
        planted = os.path.join(BIN_DIR, "planted", "cartondep.dll")
        on_path = self.mkdir("on-path")
        working = self.mkdir("working")
        for place in (downloads, on_path, working):
            shutil.copy(planted, os.path.join(place, "cartondep.dll"))
        env = {"WINDOWS_PATH": host_path(on_path) + ";C:\\windows\\system32;C:\\windows"}
        for args in ([], ["---", "again"]):
            with self.subTest(args=args):
                result = self.start(args, env=env, cwd=working)
                self.assertEqual(result.returncode, 0, result.out + result.err)
                self.assertIn("dependency genuine", self.records())


@unittest.skipUnless(WINDOWS, "Windows paths")
class AnyUserName(ProductCase):
    def test_unicode_and_long_paths_install_and_run(self):
        cases = [
            ("Cyrillic", ["Users", "\u0410\u043d\u0434\u0440\u0435\u0439", "AppData"], "\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438"),
            ("CJK", ["Users", "\u674e", "AppData"], "\u4e0b\u8f7d"),
            ("emoji", ["Users", "smile \U0001F600", "AppData"], "apps \U0001F680"),
            ("deeper than 260", ["Users"] + ["a-rather-long-folder-name-for-a-deep-profile-%d" % i for i in range(5)],
             "Downloads"),
        ]
        for label, appdata_parts, folder in cases:
            with self.subTest(label):
                self.name = "Prod" + uuid.uuid4().hex[:8]
                self.appdata = self.mkdir(label, *appdata_parts)
                if label == "deeper than 260":
                    self.assertGreater(len(host_path(self.appdata)), 260)
                self.pack(runtime=standin_runtime(), folder=self.mkdir(label, folder))
                for args in ([], ["---", "again"], []):
                    if os.path.exists(self.log):
                        os.remove(self.log)
                    result = self.start(args)
                    self.assertEqual(result.returncode, 0, result.out + result.err)
                    self.assertIn("args %d" % (1 if args else 0), self.records())
                self.assertTrue(os.path.isfile(os.path.join(self.appdata, self.name, self.name + ".jar")))
                self.assertTrue(os.path.isfile(os.path.join(self.appdata, self.name, "jre", "bin", "server", "jvm.dll")))


@unittest.skipUnless(WINDOWS, "windows of the Windows build (on the virtual display that scripts/wine-run starts)")
class WhatAUserSees(ProductCase):
    def watch(self, args=(), redirected=False, env=None):
        """Starts the launcher as a double-click would (or with its output redirected) and gives
        the windows it showed and its exit status."""
        full = user_env(self.appdata)
        full["CARTON_STANDIN_LOG"] = host_path(self.log)
        full.update(env or {})
        watcher = run(program("carton-watch-windows"),
                      (["--redirected"] if redirected else []) + [host_path(self.launcher)] + list(args),
                      cwd=self.dir, env=full, popen=True)
        watcher.stdin.close()
        # Read up to its last line: a Wine process that outlives it may hold its pipes open.
        windows, status = [], None
        deadline = time.time() + 120
        while status is None and time.time() < deadline:
            raw = watcher.stdout.readline()
            if not raw:
                break
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            ended = re.search(r"exit (\d+)$", line)  # the launcher's own output may stand in front
            if line.startswith("window "):
                windows.append(line[7:])
            elif ended:
                status = int(ended.group(1))
        watcher.kill()
        watcher.wait(timeout=60)
        watcher.stdout.close()
        watcher.stderr.close()
        return windows, status

    def test_failures_before_main_show_a_box_only_where_nothing_is_printed(self):
        cases = [
            ("no payload", lambda: write_launcher(self.path("app.exe"), b""), [], "holds no valid application"),
            ("no place to install", lambda: self.pack(), [], "can't install"),
            ("no JVM library", lambda: self.pack(runtime=standin_runtime([("jre/release", b"x")], jvm=False)), [],
             "can't load dll"),
            ("the JVM refuses an option", lambda: self.pack(runtime=standin_runtime()), ["--refuse", "---"],
             "Unrecognized option: --refuse"),
            ("no main class", lambda: self.pack(runtime=standin_runtime(), main_class="missing/Nope"), [],
             "can't find the main class missing/Nope"),
            ("an exception escapes main", lambda: self.pack(runtime=standin_runtime(), main_class="carton/test/Throw"),
             [], "stand-in boom"),
        ]
        for label, prepare, args, message in cases:
            for redirected in (False, True):
                with self.subTest(label, redirected=redirected):
                    self.name = "Prod" + uuid.uuid4().hex[:8]
                    self.launcher = prepare()
                    env = {"APPDATA": host_path(self.path("missing"))} if label == "no place to install" else None
                    windows, status = self.watch(args, redirected, env)
                    self.assertEqual(status, 1)
                    boxes = [w for w in windows if w.startswith("[#32770]")]
                    if redirected:
                        self.assertEqual(boxes, [])
                    else:
                        self.assertEqual(len(boxes), 1, windows)
                        self.assertIn(message, boxes[0])
                        title = "app.exe" if label == "no payload" else self.name
                        self.assertTrue(boxes[0].startswith("[#32770] %s |" % title), boxes[0])

    def test_already_running_stays_silent(self):
        self.pack(runtime=standin_runtime())
        holder = run(program("carton-hold-guard"), [self.name], popen=True)
        try:
            self.assertEqual(holder.stdout.readline().decode().strip(), "held")
            windows, status = self.watch(["---", "x"])
            self.assertEqual((windows, status), ([], 1))
        finally:
            release(holder)

    def test_first_install_shows_progress_until_the_jvm_starts(self):
        big = os.urandom(1 << 20) * 48  # a runtime that takes a moment to unpack
        self.pack(runtime=standin_runtime([("jre/lib/modules", big)]))
        windows, status = self.watch(["---", "x"])
        self.assertEqual(status, 0, windows)
        progress = [w for w in windows if w.startswith("[CartonProgress] %s" % self.name)]
        self.assertEqual(len(progress), 1, windows)
        self.assertIn("windows 0", self.records())  # gone before the JVM was created
        windows, status = self.watch(["---", "x"])  # nothing to install: no window
        self.assertEqual((windows, status), ([], 0))


if __name__ == "__main__":
    unittest.main()
