"""One running copy: packed with --single-instance, a later start hands its arguments (relative
file names made full) to the copy that runs, whose --open-handler gets them, and ends; two starts
at once end in one copy; a killed copy's channel is no obstacle; nobody else can connect.
Natively with the real JVM; under Wine with the stand-in, which records the handler's call."""
import os
import pwd
import signal
import subprocess
import time
import unittest

from carton_test import WINDOWS, host_path, program, read_mark, run, sealed_env, standin_records, user_env
from test_java_jar import JavaJarCase

MAIN = "carton.test.Wait" if WINDOWS else "carton.test.Single"


def units(text):
    """As the fixtures write an argument: its UTF-16 units."""
    raw = text.encode("utf-16-be")
    return "[" + " ".join(raw[i:i + 2].hex() for i in range(0, len(raw), 2)) + "]"


class SingleInstance(JavaJarCase):
    def setUp(self):
        super().setUp()
        self.out = self.path("received.txt")
        self.launcher = self.pack(MAIN, "--single-instance", "--open-handler", MAIN + ".open")

    def env(self, log):
        return dict(user_env(self.appdata), CARTON_STANDIN_LOG=host_path(self.path(log)), CARTON_TEST_OUT=self.out)

    def first(self, log="first.log"):
        """A copy that runs until its standard input closes."""
        for attempt in range(3):
            process = run(self.launcher, ["---", "first"], cwd=self.dir, env=self.env(log), popen=True)
            line = "-"
            while line and "in main" not in line:
                line = process.stdout.readline().decode()
            if line or not WINDOWS or "started" in read_mark(process.mark).split("\n"):
                break
            self.end(process)  # Wine did not start it: once more
        self.assertIn("in main", line)
        self.addCleanup(self.end, process)
        return process

    def end(self, process):
        if process.poll() is None:
            process.stdin.close()
            process.wait(timeout=60)
        process.stdout.close()
        process.stderr.close()

    def received(self, log="first.log"):
        """What the running copy's handler got, one list of arguments a line."""
        if WINDOWS:
            return [r.split(" ", 1)[1] if " " in r else "" for r in standin_records(self.path(log))
                    if r.startswith("handler")]
        if not os.path.exists(self.out):
            return []
        with open(self.out) as lines:
            return [line.rstrip("\n").split(" ", 1)[1] if " " in line.rstrip("\n") else ""
                    for line in lines if line.startswith("open")]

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
                later = run(self.launcher, ["---"] + args, cwd=work, env=self.env("later%d.log" % i))
                self.assertEqual(later.returncode, 0, later.out + later.err)
                self.assertNotIn("in main", later.out)
                self.assertEqual(standin_records(self.path("later%d.log" % i)), [])  # no JVM of its own
                for _ in range(600):  # the handler runs on a thread of its own in the running copy
                    if len(self.received()) > i:
                        break
                    first.poll()
                    time.sleep(0.05)
                self.assertEqual(self.received()[i], " ".join(units(a) for a in expected))
        self.end(first)
        # Once no copy runs, a start runs itself.
        alone = run(self.launcher, ["---", "alone"], cwd=self.dir, env=self.env("alone.log"))
        self.assertEqual(alone.returncode, 0, alone.out + alone.err)
        self.assertIn("in main", alone.out)
        inspect = run(program("carton-pack"), ["--inspect", host_path(self.launcher)])
        self.assertIn("single instance: yes", inspect.out)
        self.assertIn("open handler: %s.open" % MAIN, inspect.out)

    def test_two_starts_at_once_end_in_one_copy(self):
        starts = [run(self.launcher, ["---", "start%d" % i], cwd=self.dir, env=self.env("start%d.log" % i),
                      popen=True) for i in range(2)]
        running = None
        for process in starts:
            self.addCleanup(self.end, process)
        # One of them ends at once, its arguments handed over; the other runs.
        ended = None
        for _ in range(2400):
            for process in starts:
                if process.poll() is not None:
                    ended = process
            if ended is not None:
                break
            time.sleep(0.05)
        self.assertIsNotNone(ended)
        self.assertEqual(ended.returncode, 0)
        running = starts[1] if ended is starts[0] else starts[0]
        self.assertIsNone(running.poll())
        for _ in range(600):
            if self.received("start%d.log" % starts.index(running)):
                break
            time.sleep(0.05)
        self.assertEqual(self.received("start%d.log" % starts.index(running)),
                         [units("start%d" % starts.index(ended))])

    @unittest.skipIf(WINDOWS, "a Unix socket outlives a killed copy; a pipe does not")
    def test_a_killed_copys_channel_and_another_user(self):
        first = self.first()
        folder = os.path.join(sealed_env(self.env("first.log"))["TMPDIR"], "carton-%d" % os.getuid())
        channel = os.path.join(folder, self.name + ".channel")
        self.assertTrue(os.path.exists(channel))
        nobody = pwd.getpwnam("nobody")

        def as_nobody():
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)

        probe = subprocess.run(["python3", "-c", "import socket; s = socket.socket(socket.AF_UNIX); s.connect(%r)"
                                % channel], preexec_fn=as_nobody, capture_output=True)
        self.assertNotEqual(probe.returncode, 0)
        self.assertIn(b"PermissionError", probe.stderr)
        first.send_signal(signal.SIGKILL)
        first.wait(timeout=60)
        self.assertTrue(os.path.exists(channel))  # left behind
        again = run(self.launcher, ["---", "after"], cwd=self.dir, env=self.env("after.log"))
        self.assertEqual(again.returncode, 0, again.out + again.err)
        self.assertIn("in main", again.out)


if __name__ == "__main__":
    unittest.main()
