"""The application's own class-data archive: the run after an installation lists its classes, a
detached copy of the launcher at the lowest priority makes the archive from the list, the runs
after it use it, a refresh removes it, and it never costs a start: a cut-off archive, one made
for another application or a maker stopped at any point leaves the start working and its output
as without the archive; the packer's --no-app-cds turns it off, --app-cds dynamic has the JVM
record it as the first run ends. Natively with the real JVM (a runtime from the JDK, which
carries the runtime's own archive); under Wine, the options the stand-in is given."""
import io
import os
import pty
import pwd
import resource
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import uuid
import zipfile

from carton_test import (BIN_DIR, EXE, JDK_HOME, WINDOWS, ScratchTestCase, host_path, pack, payload, program, run,
                         sealed_env, small_filesystem, standin_records, standin_runtime, user_env, write_launcher)


# How long a maker may take at the lowest priority on a loaded machine.
MAKER_BOUND = 600


def makers(appdata):
    """The class-data makers that run for this user folder (natively, from /proc)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as file:
                environment = file.read().split(b"\0")
        except OSError:
            continue
        if (any(e.startswith(b"CARTON_CLASS_DATA_MAKER=") for e in environment)
                and ("APPDATA=" + appdata).encode() in environment):
            found.append(int(pid))
    return found


def gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as file:
            return file.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def nice_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as file:
            return file.read().rsplit(")", 1)[1].split()[16]
    except (OSError, IndexError):
        return None


def dead_process_id():
    """The id of a process that has ended."""
    ended = subprocess.Popen(["true"], env=sealed_env())
    ended.wait()
    return ended.pid


def runtime_of(packed):
    """The runtime archive inside a packed application."""
    with open(packed, "rb") as file:
        data = file.read()
    runtime_size, jar_size = struct.unpack("<QQ", data[-16:])
    end = len(data) - 16
    return data[end - jar_size - runtime_size:end - jar_size]


class ClassDataCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.appdata = self.mkdir("appdata")
        self.log = self.path("standin.log")

    def pack_app(self, runtime, name, main_class="carton.test.Args", version=1, **options):
        """The application of that name packed with the runtime's bytes and the options."""
        jar = self.path(name + ".jar")
        with zipfile.ZipFile(jar, "w") as out:
            out.writestr("META-INF/MANIFEST.MF", "Main-Class: %s\nVersion: %d\n" % (main_class, version))
            if WINDOWS:
                out.writestr(main_class.replace(".", "/") + ".class", b"\xca\xfe\xba\xbe")
            else:
                with zipfile.ZipFile(os.path.join(BIN_DIR, "test-apps.jar")) as classes:
                    for info in classes.infolist():
                        if not info.filename.startswith("META-INF"):
                            out.writestr(info, classes.read(info))
        runtime_zip = self.path(name + "-runtime.zip")
        with open(runtime_zip, "wb") as out:
            out.write(runtime)
        return pack(jar=jar, runtime=runtime_zip, name=name, output=self.path(name + EXE), **options).output

    def start(self, launcher, args=("---", "x"), traced=True):
        if os.path.exists(self.log):
            os.remove(self.log)
        env = dict(user_env(self.appdata), CARTON_STANDIN_LOG=host_path(self.log))
        if traced:
            env["CARTON_TRACE"] = "1"
        result = run(launcher, list(args), cwd=self.dir, env=env)
        result.plan = [line for line in result.err.splitlines() if "application class data:" in line]
        return result

    def archives(self, name):
        return sorted(n for n in os.listdir(os.path.join(self.appdata, name))
                      if n.startswith("carton.cds-") and n.endswith(".jsa"))

    def class_data_files(self, name, ending):
        return sorted(n for n in os.listdir(os.path.join(self.appdata, name)) if n.endswith(ending))

    def wait_for_makers(self):
        """Until no maker runs for this test's user folder."""
        deadline = time.monotonic() + MAKER_BOUND
        while makers(self.appdata):
            self.assertLess(time.monotonic(), deadline, "a class-data maker still runs")
            time.sleep(0.05)

    def catch_maker(self, name):
        """Stops the maker that the last start started and gives its id; None when it was done
        (its archive there) before it could be seen."""
        deadline = time.monotonic() + MAKER_BOUND
        while time.monotonic() < deadline:
            for pid in makers(self.appdata):
                if nice_of(pid) == "19":  # once it has taken its priority
                    os.kill(pid, signal.SIGSTOP)
                    return pid
            if self.archives(name):
                return None
            time.sleep(0.002)
        self.fail("no class-data maker started")


@unittest.skipIf(WINDOWS, "a real JVM records and maps the archive")
class RealJvm(ClassDataCase):
    @classmethod
    def setUpClass(cls):
        # One runtime from the JDK for the module: it carries the runtime's own archive.
        cls.work = tempfile.mkdtemp(prefix="carton-cds-")
        packed = os.path.join(cls.work, "from-jdk")
        cls.made = pack(jar=os.path.join(BIN_DIR, "test-apps.jar"), jdk=JDK_HOME, modules="java.base", name="FromJdk",
                        output=packed, timeout=600, check=False)
        cls.runtime = runtime_of(packed) if cls.made.returncode == 0 else b""

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.assertEqual(self.made.returncode, 0, self.made.err)
        self.name = "Cds" + uuid.uuid4().hex[:8]

    def test_listed_made_by_the_maker_used_and_gone_with_a_refresh(self):
        app = self.pack_app(self.runtime, self.name)
        first = self.start(app)
        self.assertEqual(first.returncode, 0, first.out + first.err)
        # The user's wait holds only the list: the JVM dumps nothing as it ends.
        self.assertIn("list (", first.plan[0])
        self.assertIn("-XX:DumpLoadedClassList=", first.err)
        self.assertNotIn("ArchiveClassesAtExit", first.err)
        self.assertIn("class-data maker: started", first.err)
        self.wait_for_makers()
        self.assertEqual(len(self.class_data_files(self.name, ".classlist")), 1)
        self.assertEqual(self.class_data_files(self.name, ".partial"), [])
        archives = self.archives(self.name)
        self.assertEqual(len(archives), 1, archives)
        # Used: the JVM maps it, as its own log says when asked for it.
        used = self.start(app, ["-Xlog:cds=info", "---", "x"])
        self.assertEqual(used.returncode, 0, used.err)
        self.assertIn("use (%s)" % archives[0], used.plan[0])
        self.assertIn("trying to map " + os.path.join(self.appdata, self.name, archives[0]), used.out)
        self.assertIn("Mapped static", used.out)
        self.assertIn("args=1\n", used.out)
        old = os.path.join(self.appdata, self.name, archives[0])
        os.utime(old, (1000000000, 1000000000))
        newer = self.pack_app(self.runtime, self.name, version=2)
        refreshed = self.start(newer, [])
        self.assertEqual(refreshed.returncode, 0, refreshed.err)
        self.assertIn("list (", refreshed.plan[0])  # made afresh from the new jar and runtime
        self.wait_for_makers()
        for name in self.archives(self.name):
            self.assertNotEqual(os.path.getmtime(os.path.join(self.appdata, self.name, name)), 1000000000)

    def test_the_maker_is_detached_silent_lowest_priority_and_a_kill_of_it_costs_nothing(self):
        app = self.pack_app(self.runtime, self.name)
        # On a terminal, the user sees the application's output alone.
        main, terminal = pty.openpty()
        first = subprocess.Popen([app, "---", "x"], stdin=terminal, stdout=terminal, stderr=terminal, cwd=self.dir,
                                 env=sealed_env(user_env(self.appdata)), start_new_session=True)
        os.close(terminal)
        self.assertEqual(first.wait(timeout=120), 0)
        seen = b""
        while select.select([main], [], [], 0)[0]:
            try:
                block = os.read(main, 65536)
            except OSError:
                break
            if not block:
                break
            seen += block
        os.close(main)
        self.assertIn(b"args=1", seen)
        self.assertNotIn(b"carton:", seen)
        self.assertNotIn(b"starting", seen)
        maker = self.catch_maker(self.name)
        self.assertIsNotNone(maker, "the maker ended before it could be seen")
        try:
            with open("/proc/%d/stat" % maker) as file:
                fields = file.read().rsplit(")", 1)[1].split()
            self.assertNotIn(os.getsid(maker), (os.getsid(0), first.pid))  # a session of its own
            self.assertEqual(fields[4], "0")  # no controlling terminal
            self.assertEqual(fields[16], "19")  # nice
            ionice = subprocess.run(["ionice", "-p", str(maker)], capture_output=True, text=True, env=sealed_env())
            if ionice.returncode == 0:
                self.assertIn("idle", ionice.stdout)
            for fd in os.listdir("/proc/%d/fd" % maker):
                target = os.readlink("/proc/%d/fd/%s" % (maker, fd))
                self.assertNotIn("/dev/pts", target)
                if int(fd) <= 2:
                    self.assertEqual(target, "/dev/null")
        finally:
            os.kill(maker, signal.SIGKILL)
        deadline = time.monotonic() + 60
        while not gone(maker):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        # The start after a killed maker runs as without class data and starts it again.
        after = self.start(app)
        self.assertEqual(after.returncode, 0, after.out + after.err)
        self.assertIn("args=1\n", after.out)
        self.assertIn("wait (", after.plan[0])
        self.wait_for_makers()
        self.assertEqual(self.class_data_files(self.name, ".partial"), [])
        self.assertEqual(len(self.archives(self.name)), 1)
        self.assertIn("use (", self.start(app).plan[0])

    def test_what_a_kill_leaves_goes_with_the_next_start(self):
        app = self.pack_app(self.runtime, self.name)
        self.assertEqual(self.start(app).returncode, 0)
        self.wait_for_makers()
        folder = os.path.join(self.appdata, self.name)
        listed = self.class_data_files(self.name, ".classlist")[0]
        base = listed[:-len(".classlist")]
        dead = dead_process_id()
        # where the kill came, what it left, and what the next start does
        cases = [
            ("the listing run", base + "-%d.classlist.partial" % dead, b"java/lang/Object\n", "list ("),
            ("the maker, before the archive was whole", base + "-%d.jsa.partial" % dead, b"\xa2\xab\x0b\xf0", "wait ("),
        ]
        for label, left, data, plan in cases:
            with self.subTest(label):
                for name in self.archives(self.name) + ([listed] if plan == "list (" else []):
                    os.remove(os.path.join(folder, name))
                with open(os.path.join(folder, left), "wb") as file:
                    file.write(data)
                result = self.start(app)
                self.assertEqual(result.returncode, 0, result.out + result.err)
                self.assertIn("args=1\n", result.out)
                self.assertIn(plan, result.plan[0])
                self.assertFalse(os.path.exists(os.path.join(folder, left)))
                self.wait_for_makers()
                self.assertEqual(len(self.archives(self.name)), 1)
                self.assertIn("use (", self.start(app).plan[0])

    def test_a_refresh_while_the_maker_runs_leaves_a_working_installation(self):
        app = self.pack_app(self.runtime, self.name)
        self.assertEqual(self.start(app).returncode, 0)
        maker = self.catch_maker(self.name)
        newer = self.pack_app(self.runtime, self.name, version=2)
        try:
            # The maker holds the installation as a running copy does: the refresh waits for it
            # or runs the installed version.
            during = self.start(newer, [])
            self.assertEqual(during.returncode, 0, during.out + during.err)
        finally:
            if maker is not None:
                os.kill(maker, signal.SIGCONT)
        self.wait_for_makers()
        refreshed = self.start(newer, [])
        self.assertEqual(refreshed.returncode, 0, refreshed.out + refreshed.err)
        self.wait_for_makers()
        used = self.start(newer)
        self.assertEqual(used.returncode, 0, used.out + used.err)
        self.assertIn("args=1\n", used.out)
        self.assertIn("use (", used.plan[0])
        self.assertEqual(len(self.archives(self.name)), 1)

    def test_a_damaged_archive_or_another_applications_leaves_the_start_working_and_silent(self):
        other_name = "Other" + uuid.uuid4().hex[:6]
        other = self.pack_app(self.runtime, other_name, main_class="carton.test.Hello")
        self.assertEqual(self.start(other).returncode, 0)
        self.wait_for_makers()
        foreign = os.path.join(self.appdata, other_name, self.archives(other_name)[0])
        app = self.pack_app(self.runtime, self.name)
        self.assertEqual(self.start(app).returncode, 0)
        self.wait_for_makers()
        archive = os.path.join(self.appdata, self.name, self.archives(self.name)[0])
        plain = self.start(app, traced=False)
        base = self.archives(self.name)[0].rsplit("-", 2)[0]

        def cut():
            os.chmod(archive, 0o644)
            with open(archive, "r+b") as file:
                file.truncate(os.path.getsize(archive) // 2)

        def foreign_under_this_name():
            os.remove(archive)
            shutil.copy(foreign, os.path.join(self.appdata, self.name, base + "-" + os.path.basename(foreign).split(
                "-", 2)[2]))

        for label, damage in (("cut off", cut), ("another application's", foreign_under_this_name)):
            with self.subTest(label):
                damage()
                result = self.start(app, traced=False)
                self.assertEqual(result.returncode, 0, result.out + result.err)
                self.assertEqual((result.out, result.err), (plain.out, plain.err))
                self.wait_for_makers()
                archive = os.path.join(self.appdata, self.name, self.archives(self.name)[0])
        self.assertEqual(len(self.archives(self.name)), 1, self.archives(self.name))

    def payload_app(self, manifest_lines, main_class="carton.test.Args", settings=None):
        """An application whose manifest the packer would refuse, written as the packer writes it
        (with the packed settings given, first in its runtime archive)."""
        runtime = self.runtime
        if settings:
            buffer = io.BytesIO()
            with zipfile.ZipFile(io.BytesIO(self.runtime)) as source, zipfile.ZipFile(buffer, "w") as out:
                out.writestr("jre/carton-settings", settings)
                for info in source.infolist():
                    if info.filename != "jre/carton-settings":
                        out.writestr(info, source.read(info))
            runtime = buffer.getvalue()
        jar = io.BytesIO()
        with zipfile.ZipFile(jar, "w") as out, zipfile.ZipFile(os.path.join(BIN_DIR, "test-apps.jar")) as classes:
            out.writestr("META-INF/MANIFEST.MF", "Main-Class: %s\nVersion: 1\n%s\n" % (main_class, manifest_lines))
            for info in classes.infolist():
                if not info.filename.startswith("META-INF"):
                    out.writestr(info, classes.read(info))
        return write_launcher(self.path(self.name), payload(self.name, main_class.replace(".", "/"), 1, runtime,
                                                            jar.getvalue()))

    def test_a_class_path_that_class_data_cannot_cover_runs_without_it(self):
        cases = [
            # the folder, and who finds out: the launcher before the JVM, or the JVM itself
            ("Class-Path: jre/", None, "the folder jre"),
            # the runtime's own archive damaged where no size shows it: the JVM refuses to record
            # a dynamic archive on top of it
            ("", ("jre", "lib", "server", "classes.jsa"), "the Java runtime refused them"),
        ]
        for lines, damaged, why in cases:
            with self.subTest(why):
                self.name = "Cds" + uuid.uuid4().hex[:8]
                app = self.payload_app(lines, settings="app-cds=dynamic\n" if damaged else None)
                if damaged:
                    self.assertEqual(self.start(app, ["-Xshare:off", "---", "x"]).returncode, 0)  # installs
                    base_path = os.path.join(self.appdata, self.name, *damaged)
                    written = os.stat(base_path)
                    with open(base_path, "r+b") as base:
                        base.write(b"\xde\xad" * 8)
                    # Nor does its time: a file written since it was unpacked is restored.
                    os.utime(base_path, ns=(written.st_atime_ns, written.st_mtime_ns))
                for start in range(3):
                    result = self.start(app)
                    self.assertEqual(result.returncode, 0, result.out + result.err)
                    self.assertIn("args=1\n", result.out)
                    self.assertNotIn("Error occurred", result.out + result.err)
                    self.assertEqual(self.archives(self.name), [])
                self.assertIn("off (turned off until the next update", result.plan[0])
                self.assertIn(why, result.plan[0])

    def test_a_read_only_install_directory_or_a_full_disk_never_records(self):
        nobody = pwd.getpwnam("nobody")
        os.chmod(self.dir, 0o755)

        def as_nobody():
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)

        def read_only(app):
            os.chown(self.appdata, nobody.pw_uid, nobody.pw_gid)
            os.chmod(app, 0o755)
            env = dict(user_env(self.appdata), HOME=self.appdata, TMPDIR=self.appdata)
            self.assertEqual(run(app, ["---", "x"], cwd=self.dir, env=env, preexec=as_nobody).returncode, 3)
            self.wait_for_makers()
            for archive in self.archives(self.name):
                os.remove(os.path.join(self.appdata, self.name, archive))
            os.chmod(os.path.join(self.appdata, self.name), 0o555)
            return dict(env, CARTON_TRACE="1"), as_nobody

        def full(app):
            with zipfile.ZipFile(io.BytesIO(self.runtime)) as archive:
                unpacked = sum(info.file_size for info in archive.infolist())
            disk = self.enterContext(small_filesystem(self, unpacked + 2 * len(self.runtime) + (8 << 20)))
            self.appdata = disk
            env = dict(user_env(self.appdata), CARTON_TRACE="1")
            self.assertEqual(run(app, ["---", "x"], cwd=self.dir, env=env).returncode, 3)
            self.wait_for_makers()
            for archive in self.archives(self.name):
                os.remove(os.path.join(self.appdata, self.name, archive))
            return env, None

        for label, make in (("read-only install directory", read_only), ("a full disk", full)):
            with self.subTest(label):
                self.name = "Cds" + uuid.uuid4().hex[:8]
                app = self.pack_app(self.runtime, self.name, main_class="carton.test.Exit3")
                env, preexec = make(app)
                for start in range(2):
                    result = run(app, ["---", "x"], cwd=self.dir, env=env, preexec=preexec)
                    self.assertEqual(result.returncode, 3, result.out + result.err)
                    self.assertEqual(result.out, "starting " + self.name)
                    self.assertNotIn("shared archive", result.err)
                    self.assertIn("application class data: off", result.err)
                    self.assertEqual(self.archives(self.name), [])

    def test_a_recording_the_disk_refuses_is_not_the_users_failure(self):
        app = self.pack_app(self.runtime, self.name, app_cds="dynamic")
        plain_app = self.pack_app(self.runtime, "Plain" + self.name, no_app_cds=True)
        self.start(plain_app, traced=False)
        plain = self.start(plain_app, traced=False)

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 10, 64 << 10))  # less than the recording

        env = dict(user_env(self.appdata))
        self.assertEqual(run(app, ["---", "x"], cwd=self.dir, env=env).returncode, 0)  # installs
        for archive in self.archives(self.name):
            os.remove(os.path.join(self.appdata, self.name, archive))
        refused = run(app, ["---", "x"], cwd=self.dir, env=env, preexec=small_files)
        self.assertEqual(refused.returncode, 0, refused.out + refused.err)
        self.assertEqual((refused.out, refused.err), (plain.out.replace("Plain" + self.name, self.name), plain.err))
        after = self.start(app)
        self.assertEqual(after.returncode, 0, after.out + after.err)
        self.assertIn("off (turned off until the next update: its recording could not be written)", after.plan[0])
        self.assertEqual(self.archives(self.name), [])

    def test_an_archive_damaged_by_hand_under_its_own_name(self):
        app = self.pack_app(self.runtime, self.name)
        self.assertEqual(self.start(app).returncode, 0)
        self.wait_for_makers()
        archive = os.path.join(self.appdata, self.name, self.archives(self.name)[0])
        plain = self.start(app, traced=False)
        os.chmod(archive, 0o644)
        with open(archive, "r+b") as file:
            file.seek(os.path.getsize(archive) // 2)
            file.write(b"\xde\xad\xbe\xef" * 1024)
        damaged = self.start(app, traced=False)
        self.assertEqual(damaged.returncode, 0, damaged.out + damaged.err)
        self.assertEqual((damaged.out, damaged.err), (plain.out, plain.err))

    def test_how_the_archive_is_made_is_chosen_at_pack_time(self):
        app = self.pack_app(self.runtime, self.name, app_cds="dynamic")
        inspect = run(program("carton-pack"), ["--inspect", app])
        self.assertIn("application class data made: dynamic", inspect.out)
        first = self.start(app)
        self.assertEqual(first.returncode, 0, first.out + first.err)
        self.assertIn("record (", first.plan[0])
        self.assertEqual(len(self.archives(self.name)), 1)  # made as the first run ended
        refused = pack(jar=self.path(self.name + ".jar"), runtime=self.path(self.name + "-runtime.zip"), name=self.name,
                       app_cds="later", output=self.path("never"), check=False)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("--app-cds takes static or dynamic, not later", refused.out + refused.err)
        self.assertFalse(os.path.exists(self.path("never")))

    def test_turned_off_at_pack_time(self):
        app = self.pack_app(self.runtime, self.name, no_app_cds=True)
        result = self.start(app)
        self.assertEqual(result.returncode, 0, result.err)
        self.assertIn("off (turned off when the application was packed)", result.plan[0])
        self.assertEqual(self.archives(self.name), [])
        inspect = run(program("carton-pack"), ["--inspect", app])
        self.assertIn("application class data: no\n", inspect.out)


class OptionsGiven(ClassDataCase):
    """What the JVM is asked for, by the runtime it is: the stand-in records its options."""

    def runtime(self, version, base_archive=True):
        library = "jre/bin/server/" if WINDOWS else "jre/lib/server/"
        extra = [(library + "classes.jsa", b"base archive")] if base_archive else []
        buffer = io.BytesIO()
        with zipfile.ZipFile(io.BytesIO(standin_runtime(extra=extra))) as source, zipfile.ZipFile(buffer, "w") as out:
            for info in source.infolist():
                data = source.read(info)
                if info.filename == "jre/release":
                    data = ('JAVA_VERSION="%s"\nMODULES="java.base"\n' % version).encode()
                out.writestr(info, data)
        return buffer.getvalue()

    def test_by_runtime_version_and_base_archive(self):
        cases = [
            # runtime version, base archive, packer options, typed, the class-data options
            ("17.0.2", True, {}, [], ["-Xlog:cds=off", "-Xlog:cds+dynamic=off", "-XX:DumpLoadedClassList="]),
            ("21.0.1", True, {}, [], ["-Xlog:cds=off", "-Xlog:cds+dynamic=off", "-XX:DumpLoadedClassList="]),
            ("17.0.2", True, {"app_cds": "dynamic"}, [],
             ["-Xlog:cds=off", "-Xlog:cds+dynamic=off", "-XX:ArchiveClassesAtExit="]),
            ("21.0.1", True, {"app_cds": "dynamic"}, [], ["-Xlog:cds=off", "-Xlog:cds+dynamic=off",
                                                           "-XX:+AutoCreateSharedArchive", "-XX:SharedArchiveFile="]),
            ("17.0.2", False, {}, [], []),
            ("11.0.20", True, {}, [], []),
            ("17.0.2", True, {"no_app_cds": True}, [], []),
            ("17.0.2", True, {}, ["-Xshare:off"], []),
            ("17.0.2", True, {"java_option": "-XX:SharedArchiveFile=mine.jsa"}, [], []),
        ]
        for version, base, packed, typed, expected in cases:
            with self.subTest(version=version, base=base, packed=packed, typed=typed):
                name = "Opt" + uuid.uuid4().hex[:8]
                app = self.pack_app(self.runtime(version, base), name, **packed)
                result = self.start(app, typed + ["---", "x"])
                self.assertEqual(result.returncode, 0, result.out + result.err)
                options = [bytes.fromhex(r.split(" ", 1)[1]).decode() for r in standin_records(self.log)
                           if r.startswith("option ")]
                carried = [o for o in options if "cds" in o or "Shared" in o or "ArchiveClasses" in o or "ClassList" in o]
                carried = [o for o in carried if o not in typed and "mine.jsa" not in o]
                self.assertEqual(len(carried), len(expected), options)
                for option, start in zip(carried, expected):
                    self.assertTrue(option.startswith(start), (option, start))
                    if "=" in start and start.endswith("="):
                        self.assertIn(os.path.join(name, "carton.cds-") if not WINDOWS else "\\carton.cds-", option)

    def test_the_maker_starts_apart_with_a_starts_class_path_and_ends_without_a_word(self):
        name = "Mk" + uuid.uuid4().hex[:8]
        app = self.pack_app(self.runtime("17.0.2"), name)
        first = self.start(app)
        self.assertEqual(first.returncode, 0, first.out + first.err)
        listing = [o for o in self.options() if o.startswith("-XX:DumpLoadedClassList=")]
        self.assertEqual(len(listing), 1, self.options())
        # The stand-in lists nothing: the list a real JVM leaves is written here.
        partial = listing[0].split("=", 1)[1].replace("\\", "/").rsplit("/", 1)[1]
        base = partial.rsplit("-", 1)[0]
        folder = os.path.join(self.appdata, name)
        with open(os.path.join(folder, base + ".classlist"), "w") as file:
            file.write("java/lang/Object\n")
        second = self.start(app)
        self.assertEqual(second.returncode, 0, second.out + second.err)
        self.assertIn("wait (", second.plan[0])
        self.wait_for_dumps(folder, 1)
        options = self.options()
        self.assertIn("-Xshare:dump", options)
        self.assertIn("-Djava.class.path=%s.jar" % name, options)
        self.assertTrue(any(o.startswith("-XX:SharedClassListFile=") and o.endswith(base + ".classlist")
                            for o in options), options)
        self.assertTrue(any(o.startswith("-XX:SharedArchiveFile=") and o.endswith(".jsa.partial") and base in o
                            for o in options), options)
        # Its words went nowhere: not into the output of the start that started it.
        self.assertNotIn("-Xshare:dump", second.out + second.err)
        # The JVM wrote nothing: no archive, nothing left of the attempt, and a later start runs
        # without class data and tries again.
        self.assertEqual([n for n in os.listdir(folder) if n.endswith(".jsa")], [])
        third = self.start(app)
        self.assertEqual(third.returncode, 0, third.out + third.err)
        self.assertIn("wait (the archive is made from the class list again)", third.plan[0])
        self.wait_for_dumps(folder, 1)

    def test_only_class_datas_own_files_go(self):
        name = "Own" + uuid.uuid4().hex[:8]
        app = self.pack_app(self.runtime("17.0.2"), name)
        self.assertEqual(self.start(app).returncode, 0)
        folder = os.path.join(self.appdata, name)
        users = ["carton-app-notes.txt", "carton-app-0123456789abcdef-1.txt", "carton-app-x.jsa",
                 "carton.cds-notes.txt", "carton.cds-0123456789ABCDEF-1-2.jsa"]
        # what an earlier launcher wrote under its own names
        earlier = ["carton-app-0123456789abcdef-10-1a2b3c4d.jsa", "carton-app-0123456789abcdef-99.recording",
                   "carton-app-0123456789abcdef.jsa", "carton-app-checked", "carton-app-off"]
        for file_name in users + earlier:
            with open(os.path.join(folder, file_name), "w") as file:
                file.write("x")
            os.utime(os.path.join(folder, file_name), (1000000000, 1000000000))
        result = self.start(app)
        self.assertEqual(result.returncode, 0, result.out + result.err)
        left = os.listdir(folder)
        for file_name in users:
            self.assertIn(file_name, left)
        for file_name in earlier:
            self.assertNotIn(file_name, left)

    def wait_for_dumps(self, folder, count):
        """Until the stand-in has been asked for that many archives and no maker is at work."""
        deadline = time.monotonic() + MAKER_BOUND
        while (self.options().count("-Xshare:dump") < count
               or any(n.endswith(".jsa.partial") for n in os.listdir(folder))):
            self.assertLess(time.monotonic(), deadline, "the maker never ended")
            time.sleep(0.05)

    def options(self):
        return [bytes.fromhex(r.split(" ", 1)[1]).decode() for r in standin_records(self.log) if r.startswith("option ")]


if __name__ == "__main__":
    unittest.main()
