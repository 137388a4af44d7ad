"""One running copy: packed with --single-instance, a later start hands its arguments (relative
file names made full) and its working directory to the copy that runs, whose --open-handler gets
them once main has returned, and ends with the handler's verdict; two starts at once end in one
copy; no start waits without bound or runs a copy beside the running one; a copy that is ending
takes nothing; a killed copy's channel is no obstacle; nobody else can connect.
Natively with the real JVM; under Wine with the stand-in, which records the handler's call."""
import os
import pwd
import signal
import socket
import struct
import subprocess
import threading
import time
import unittest
import zipfile

from carton_test import EXE, WINDOWS, host_path, pack, program, read_mark, run, sealed_env, standin_records, user_env
from test_java_jar import JavaJarCase, test_jar

MAIN = "carton.test.Single"


def units(text):
    """As the fixtures write an argument: its UTF-16 units."""
    raw = text.encode("utf-16-be")
    return "[" + " ".join(raw[i:i + 2].hex() for i in range(0, len(raw), 2)) + "]"


def channel_key(name):
    """The hash of the application's exact name that its channel is named after (FNV-1a)."""
    value = 14695981039346656037
    for byte in name.encode():
        value = ((value ^ byte) * 1099511628211) % (1 << 64)
    return "%016x" % value


def class_file(name, methods):
    """A class file that declares the methods (name, descriptor) public static native: what the
    packer reads of a class where the build compiles no Java (the stand-in knows them by name)."""
    pool = []

    def text(value):
        pool.append(b"\x01" + struct.pack(">H", len(value)) + value.encode())
        return len(pool)

    def klass(value):
        index = text(value)
        pool.append(b"\x07" + struct.pack(">H", index))
        return len(pool)

    this, parent = klass(name), klass("java/lang/Object")
    members = b"".join(struct.pack(">HHHH", 0x0109, text(method), text(descriptor), 0) for method, descriptor in methods)
    return (b"\xca\xfe\xba\xbe" + struct.pack(">HHH", 0, 52, len(pool) + 1) + b"".join(pool)
            + struct.pack(">HHHHH", 0x0021, this, parent, 0, 0) + struct.pack(">H", len(methods)) + members
            + struct.pack(">H", 0))


ONE_FORM = "([Ljava/lang/String;)V"
SINGLE_METHODS = [("main", ONE_FORM), ("open", ONE_FORM), ("fail", ONE_FORM),
                  ("openIn", "([Ljava/lang/String;Ljava/lang/String;)V")]


def poll(condition, bound=60):
    """Until the condition holds, for a bound; its last value."""
    for _ in range(int(bound / 0.05)):
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


class Lines:
    """What a process writes on a stream, read on a thread of its own."""

    def __init__(self, stream):
        self.text = ""
        self.reader = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.reader.start()

    def _read(self, stream):
        for block in iter(lambda: stream.read1(65536), b""):
            self.text += block.decode(errors="replace").replace("\r\n", "\n")

    def count(self, words):
        return self.text.count(words)


class SingleInstance(JavaJarCase):
    handler = "open"

    def setUp(self):
        super().setUp()
        self.out = self.path("received.txt")
        self.tmp = self.mkdir("tmp")
        self.launcher = self.pack_app(MAIN, single_instance=True, open_handler=MAIN + "." + self.handler)

    def pack_app(self, main_class, label="app", **options):
        if not WINDOWS:
            return super().pack_app(main_class, label=label, **options)
        # The packer checks the handler in the class file: one that declares the fixture's methods.
        entry = main_class.replace(".", "/") + ".class"
        jar = test_jar(self.path(label + ".jar"), main_class)
        with zipfile.ZipFile(jar) as source, zipfile.ZipFile(jar + ".new", "w") as out:
            for item in source.infolist():
                out.writestr(item, class_file(entry[:-6], SINGLE_METHODS) if item.filename == entry
                             else source.read(item))
        os.replace(jar + ".new", jar)
        return pack(jar=jar, runtime=self.runtime, name=self.name, output=self.path(label + EXE), **options).output

    def env(self, log, **more):
        env = dict(user_env(self.appdata), CARTON_STANDIN_LOG=host_path(self.path(log)), CARTON_TEST_OUT=self.out)
        if not WINDOWS:  # the lock folder and its channel in the test's own temporary folder, where it looks
            env.update(TMPDIR=self.tmp, XDG_RUNTIME_DIR=None)
        env.update(more)
        return env

    def first(self, log="first.log", launcher=None, **more):
        """A copy that runs until its standard input closes; its standard error is read along."""
        for attempt in range(3):
            process = run(launcher or self.launcher, ["---", "first"], cwd=self.dir, env=self.env(log, **more),
                          popen=True)
            line = "-"
            while line and "in main" not in line:
                line = process.stdout.readline().decode()
            if line or not WINDOWS or "started" in read_mark(process.mark).split("\n"):
                break
            self.end(process)  # Wine did not start it: once more
        self.assertIn("in main", line)
        process.errors = Lines(process.stderr)
        self.addCleanup(self.end, process)
        return process

    def end(self, process):
        if process.poll() is None:
            try:
                process.stdin.close()
            except BrokenPipeError:
                pass
            process.wait(timeout=60)
        process.stdout.close()
        if not hasattr(process, "errors"):
            process.stderr.close()

    def later(self, args, log="later.log", cwd=None, popen=False, **more):
        return run(self.launcher, ["---"] + list(args), cwd=cwd or self.dir, env=self.env(log, **more), popen=popen)

    def records(self, kind, log="first.log"):
        """What the running copy recorded of one kind ("main", "open", "in", "returning"), one
        list of arguments an entry, in order."""
        if WINDOWS:
            tag = {"open": "handler", "in": "handler-dir"}.get(kind, kind)
            return [r.split(" ", 1)[1] if " " in r else "" for r in standin_records(self.path(log))
                    if r.split(" ", 1)[0] == tag]
        if not os.path.exists(self.out):
            return []
        with open(self.out) as lines:
            return [line.rstrip("\n").split(" ", 1)[1] if " " in line.rstrip("\n") else ""
                    for line in lines if line.split(" ", 1)[0].rstrip("\n") == kind]

    def received(self, log="first.log"):
        return self.records("open", log)

    def order(self):
        """The kinds of what the Java application recorded, in order."""
        with open(self.out) as lines:
            return [line.split(" ", 1)[0].rstrip("\n") for line in lines]


class HandOver(SingleInstance):
    def test_later_starts_hand_their_arguments_to_the_running_copy(self):
        first = self.first()
        work = self.mkdir("work")
        with open(os.path.join(work, "notes.txt"), "w") as notes:
            notes.write("a document")
        cases = [
            (["notes.txt", "\u65e5\u672c \U0001F600", ""], [host_path(os.path.join(work, "notes.txt")),
                                                            "\u65e5\u672c \U0001F600", ""]),
            (["-flag", "missing.txt"], ["-flag", "missing.txt"]),
        ]
        for i, (args, expected) in enumerate(cases):
            with self.subTest(args=args):
                later = self.later(args, log="later%d.log" % i, cwd=work)
                # Ended only once the handler has returned: what it got is there already.
                self.assertEqual(later.returncode, 0, later.out + later.err)
                self.assertNotIn("in main", later.out)
                self.assertEqual(standin_records(self.path("later%d.log" % i)), [])  # no JVM of its own
                self.assertEqual(self.received()[i], " ".join(units(a) for a in expected))
        self.end(first)
        # Once no copy runs, a start runs itself.
        alone = self.later(["alone"], log="alone.log")
        self.assertEqual(alone.returncode, 0, alone.out + alone.err)
        self.assertIn("in main", alone.out)
        inspect = run(program("carton-pack"), ["--inspect", host_path(self.launcher)])
        self.assertIn("single instance: yes", inspect.out)
        self.assertIn("open handler: %s.open" % MAIN, inspect.out)

    def test_two_starts_at_once_end_in_one_copy(self):
        starts = [self.later(["start%d" % i], log="start%d.log" % i, popen=True) for i in range(2)]
        for process in starts:
            self.addCleanup(self.end, process)
        # One of them ends, its arguments handed over; the other runs.
        ended = poll(lambda: next((p for p in starts if p.poll() is not None), None), bound=120)
        self.assertIsNotNone(ended)
        self.assertEqual(ended.returncode, 0, ended.stderr.read().decode(errors="replace"))
        running = starts[1] if ended is starts[0] else starts[0]
        self.assertIsNone(running.poll())
        self.assertEqual(self.received("start%d.log" % starts.index(running)),
                         [units("start%d" % starts.index(ended))])

    def test_too_many_arguments_are_refused_and_the_channel_stays(self):
        first = self.first()
        many = self.later(["f%04d" % i for i in range(1100)], log="many.log")
        self.assertEqual(many.returncode, 1, many.out + many.err)
        self.assertIn("1100 arguments are more than a running copy takes at once (1023)", many.err)
        self.assertNotIn("in main", many.out)
        self.assertEqual(standin_records(self.path("many.log")), [])
        # The running copy still holds the channel: the next start's arguments reach it.
        after = self.later(["after"], log="after.log")
        self.assertEqual(after.returncode, 0, after.out + after.err)
        self.assertEqual(self.received(), [units("after")])
        self.assertIsNone(first.poll())

    @unittest.skipIf(WINDOWS, "a Unix socket outlives a killed copy; a pipe does not")
    def test_a_killed_copys_channel_and_another_user(self):
        first = self.first()
        folder = os.path.join(sealed_env(self.env("first.log"))["TMPDIR"], "carton-%d" % os.getuid())
        channel = os.path.join(folder, channel_key(self.name) + ".channel")
        self.assertTrue(os.path.exists(channel))
        nobody = pwd.getpwnam("nobody")

        def as_nobody():
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)

        probe = subprocess.run(["python3", "-c", "import socket; s = socket.socket(socket.AF_UNIX); s.connect(%r)"
                                % channel], preexec_fn=as_nobody, capture_output=True, env=sealed_env())
        self.assertNotEqual(probe.returncode, 0)
        self.assertIn(b"PermissionError", probe.stderr)
        first.send_signal(signal.SIGKILL)
        first.wait(timeout=60)
        self.assertTrue(os.path.exists(channel))  # left behind
        again = self.later(["after"], log="after.log")
        self.assertEqual(again.returncode, 0, again.out + again.err)
        self.assertIn("in main", again.out)


class PackTimeCheck(SingleInstance):
    def test_a_handler_the_jar_does_not_declare_is_refused(self):
        cases = [("no.Such.method", "none of the packed jars holds the class no/Such"),
                 (MAIN + ".nope", "the class carton/test/Single has no public static void nope(String[]) or "
                                  "nope(String[], String)")]
        if not WINDOWS:  # a private static method of another form
            cases.append((MAIN + ".waitFor", "has no public static void waitFor(String[])"))
        for handler, said in cases:
            with self.subTest(handler=handler):
                output = self.path("refused" + EXE)
                result = pack(jar=self.path("app.jar"), runtime=self.runtime, name=self.name, output=output,
                              single_instance=True, open_handler=handler, check=False)
                self.assertEqual(result.returncode, 1, result.out + result.err)
                self.assertIn(said, result.err)
                self.assertEqual(result.err.strip().count("\n"), 0, result.err)
                self.assertFalse(os.path.exists(output))


class NoEndlessWait(SingleInstance):
    def wine_process(self):
        """The Unix process that runs the packed program under Wine."""
        name = self.launcher
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                    words = cmdline.read().split(b"\0")
            except OSError:
                continue
            if pid.isdigit() and words and words[0].decode(errors="replace") == name:
                return int(pid)
        return None

    def test_a_silent_client_and_a_stopped_copy(self):
        first = self.first()
        if not WINDOWS:
            # A client that connects and says nothing holds nobody else up.
            silent = socket.socket(socket.AF_UNIX)
            silent.connect(os.path.join(self.tmp, "carton-%d" % os.getuid(), channel_key(self.name) + ".channel"))
            self.addCleanup(silent.close)
            later = self.later(["beside a silent one"], log="beside.log")
            self.assertEqual(later.returncode, 0, later.out + later.err)
            self.assertEqual(self.received(), [units("beside a silent one")])
        pid = self.wine_process() if WINDOWS else first.pid
        self.assertIsNotNone(pid)
        os.kill(pid, signal.SIGSTOP)
        self.addCleanup(os.kill, pid, signal.SIGCONT)
        later = self.later(["while stopped"], log="stopped.log", CARTON_HANDOVER_WAIT_MS="3000")
        os.kill(pid, signal.SIGCONT)
        self.assertEqual(later.returncode, 1, later.out + later.err)
        self.assertIn("did not answer within 3 seconds", later.err)
        self.assertEqual(later.err.strip().count("\n"), 0, later.err)  # one sentence
        self.assertNotIn("in main", later.out)
        self.assertEqual(standin_records(self.path("stopped.log")), [])


class ThrowingHandler(SingleInstance):
    handler = "fail"

    def test_the_later_start_reports_the_exception(self):
        self.first()
        later = self.later(["a.txt"], log="later.log")
        self.assertEqual(later.returncode, 1, later.out + later.err)
        said = "java.lang.IllegalStateException: stand-in boom" if WINDOWS else "java.lang.IllegalStateException: not ready for 1 arguments"
        self.assertIn("could not open what it was given: " + said, later.err)
        self.assertNotIn("in main", later.out)


class HandlerWithDirectory(SingleInstance):
    handler = "openIn"

    def test_a_new_file_arrives_with_the_later_starts_directory(self):
        self.first()
        work = self.mkdir("work")
        later = self.later(["new.txt"], log="later.log", cwd=work)
        self.assertEqual(later.returncode, 0, later.out + later.err)
        self.assertEqual(self.received(), [units("new.txt")])
        self.assertEqual(self.records("in"), [units(host_path(os.path.realpath(work)))])


class NamesThatDifferInCase(SingleInstance):
    def test_notes_and_notes_have_a_channel_each(self):
        base = self.name
        launchers = {}
        for name, label in (("Notes", "upper"), ("notes", "lower")):  # files whose names Wine would not fold
            self.name = base + name
            launchers[name] = self.pack_app(MAIN, label=label, single_instance=True, open_handler=MAIN + ".open")
        self.name = base
        upper = self.first(launcher=launchers["Notes"], log="upper.log")
        # Its own per-user folder: two names that differ in case share one folder on Windows.
        self.appdata = self.mkdir("appdata-lower")
        lower = run(launchers["notes"], ["---", "lower"], cwd=self.dir, env=self.env("lower.log"))
        self.assertEqual(lower.returncode, 0, lower.out + lower.err)
        self.assertIn("in main", lower.out, lower.err + repr(standin_records(self.path("lower.log"))))  # it ran itself
        self.assertEqual(self.received("upper.log"), [])
        self.assertIsNone(upper.poll())


@unittest.skipIf(WINDOWS, "the real JVM's main and shutdown hooks")
class WhenTheHandlerRuns(SingleInstance):
    def test_messages_during_mains_first_lines_wait_for_main_in_order(self):
        release = self.path("release-main")
        first = self.first(CARTON_TEST_MAIN_WAIT=release, CARTON_TRACE="1")
        laters = []
        for i, word in enumerate(("one", "two")):
            laters.append(self.later([word], log="later%d.log" % i, popen=True))
            self.addCleanup(self.end, laters[-1])
            self.assertTrue(poll(lambda: first.errors.count("held until main returns") == i + 1), first.errors.text)
        self.assertEqual(self.received(), [])
        open(release, "w").close()
        for later in laters:
            self.assertEqual(later.wait(timeout=60), 0)
        self.assertEqual(self.order(), ["main", "returning", "open", "open"])
        self.assertEqual(self.received(), [units("one"), units("two")])

    def test_a_main_that_never_returns_gets_them_after_the_bound(self):
        self.first(CARTON_TEST_MAIN_WAIT=self.path("never"))
        later = self.later(["late"], log="later.log")
        self.assertEqual(later.returncode, 0, later.out + later.err)
        self.assertEqual(self.order(), ["main", "open"])

    def test_a_start_during_shutdown_hooks_runs_itself(self):
        work = self.mkdir("work")
        with open(os.path.join(work, "doc.txt"), "w") as doc:
            doc.write("a document")
        for ending in ("System.exit", "the last window closes"):
            with self.subTest(ending=ending):
                if os.path.exists(self.out):
                    os.remove(self.out)
                release = self.path("release-hook")
                first = self.first(CARTON_TEST_HOOK_WAIT=release, CARTON_TRACE="1")
                if ending == "System.exit":
                    first.stdin.write(b"exit\n")
                    first.stdin.flush()
                else:
                    first.stdin.close()
                line = "-"
                while line and "in hook" not in line:
                    line = first.stdout.readline().decode()
                self.assertIn("in hook", line)
                later = self.later(["doc.txt"], log="later.log", cwd=work, popen=True, CARTON_TRACE="1")
                self.addCleanup(self.end, later)
                # The message reached the ending copy, which takes nothing.
                poll(lambda: first.errors.count("open handler: a later start's") or later.poll() is not None)
                open(release, "w").close()
                self.assertEqual(first.wait(timeout=60), 0)
                line = "-"
                while line and "in main" not in line:
                    line = later.stdout.readline().decode()
                if "in main" not in line:
                    later.wait(timeout=60)
                    self.fail("the later start did not run: %s" % later.stderr.read().decode(errors="replace"))
                # It runs itself, with the file as main takes it.
                self.assertEqual(self.records("main"), [units("first"), units("doc.txt")])
                self.assertEqual(self.received(), [])
                self.end(later)
                self.assertEqual(later.returncode, 0)
                os.remove(release)

    def test_a_deep_lock_folder_keeps_the_channel(self):
        self.tmp = self.mkdir(*(["deep-folder-for-the-lock-%02d" % i for i in range(5)]))
        self.assertGreater(len(os.path.join(self.tmp, "carton-%d" % os.getuid(), "x" * 24)), 108)
        first = self.first(CARTON_TRACE="1")
        later = self.later(["deep"], log="later.log")
        self.assertEqual(later.returncode, 0, later.out + later.err)
        self.assertNotIn("in main", later.out)
        self.assertEqual(self.received(), [units("deep")])
        self.assertNotIn("without its single-instance channel", first.errors.text)


if __name__ == "__main__":
    unittest.main()
