"""What no fault may break: a launcher stopped at any step of an install or a refresh, a second
copy started while the first runs, a probe that cannot read or write, a runtime without its
JVM library, the single-instance guard and the manifest's spelling."""
import io
import os
import zipfile
import pwd
import shutil
import subprocess
import unittest
import uuid

from carton_test import (EXE, WINDOWS, host_path, make_zip, patch_entry, payload, program, run, standin_records,
                         user_env, write_launcher)
from test_driver import release
from test_install import INSTALLED, LIBRARY, RUNTIME, InstallCase, jar_with_manifest, installed_names

TRACED = "openat,unlink,unlinkat,rmdir,mkdir,utimensat,rename"


class InstallFaultCase(InstallCase):
    def assert_runs_complete(self, args):
        result = self.start(args, stdin=b"")
        self.assertEqual(result.returncode, 0, result.out + result.err)
        self.assertTrue(result.ran, result.out)
        self.assertNotIn("Overwrite", result.out)
        self.assert_runtime_complete()
        self.assertFalse(os.path.exists(self.in_install("carton.unfinished")))
        self.assertFalse(os.path.exists(self.in_install("carton.runtime.zip")))
        return result


@unittest.skipIf(WINDOWS, "strace stops the native launcher at an exact system call")
class StoppedAtEachStep(InstallFaultCase):
    """The launcher is killed at the n-th call of one system call, found in a trace of an
    undisturbed run from the same state; the next starts must end on a complete install."""

    def traced_run(self, extra):
        env = user_env(self.appdata)
        return run("strace", ["-qq", "-o", self.path("trace.log"), "-e", "trace=" + TRACED] + extra
                   + [self.launcher], cwd=self.dir, env=env, stdin=b"")

    def ordinals(self):
        """Each traced call as (syscall, its ordinal among calls of that syscall, line)."""
        seen, calls = {}, []
        with open(self.path("trace.log")) as trace:
            for line in trace:
                name = line.split("(", 1)[0]
                if name in TRACED.split(","):
                    seen[name] = seen.get(name, 0) + 1
                    calls.append((name, seen[name], line))
        return calls

    def pick(self, calls, syscall, needle, nth=1):
        matching = [(name, k) for name, k, line in calls if name == syscall and needle in line]
        self.assertGreaterEqual(len(matching), nth, "no %s call %d with %r" % (syscall, nth, needle))
        return matching[nth - 1]

    def steps(self, calls, refresh):
        jar = '/%s.jar"' % self.name  # the installation's files are named by full path
        steps = {
            "writing the mark": self.pick(calls, "openat", "carton.unfinished"),
            "writing the jar": self.pick(calls, "openat", jar),
            "writing the runtime archive": self.pick(calls, "openat", '/carton.runtime.zip", O_WRONLY'),
            "unpacking, first directory": self.pick(calls, "mkdir", '"jre/"'),
            "unpacking, 20th file": self.pick(calls, "utimensat", '"jre/', 20),
            "deleting the runtime archive": self.pick(calls, "unlink", "carton.runtime.zip"),
            "writing the record": self.pick(calls, "rename", '.installed"'),
            "clearing the mark": self.pick(calls, "unlink", "carton.unfinished"),
        }
        if refresh:
            steps.update({
                "moving the runtime aside": self.pick(calls, "rename", '/jre"'),
                "moving the jar aside": self.pick(calls, "rename", jar),
                "removing the runtime, 1st file": self.pick(calls, "unlink", "/carton.old-runtime/"),
                "removing the runtime, 10th file": self.pick(calls, "unlink", "/carton.old-runtime/", 10),
                "removing the runtime, 30th file": self.pick(calls, "unlink", "/carton.old-runtime/", 30),
                "removing the runtime directory": self.pick(calls, "rmdir", "/carton.old-runtime/\""),
                "deleting the old jar": self.pick(calls, "unlink", "carton.old-jar"),
            })
        return steps

    def run_steps(self, prepare, refresh):
        prepare()
        self.assertEqual(self.traced_run([]).returncode, 0)
        steps = self.steps(self.ordinals(), refresh)
        for label, (syscall, nth) in steps.items():
            for args in ([], ["---", "next"]):
                with self.subTest(label, next_start=args):
                    prepare()
                    stopped = self.traced_run(["-e", "inject=%s:signal=KILL:when=%d" % (syscall, nth)])
                    self.assertIn(stopped.returncode, (-9, 137), stopped.out)
                    self.assertNotIn("\nargs=", stopped.out)
                    self.assert_runs_complete(args)
                    # Whatever that start found, one without arguments brings the payload's
                    # version, and the one after it touches nothing.
                    self.assert_runs_complete([])
                    self.assert_installed()

    def test_first_install(self):
        self.write_app(version=2)

        def prepare():
            shutil.rmtree(self.data, ignore_errors=True)

        self.run_steps(prepare, refresh=False)

    def test_refresh(self):
        self.write_app(version=1, label="old")
        self.assertEqual(self.start().returncode, 0)
        snapshot = self.path("installed-v1")
        shutil.copytree(self.data, snapshot, symlinks=True)
        self.write_app(version=2)

        def prepare():
            shutil.rmtree(self.data, ignore_errors=True)
            shutil.copytree(snapshot, self.data, symlinks=True)

        self.run_steps(prepare, refresh=True)


class Interrupted(InstallFaultCase):
    """The states a stopped refresh leaves (made by hand, so both builds see them)."""

    def test_next_start_repeats_the_refresh(self):
        def mark_only():
            with open(self.in_install("carton.unfinished"), "w"):
                pass

        def mark_and_half_removed_runtime():
            mark_only()
            os.remove(self.in_install("jre", "release"))

        def no_jvm_library():
            os.remove(self.in_install(*LIBRARY))

        cases = [("mark left", mark_only),
                 ("mark and half-removed runtime", mark_and_half_removed_runtime),
                 ("runtime without its JVM library", no_jvm_library)]
        for label, damage in cases:
            for args in (["---", "x"], []):
                with self.subTest(label, args=args):
                    self.name = "Inst" + uuid.uuid4().hex[:8]
                    self.data = os.path.join(self.appdata, self.name)
                    self.write_app()
                    self.assertEqual(self.start().returncode, 0)
                    self.mark()
                    damage()
                    self.assert_runs_complete(args)
                    self.assertTrue(self.refreshed())
                    self.assert_installed()


class RunningCopy(InstallFaultCase):
    """A refresh never touches the files of a running copy."""

    def start_waiting_copy(self):
        env = user_env(self.appdata)
        env["CARTON_STANDIN_LOG"] = host_path(self.path("first.log"))
        first = run(self.launcher, ["---", "first"], cwd=self.dir, env=env, popen=True)
        line = "-"
        while line and "in main" not in line:
            line = first.stdout.readline().decode()
        self.assertIn("in main", line)
        return first

    def finish(self, first):
        first.stdin.close()
        out = first.stdout.read().decode()
        first.wait(timeout=60)
        first.stdout.close()
        first.stderr.close()
        self.assertEqual(first.returncode, 0, out)
        self.assertIn("main done", out)

    def pack_wait(self, version, label):
        self.jar = jar_with_manifest("Version: %d" % version)
        self.launcher = write_launcher(self.path(label + EXE),
                                       payload(self.name, "carton/test/Wait", version, RUNTIME, self.jar))

    def test_second_copy_runs_the_installed_version_and_a_later_start_updates(self):
        self.pack_wait(1, "v1")
        first = self.start_waiting_copy()
        try:
            self.mark()
            old_jar = self.installed_jar()
            self.pack_wait(2, "v2")
            second = self.start()
            self.assertEqual(second.returncode, 0, second.out + second.err)
            self.assertTrue(second.probed)
            self.assertFalse(self.refreshed())
            self.assertEqual(self.installed_jar(), old_jar)
        finally:
            self.finish(first)
        third = self.start()
        self.assertEqual(third.returncode, 0, third.out)
        self.assertTrue(self.refreshed())
        self.assert_installed()

    def test_a_fallback_runs_the_installed_version_with_its_own_settings(self):
        # Version 3 has a main class and an application argument of its own that version 1 lacks.
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as runtime, zipfile.ZipFile(io.BytesIO(RUNTIME)) as standin:
            runtime.writestr("jre/carton-settings", "app-argument=given-by-v3\n")
            for info in standin.infolist():
                runtime.writestr(info, standin.read(info))
        self.pack_wait(1, "v1")
        first = self.start_waiting_copy()
        try:
            self.jar = jar_with_manifest("Version: 3")
            self.launcher = write_launcher(self.path("v3" + EXE), payload(self.name, "carton/test/OnlyInV3", 3,
                                                                          buffer.getvalue(), self.jar))
            for args in (["---", "x"], []):
                with self.subTest(args=args):
                    second = self.start(args, stdin=b"\n")
                    self.assertEqual(second.returncode, 0, second.out + second.err)
                    self.assertIn("class carton/test/Wait", second.records)
                    self.assertNotIn("class carton/test/OnlyInV3", second.records)
                    self.assertIn("args %d" % (len(args) - 1 if args else 0), second.records)
        finally:
            self.finish(first)
        third = self.start(["---", "x"])
        self.assertEqual(third.returncode, 0, third.out + third.err)
        self.assertIn("class carton/test/OnlyInV3", third.records)
        self.assertIn("args 2", third.records)
        self.assert_installed()

    def test_unfinished_installation_under_a_running_copy_says_so(self):
        self.pack_wait(1, "v1")
        first = self.start_waiting_copy()
        try:
            with open(self.in_install("carton.unfinished"), "w"):
                pass
            self.mark()
            second = self.start(["---", "x"])
            self.assertEqual(second.returncode, 1, second.out)
            self.assertIn("can't install %s: close the running copy of %s to finish the update\n"
                          % (self.name, self.name), second.out)
            self.assertFalse(second.ran)
            self.assertFalse(self.refreshed())
        finally:
            self.finish(first)
        self.assert_runs_complete(["---", "x"])
        self.assertTrue(self.refreshed())


@unittest.skipIf(WINDOWS, "file-size limits and other users are the native means")
class ProbeThatCannotWrite(InstallFaultCase):
    """Only evidence refreshes: a probe that cannot write its manifest copy starts the
    installed version."""

    def test_full_disk(self):
        import resource
        import signal
        self.write_app()
        self.assertEqual(self.start().returncode, 0)
        self.mark()

        def tiny_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (8, 8))

        result = self.start(preexec=tiny_files)
        self.assertEqual(result.returncode, 0, result.out + result.err)
        self.assertTrue(result.ran)
        self.assertFalse(self.refreshed())
        self.assertFalse(os.path.exists(self.in_install("META-INF")))

    def test_read_only_install_location(self):
        self.write_app()
        self.assertEqual(self.start().returncode, 0)
        self.mark()
        nobody = pwd.getpwnam("nobody")
        # Everything readable by that user, nothing writable.
        os.chmod(self.dir, 0o755)
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                os.chmod(os.path.join(root, name), 0o755)
        home = self.mkdir("nobody-home")
        os.chown(home, nobody.pw_uid, nobody.pw_gid)

        def as_nobody():
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)

        for args in ([], ["---", "x"]):
            with self.subTest(args=args):
                result = self.start(args, env={"HOME": home, "XDG_RUNTIME_DIR": None, "TMPDIR": home},
                                    preexec=as_nobody, log=os.path.join(home, "standin.log"))
                self.assertEqual(result.returncode, 0, result.out + result.err)
                self.assertTrue(result.ran)
                self.assertFalse(self.refreshed())


class Guard(InstallFaultCase):
    @unittest.skipUnless(WINDOWS, "only a Windows mutex can be abandoned")
    def test_released_on_every_path_that_ends_before_main(self):
        broken = self.path("broken.zip")
        make_zip(broken, [("jre/", b""), ("jre/release", b"release")])
        patch_entry(broken, "jre/release", crc=0x1234)
        with open(broken, "rb") as archive:
            broken_runtime = archive.read()
        no_library = make_zip(self.path("nolib.zip"), [("jre/release", b"release")])
        with open(no_library, "rb") as archive:
            no_library_runtime = archive.read()
        cases = [
            ("the install fails", broken_runtime, "carton/test/Args", [], "can't install"),
            ("no JVM library", no_library_runtime, "carton/test/Args", [], "can't load dll"),
            ("the JVM refuses an option", RUNTIME, "carton/test/Args", ["--refuse", "---"], "refuses the option"),
            ("no main class", RUNTIME, "missing/Nope", [], "can't find the main class"),
        ]
        for label, runtime, main_class, args, message in cases:
            with self.subTest(label):
                self.name = "Inst" + uuid.uuid4().hex[:8]
                self.data = os.path.join(self.appdata, self.name)
                self.jar = jar_with_manifest("Version: 1")
                self.launcher = write_launcher(self.path("app" + EXE),
                                               payload(self.name, main_class, 1, runtime, self.jar))
                watcher = run(program("carton-hold-guard"), [self.name, "--watch"], popen=True)
                try:
                    self.assertEqual(watcher.stdout.readline().decode().strip(), "watching")
                    result = self.start(args)
                    self.assertEqual(result.returncode, 1, result.out)
                    self.assertIn(message, result.out)
                finally:
                    watcher.stdin.close()
                    state = watcher.stdout.read().decode().strip()
                    watcher.wait(timeout=60)
                    watcher.stdout.close()
                    watcher.stderr.close()
                self.assertEqual(state, "free")

    def test_starts_in_parallel_all_run(self):
        # xargs -P, make -j, files opened together: each waits its turn at the guard.
        self.write_app()
        starts = []
        for i in range(8):
            env = dict(user_env(self.appdata), CARTON_STANDIN_LOG=host_path(self.path("log%d" % i)))
            starts.append(run(self.launcher, ["---", str(i)], cwd=self.dir, env=env, popen=True))
        for i, start in enumerate(starts):
            out, err = start.communicate(timeout=300)
            self.assertEqual(start.returncode, 0, (i, out, err))
            self.assertNotIn(b"alreadyRunning", out)
            self.assertIn("args 1", standin_records(self.path("log%d" % i)), i)
        self.assert_installed()

    @unittest.skipUnless(WINDOWS, "only a Windows mutex can be abandoned")
    def test_abandoned_mutex_is_taken_and_the_work_finished(self):
        self.write_app()
        self.assertEqual(self.start().returncode, 0)
        with open(self.in_install("carton.unfinished"), "w"):
            pass
        self.mark()
        holder = run(program("carton-hold-guard"), [self.name, "--abandon"], popen=True)
        try:
            self.assertEqual(holder.stdout.readline().decode().strip(), "held")
            self.assert_runs_complete(["---", "x"])
            self.assertTrue(self.refreshed())
        finally:
            release(holder)

    @unittest.skipIf(WINDOWS, "the lock directory of the native build")
    def test_lock_directory_taken_by_another_user(self):
        self.write_app()
        tmp = self.mkdir("tmp")
        taken = os.path.join(tmp, "carton-%d" % os.getuid())
        os.makedirs(taken)
        nobody = pwd.getpwnam("nobody")
        os.chown(taken, nobody.pw_uid, nobody.pw_gid)
        self.assert_runs_complete([])
        # The user's cache folder: XDG_CACHE_HOME where it is set, else .cache in the home folder.
        for cache, folder in ((self.path("cache"), self.path("cache", "carton")),
                              (None, os.path.join(self.appdata, ".cache", "carton"))):
            with self.subTest(XDG_CACHE_HOME=cache):
                env = {"XDG_RUNTIME_DIR": None, "TMPDIR": tmp, "HOME": self.appdata, "XDG_CACHE_HOME": cache}
                result = self.start(["---", "x"], env=env)
                self.assertEqual(result.returncode, 0, result.out)
                self.assertEqual(os.listdir(taken), [])
                self.assertTrue(os.path.isdir(folder))
                # A second copy still meets the guard there.
                holder = run(program("carton-hold-guard"), [self.name], env=env, popen=True)
                try:
                    self.assertEqual(holder.stdout.readline().decode().strip(), "held")
                    blocked = self.start(["---", "x"], env=dict(env, CARTON_GUARD_WAIT_MS="0"))
                    self.assertEqual(blocked.out, "alreadyRunning")
                finally:
                    release(holder)

    @unittest.skipIf(WINDOWS, "XDG_RUNTIME_DIR is the native build's")
    def test_runtime_directory_that_does_not_exist(self):
        self.write_app()
        result = self.start(["---", "x"], env={"XDG_RUNTIME_DIR": self.path("gone")})
        self.assertEqual(result.returncode, 0, result.out)


class Spelling(InstallFaultCase):
    def test_manifest_entry_in_lower_case(self):
        self.write_app(jar=jar_with_manifest("Version: 1").replace(b"META-INF/MANIFEST.MF", b"meta-inf/manifest.mf"))
        for _ in range(3):
            self.assert_runs_complete([])
            self.assertEqual(sorted(os.listdir(self.data)), sorted(INSTALLED + installed_names(self.name)))
        self.mark()
        self.assert_runs_complete([])
        self.assertFalse(self.refreshed())

    @unittest.skipUnless(WINDOWS, "a drive-relative path")
    def test_install_dir_relative_to_a_drive(self):
        os.makedirs(os.path.join(self.data, "sub"))
        with open(os.path.join(self.data, "config"), "w") as config:
            config.write("InstallDir=Z:sub\n")
        self.write_app()
        for _ in range(3):
            result = self.start(stdin=b"")
            self.assertEqual(result.returncode, 0, result.out)
            self.assert_installed(base=os.path.join(self.data, "sub"))


if __name__ == "__main__":
    unittest.main()
