"""What a user sees and can trust: the trace switch (both builds); under Wine the library search
that never takes a planted library, and, on a virtual display, the message box of a launcher
that fails with nowhere to print and the progress window of a first install."""
import io
import os
import re
import shutil
import sys
import threading
import time
import unittest
import uuid
import zipfile

from carton_test import (BIN_DIR, EXE, WINDOWS, ScratchTestCase, host_path, payload, program, read_mark, run,
                         standin_runtime, user_env, wine_reg, write_launcher)
from test_driver import release
from test_install import RUNTIME, jar_with_manifest


class ProductCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.name = "Prod" + uuid.uuid4().hex[:8]
        self.appdata = self.mkdir("appdata")
        self.log = self.path("standin.log")

    def write_app(self, runtime=RUNTIME, main_class="carton/test/Args", folder=None):
        """The launcher with the payload written by the test itself, as carton-pack lays it out."""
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
        self.write_app()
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
        self.write_app(runtime=runtime, folder=downloads)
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
                self.write_app(runtime=standin_runtime(), folder=self.mkdir(label, folder))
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
    def watch(self, args=(), redirected=False, env=None, close=None, details=None, errors=None):
        """Starts the launcher as a double-click would (or with its output redirected) and gives
        the windows it showed and its exit status; details, when given, gets each window's
        controls, icon and size. A watcher that Wine did not start is started again."""
        for attempt in range(3):
            watched = self.watch_once(args, redirected, env, close, details, errors)
            if watched is not None:
                return watched
        self.fail("Wine did not start the watcher three times")

    def watch_once(self, args, redirected, env, close, details, errors):
        full = user_env(self.appdata)
        full["CARTON_STANDIN_LOG"] = host_path(self.log)
        full.update(env or {})
        watcher = run(program("carton-watch-windows"),
                      (["--redirected"] if redirected else []) + (["--errors", host_path(errors)] if errors else [])
                      + (["--close", close] if close else [])
                      + [host_path(self.launcher)] + list(args),
                      cwd=self.dir, env=full, popen=True)
        watcher.stdin.close()
        errors_said = []
        reader = threading.Thread(target=lambda: errors_said.extend(iter(watcher.stderr.readline, b"")), daemon=True)
        reader.start()
        # Read up to its last line: a Wine process that outlives it may hold its pipes open.
        windows, status, lines = [], None, []
        deadline = time.time() + 120
        while status is None and time.time() < deadline:
            raw = watcher.stdout.readline()
            if not raw:
                break
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            lines.append(line)
            ended = re.search(r"exit (\d+)$", line)  # the launcher's own output may stand in front
            if line.startswith("window "):
                windows.append(line[7:])
            elif details is not None and windows and line.split(" ", 1)[0] in ("controls", "size"):
                details.setdefault(windows[-1], {})[line.split(" ", 1)[0]] = line.split(" ", 1)[1:] and \
                    line.split(" ", 1)[1]
            elif ended:
                status = int(ended.group(1))
        if status is None:
            reader.join(timeout=30)  # what the watcher or Wine said on its way out
        watcher.kill()
        watcher.wait(timeout=60)
        watcher.stdout.close()
        reader.join(timeout=1)
        if not reader.is_alive():
            watcher.stderr.close()
        if status is None:
            mark = read_mark(watcher.mark)
            said = b"".join(errors_said).decode("utf-8", "replace")
            if "started" not in mark.split("\n"):
                sys.stderr.write("watch: Wine did not start the watcher (mark %r, errors %r)\n" % (mark, said[-300:]))
                return None
            self.fail("the watcher gave no status (it ended with %s): it printed %r and said %r"
                      % (watcher.returncode, lines, said))
        read_mark(watcher.mark)
        return windows, status

    def test_failures_before_main_show_a_box_only_where_nothing_is_printed(self):
        cases = [
            ("no payload", lambda: write_launcher(self.path("app.exe"), b""), [], "holds no valid application"),
            ("no place to install", lambda: self.write_app(), [], "can't install"),
            ("no JVM library", lambda: self.write_app(runtime=standin_runtime([("jre/release", b"x")], jvm=False)), [],
             "can't load dll"),
            ("the JVM refuses an option", lambda: self.write_app(runtime=standin_runtime()), ["--refuse", "---"],
             "Unrecognized option: --refuse"),
            ("no main class", lambda: self.write_app(runtime=standin_runtime(), main_class="missing/Nope"), [],
             "can't find the main class missing/Nope"),
            ("an exception escapes main", lambda: self.write_app(runtime=standin_runtime(), main_class="carton/test/Throw"),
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
        self.write_app(runtime=standin_runtime())
        holder = run(program("carton-hold-guard"), [self.name], popen=True)
        try:
            self.assertEqual(holder.stdout.readline().decode().strip(), "held")
            windows, status = self.watch(["---", "x"], env={"CARTON_GUARD_WAIT_MS": "0"})
            self.assertEqual((windows, status), ([], 1))
        finally:
            release(holder)

    SLOW_RUNTIME = None

    def slow_runtime(self):
        """A runtime of many small files: under Wine it takes seconds to unpack."""
        if WhatAUserSees.SLOW_RUNTIME is None:
            WhatAUserSees.SLOW_RUNTIME = standin_runtime(files=1500)
        return WhatAUserSees.SLOW_RUNTIME

    def set_dpi(self, dpi):
        added = wine_reg("add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
        self.assertEqual(added.returncode, 0, added.out + added.err)

    def test_first_install_shows_a_real_progress_window_until_the_jvm_starts(self):
        sizes = {}
        for dpi in (96, 192):
            with self.subTest(dpi=dpi):
                self.name = "Prod" + uuid.uuid4().hex[:8]
                self.write_app(runtime=self.slow_runtime())
                self.set_dpi(dpi)
                self.addCleanup(self.set_dpi, 96)
                details = {}
                trace = self.path("trace-%d.txt" % dpi)
                windows, status = self.watch(["---", "x"], details=details, errors=trace,
                                             env={"CARTON_TRACE": "1", "CARTON_PROGRESS_DELAY_MS": "0"})
                self.assertEqual(status, 0, windows)
                progress = [w for w in windows if w.startswith("[CartonProgress] %s" % self.name)]
                self.assertEqual(len(progress), 1, windows)
                self.assertIn("Installing %s" % self.name, progress[0])
                self.assertIn("msctls_progress32", details[progress[0]]["controls"])  # the themed control
                sizes[dpi] = [int(n) for n in details[progress[0]]["size"].split("x")]
                with open(trace, encoding="utf-8", errors="replace") as steps:
                    said = [line for line in steps.read().splitlines() if "progress window at" in line]
                self.assertEqual(len(said), 1, said)
                self.assertIn("progress window at %d dpi: client %dx%d" % (dpi, sizes[dpi][0], sizes[dpi][1]), said[0])
                self.assertIn("icon big and small", said[0])
                self.assertIn("windows 0", self.records())  # gone before the JVM was created
        self.assertEqual(sizes[192][0], 2 * sizes[96][0])
        self.assertGreater(sizes[192][1], 1.6 * sizes[96][1])
        windows, status = self.watch(["---", "x"])  # nothing to install: no window
        self.assertEqual((windows, status), ([], 0))

    def test_quick_install_shows_no_window(self):
        self.write_app(runtime=standin_runtime())
        # An install that ends before the delay, however loaded the machine.
        windows, status = self.watch(["---", "x"], env={"CARTON_PROGRESS_DELAY_MS": "600000"})
        self.assertEqual((windows, status), ([], 0))

    def test_close_box_stops_the_install_and_the_next_start_finishes_it(self):
        self.write_app(runtime=self.slow_runtime())
        windows, status = self.watch(["---", "x"], close="CartonProgress", env={"CARTON_PROGRESS_DELAY_MS": "0"})
        self.assertEqual(status, 1, windows)
        self.assertEqual([w for w in windows if w.startswith("[#32770]")], [])  # no further box
        data = os.path.join(self.appdata, self.name)
        self.assertTrue(os.path.exists(os.path.join(data, "carton.unfinished")))
        self.assertFalse(os.path.exists(self.log))
        windows, status = self.watch(["---", "x"])
        self.assertEqual(status, 0, windows)
        self.assertFalse(os.path.exists(os.path.join(data, "carton.unfinished")))
        self.assertEqual(len(os.listdir(os.path.join(data, "jre", "lib"))), 1500)


@unittest.skipUnless(WINDOWS, "the console build of the Windows launcher")
class ConsoleBuild(ProductCase):
    def pack_console(self, main_class):
        with open(program("carton-launcher-console"), "rb") as console:
            image = console.read()
        self.launcher = write_launcher(self.path("tool.exe"), payload(self.name, main_class, 1, standin_runtime(),
                                                                      jar_with_manifest("Version: 1")))
        with open(self.launcher, "rb") as packed:
            data = packed.read()
        with open(program("carton-launcher"), "rb") as gui:
            payload_bytes = data[len(gui.read()):]
        with open(self.launcher, "wb") as out:
            out.write(image + payload_bytes)

    def test_status_and_standard_input_are_the_applications(self):
        self.pack_console("carton/test/Exit3")
        result = self.start(["---", "x"])
        self.assertEqual(result.returncode, 3, result.out)
        self.name = "Prod" + uuid.uuid4().hex[:8]
        self.pack_console("carton/test/Wait")
        waited = run(self.launcher, ["---", "x"], cwd=self.dir, stdin=b"typed by the user\n",
                     env=dict(user_env(self.appdata), CARTON_STANDIN_LOG=host_path(self.log)))
        self.assertEqual(waited.returncode, 0, waited.out)
        self.assertTrue(waited.out.endswith("in main\nmain done\n"), waited.out)


if __name__ == "__main__":
    unittest.main()
