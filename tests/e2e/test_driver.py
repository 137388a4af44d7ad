"""The launcher as a process: its payload checks, its first message and the single-instance
guard, with real processes holding the guard."""
import os
import unittest

from carton_test import (EXE, WINDOWS, ScratchTestCase, payload, program, read_mark, run, sealed_env, user_env,
                         write_launcher)

GOOD = payload("Demo", "demo/Main", 1, b"", b"")


def hold_guard(name, *extra):
    """A real process that holds the single-instance guard of the name until released."""
    for attempt in range(3):
        holder = run(program("carton-hold-guard"), [name, *extra], popen=True)
        line = holder.stdout.readline().decode().strip()
        if line == "held":
            return holder
        holder.kill()
        holder.wait()
        if not WINDOWS or "started" in read_mark(holder.mark).split("\n"):
            break  # it ran, and did not take the guard
    raise AssertionError("guard holder did not take the guard: %r" % line)


def release(holder):
    holder.stdin.close()
    holder.wait(timeout=60)
    holder.stdout.close()
    holder.stderr.close()


class MalformedPayloads(ScratchTestCase):
    def test_refused_with_a_message_and_status_1(self):
        good = payload("App", "Main", 1, b"RR", b"JJ")
        cases = {
            "nothing appended": b"",
            "one byte short": good[1:],
            "negative length": payload("App", "Main", 1, b"", b"")[:7] + b"\xff\xff\xff\xff"
            + payload("App", "Main", 1, b"", b"")[11:],
            "size past the file": good[:-8] + (1 << 40).to_bytes(8, "little"),
        }
        for label, tail in cases.items():
            with self.subTest(label):
                launcher = write_launcher(self.path("bad" + EXE), tail)
                work = self.mkdir("work-" + label.replace(" ", "-"))
                result = run(launcher, cwd=work, env=user_env(work))
                self.assertEqual(result.returncode, 1, result.out)
                self.assertIn("holds no valid application", result.out)
                self.assertNotIn("starting", result.out)
                self.assertEqual(os.listdir(work), [])


class Announcement(ScratchTestCase):
    def test_starting_and_the_name_without_line_end(self):
        # The extractor's own first line, as carton-extract says it: the install's first words.
        banner = run(program("carton-extract"), cwd=self.mkdir("extract")).out.split("\n")[0]
        self.assertTrue(banner.startswith("carton extractor "), banner)
        for name in ("Demo", "100% sure"):
            with self.subTest(name):
                launcher = write_launcher(self.path("app" + EXE), payload(name, "demo/Main", 1, b"", b""))
                result = run(launcher, cwd=self.dir, env=user_env(self.dir))
                # The whole first line: no line end after the name, and nothing between it and the
                # extractor's words, which follow it on its line.
                self.assertEqual(result.out.split("\n")[0], "starting " + name + banner, result.out)


class SingleInstanceGuard(ScratchTestCase):
    def test_second_copy_is_turned_away_while_the_guard_is_held(self):
        launcher = write_launcher(self.path("demo" + EXE), GOOD)
        work = self.mkdir("work")
        holder = hold_guard("Demo")
        try:
            # A copy that does not finish starting within the bound (here none at all).
            result = run(launcher, cwd=work, env=dict(user_env(work), CARTON_GUARD_WAIT_MS="0"))
            self.assertEqual(result.out, "alreadyRunning")
            self.assertEqual(result.returncode, 1)
            self.assertEqual(os.listdir(work), [])
            other = run(write_launcher(self.path("other" + EXE),
                                       payload("Other", "demo/Main", 1, b"", b"")), cwd=work)
            self.assertTrue(other.out.startswith("starting Other"), other.out)
        finally:
            release(holder)
        again = run(launcher, cwd=work)
        self.assertTrue(again.out.startswith("starting Demo"), again.out)

    def test_a_copy_that_starts_meanwhile_waits_its_turn_and_runs(self):
        launcher = write_launcher(self.path("demo" + EXE), GOOD)
        work = self.mkdir("work")
        holder = hold_guard("Demo")
        try:
            second = run(launcher, cwd=work, env=dict(user_env(work), CARTON_TRACE="1"), popen=True)
            line = "-"
            while line and "waiting up to" not in line:
                line = second.stderr.readline().decode()
            self.assertIn("another copy is starting", line)
        finally:
            release(holder)
        out, _ = second.communicate(timeout=120)
        self.assertTrue(out.startswith(b"starting Demo"), out)
        self.assertNotIn(b"alreadyRunning", out)

    @unittest.skipUnless(WINDOWS, "only a Windows mutex can be abandoned")
    def test_abandoned_mutex_is_taken(self):
        # Its owner died; what it left unfinished is finished by the installation.
        launcher = write_launcher(self.path("demo.exe"), GOOD)
        holder = hold_guard("Demo", "--abandon")
        try:
            result = run(launcher, cwd=self.dir, env=user_env(self.dir))
            self.assertTrue(result.out.startswith("starting Demo"), result.out)
        finally:
            release(holder)


class SealedFromTheCaller(ScratchTestCase):
    """Whatever the caller's environment names, a start finds its per-user folders below the
    test's own folder for them."""

    def test_every_user_folder_lies_below_the_test(self):
        callers = {"HOME": "/caller/home", "APPDATA": "/caller/appdata", "TMPDIR": "/caller/tmp",
                   "XDG_CACHE_HOME": "/caller/cache", "XDG_DATA_HOME": "/caller/data",
                   "XDG_RUNTIME_DIR": "/caller/run", "XDG_DATA_DIRS": "/caller/share", "XDG_SOMETHING": "/caller/x"}
        saved = {key: os.environ.get(key) for key in callers}
        os.environ.update(callers)
        try:
            for given in ({}, {"HOME": os.path.join(self.user_folders, "own-home")}):
                with self.subTest(given=given):
                    env = sealed_env(given)
                    # (Under Wine TMPDIR is Wine's own, and TEMP and TMP the program's.)
                    names = [key for key in env if key.startswith("XDG_") or key in ("HOME", "APPDATA")
                             or key == "TMPDIR" and not WINDOWS]
                    self.assertGreaterEqual(len(names), 9 if WINDOWS else 10)
                    for key in names:
                        for folder in env[key].split(os.pathsep):
                            self.assertTrue(folder.startswith(self.user_folders + os.sep), (key, env[key]))
                    self.assertNotIn("XDG_SOMETHING", env)
                    if given:
                        self.assertEqual(env["XDG_CACHE_HOME"], os.path.join(given["HOME"], ".cache"))
            if not WINDOWS:  # and so does a real process
                seen = dict(line.split("=", 1) for line in run("/usr/bin/env").out.splitlines() if "=" in line)
                self.assertTrue(seen["XDG_CACHE_HOME"].startswith(self.user_folders + os.sep), seen["XDG_CACHE_HOME"])
                self.assertTrue(seen["HOME"].startswith(self.user_folders + os.sep), seen["HOME"])
        finally:
            for key, value in saved.items():
                if value is None:
                    os.environ.pop(key, None)
                else:
                    os.environ[key] = value


if __name__ == "__main__":
    unittest.main()
