"""The self-installing launcher end to end: first start, the version probe and refreshes, the
install location and its "config", and what a damaged or interrupted installation becomes.
Each test has its own per-user directory. The runtime is a few kilobytes holding the stand-in
JVM library, which records what reached it; one case installs and runs the real jlink runtime
natively."""
import io
import os
import resource
import shutil
import signal
import unittest
import uuid
import warnings
import zipfile

from carton_test import (BIN_DIR, EXE, JVM_LIBRARY_ENTRY, STANDIN_LIBRARY, WINDOWS, ScratchTestCase, host_path,
                         make_zip, patch_entry, payload, program, real_runtime, run, standin_records, standin_runtime,
                         user_env, write_launcher)

OLD = 1000000000  # a modification time no install writes


RUNTIME = standin_runtime(files=40)
LIBRARY = tuple(JVM_LIBRARY_ENTRY.split("/"))
# What an install directory holds besides the jar: the runtime, the lock every running copy
# holds, the stamp of the installed version and the record of what was installed (named after
# the application: add it with record_name).
INSTALLED = ["jre", "carton.created", "carton.lock", "carton.version"]


def record_name(name):
    return "carton.%s.installed" % name


def installed_names(name):
    """What an installation of the application adds to INSTALLED: its jar, its record and the
    main class it runs."""
    return [name + ".jar", record_name(name), "carton.%s.main" % name]


def jar_with_manifest(version_lines):
    """The test application's jar (natively the real classes) with the given manifest lines."""
    manifest = "Manifest-Version: 1.0\r\nMain-Class: carton.test.Args\r\n" + version_lines + "\r\n\r\n"
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as out:
        out.writestr("META-INF/MANIFEST.MF", manifest)
        if not WINDOWS:
            with zipfile.ZipFile(os.path.join(BIN_DIR, "test-apps.jar")) as source:
                for info in source.infolist():
                    if info.filename.upper() != "META-INF/MANIFEST.MF":
                        out.writestr(info, source.read(info))
    return buffer.getvalue()


class InstallCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.name = "Inst" + uuid.uuid4().hex[:8]
        self.appdata = self.mkdir("appdata")
        self.data = os.path.join(self.appdata, self.name)
        self.log = self.path("standin.log")

    def write_app(self, version=1, jar=None, runtime=RUNTIME, label="app"):
        """The launcher with the payload written by the test itself, as carton-pack lays it out."""
        self.jar = jar if jar is not None else jar_with_manifest("Version: %d" % max(version, 0))
        self.launcher = write_launcher(self.path(label + EXE),
                                       payload(self.name, "carton/test/Args", version, runtime, self.jar))
        return self.launcher

    def start(self, args=(), env=None, stdin=None, log=None, **kwargs):
        log = log or self.log
        if os.path.exists(log):
            os.remove(log)
        full_env = user_env(self.appdata)
        full_env["CARTON_STANDIN_LOG"] = host_path(log)
        full_env["CARTON_TRACE"] = "1"  # says on standard error whether the version probe ran
        full_env.update(env or {})
        result = run(self.launcher, list(args), cwd=self.dir, env=full_env, stdin=stdin, **kwargs)
        result.records = standin_records(log)
        # Natively the one real runtime runs real Java, which prints what reached it.
        result.ran = any(r.startswith("create") for r in result.records) or "\nargs=" in result.out
        result.probed = "version probe:" in result.err
        return result

    def in_install(self, *parts, base=None):
        return os.path.join(base or self.data, *parts)

    def installed_jar(self, base=None):
        with open(self.in_install(self.name + ".jar", base=base), "rb") as jar:
            return jar.read()

    def assert_installed(self, base=None):
        self.assertEqual(self.installed_jar(base), self.jar)
        self.assertTrue(os.path.isfile(self.in_install(*LIBRARY, base=base)))
        self.assertFalse(os.path.exists(self.in_install("carton.runtime.zip", base=base)))
        self.assertFalse(os.path.exists(self.in_install("carton.unfinished", base=base)))
        with open(self.in_install(record_name(self.name), base=base)) as record:
            self.assertEqual(sorted(record.read().split()),
                             sorted([self.name + ".jar", "jre", "carton.%s.main" % self.name]))

    def mark(self):
        """Marks the installed runtime and ages the jar, so that a refresh shows."""
        with open(self.in_install("jre", "marker"), "w") as marker:
            marker.write("installed")
        os.utime(self.in_install(self.name + ".jar"), (OLD, OLD))

    def refreshed(self):
        return not os.path.exists(self.in_install("jre", "marker"))

    def fake_runtime(self, base=None):
        """A runtime directory that holds nothing but a JVM library (the stand-in), recorded with
        the jar as carton records an installation."""
        os.makedirs(os.path.dirname(self.in_install(*LIBRARY, base=base)))
        shutil.copy(os.path.join(BIN_DIR, STANDIN_LIBRARY), self.in_install(*LIBRARY, base=base))
        with open(self.in_install(record_name(self.name), base=base), "w") as record:
            record.write("%s.jar\njre\n" % self.name)

    def assert_runtime_complete(self, base=None):
        """Every entry of the payload's runtime is installed with its size."""
        with zipfile.ZipFile(io.BytesIO(RUNTIME)) as archive:
            for info in archive.infolist():
                path = self.in_install(*info.filename.rstrip("/").split("/"), base=base)
                if info.is_dir():
                    self.assertTrue(os.path.isdir(path), path)
                else:
                    self.assertEqual(os.path.getsize(path), info.file_size, path)


class Starts(InstallCase):
    def test_first_start_installs_without_probing_and_runs(self):
        self.write_app()
        result = self.start()
        self.assertEqual(result.returncode, 0, result.out + result.err)
        self.assertTrue(result.out.startswith("starting " + self.name))
        self.assertTrue(result.ran)
        self.assertFalse(result.probed)
        self.assert_installed()
        self.assertEqual(sorted(os.listdir(self.data)), sorted(INSTALLED + installed_names(self.name)))

    def test_equal_version_touches_nothing(self):
        self.write_app()
        self.assertEqual(self.start().returncode, 0)
        files = [self.in_install(self.name + ".jar"), self.in_install("jre", "release")]
        for path in files:
            os.utime(path, (OLD, OLD))
        result = self.start()
        self.assertEqual(result.returncode, 0, result.out)
        self.assertTrue(result.probed and result.ran)
        self.assertEqual([os.path.getmtime(path) for path in files], [OLD, OLD])
        self.assert_installed()

    def test_decision(self):
        cases = [
            # installed manifest lines, payload version, arguments, refreshed
            ("Version: 1", 2, [], True),
            ("Version: 3", 2, [], False),
            ("Version: 2", 2, [], False),
            # Started with arguments, an installation without the stamp of its version is probed
            # once; a newer executable opened on a file brings its version too.
            ("Version: 1", 2, ["---"], True),
            ("Version: 1", 2, ["a", "b"], True),
            ("Version: 2", 2, ["a", "b"], False),
            ("Version: 1", -1, [], False),
            ("Version: 1.2.10", 10, [], False),
            ("Version: 1.2.10", 11, [], True),
            ("Version: 2.0", 0, [], False),
            ("Version: 2.0", 1, [], True),
            ("Version: 007", 7, [], False),
            ("Version: -5", 5, [], False),
            ("Version: 3\r\nVersion: 9", 5, [], True),
            ("Implementation-Version: 9\r\nManifest-Version: 9\r\nVersion: 1", 2, [], True),
            ("VersionCode: 4", 4, [], False),
            ("Version: none", 0, [], True),
            ("Other: 1", 0, [], True),
        ]
        for lines, version, args, refreshed in cases:
            with self.subTest(lines=lines, version=version, args=args):
                self.name = "Inst" + uuid.uuid4().hex[:8]
                self.data = os.path.join(self.appdata, self.name)
                self.fake_runtime()
                with open(self.in_install(self.name + ".jar"), "wb") as jar:
                    jar.write(jar_with_manifest(lines))
                self.mark()
                self.write_app(version=version)
                result = self.start(args)
                self.assertEqual(self.refreshed(), refreshed, result.out)
                self.assertTrue(result.probed)
                self.assertFalse(os.path.exists(self.in_install("META-INF")))  # read inside the jar
                if refreshed:
                    self.assertEqual(result.returncode, 0, result.out)
                    self.assert_installed()

    def test_start_with_arguments_reads_the_stamp_not_the_jar(self):
        cases = [
            # stamp of the installed version, payload version, refreshed
            ("1", 2, True),
            ("2", 2, False),
            ("3", 2, False),
            ("garbage", 2, True),  # no stamp to believe: probed, and the jar says 1
        ]
        for stamp, version, refreshed in cases:
            with self.subTest(stamp=stamp, version=version):
                self.name = "Inst" + uuid.uuid4().hex[:8]
                self.data = os.path.join(self.appdata, self.name)
                self.write_app(version=1, label="v1")
                self.assertEqual(self.start(["---", "x"]).returncode, 0)
                with open(self.in_install("carton.version")) as written:
                    self.assertEqual(written.read(), "1\n")
                with open(self.in_install("carton.version"), "w") as written:
                    written.write(stamp + "\n")
                self.mark()
                self.write_app(version=version, label="v%d" % version)
                result = self.start(["---", "opened on a file"])
                self.assertEqual(result.returncode, 0, result.out)
                self.assertEqual(self.refreshed(), refreshed, result.out)
                self.assertEqual(result.probed, stamp == "garbage", result.out)
                if refreshed:
                    self.assert_installed()
                    with open(self.in_install("carton.version")) as written:
                        self.assertEqual(written.read(), "%d\n" % version)

    def test_jar_with_lower_number_than_the_payload_is_refreshed_at_every_start(self):
        self.write_app(version=5, jar=jar_with_manifest("Version: 1"))
        self.assertEqual(self.start().returncode, 0)
        for _ in range(2):
            self.mark()
            result = self.start()
            self.assertTrue(self.refreshed())
            self.assertEqual(result.returncode, 0, result.out)

    def test_runtime_missing_with_arguments_reinstalls(self):
        self.write_app()
        self.assertEqual(self.start().returncode, 0)
        self.mark()
        for path, dirs, files in os.walk(self.in_install("jre"), topdown=False):
            for name in files:
                os.remove(os.path.join(path, name))
            os.rmdir(path)
        result = self.start(["---", "x"])
        self.assertEqual(result.returncode, 0, result.out)
        self.assertNotEqual(os.path.getmtime(self.in_install(self.name + ".jar")), OLD)
        self.assert_installed()

    def test_jar_missing_removes_the_runtime_before_unpacking(self):
        self.write_app()
        self.assertEqual(self.start().returncode, 0)
        self.mark()
        os.remove(self.in_install(self.name + ".jar"))
        result = self.start(stdin=b"")  # an overwrite question would end the run
        self.assertEqual(result.returncode, 0, result.out)
        self.assertNotIn("Overwrite", result.out)
        self.assertTrue(self.refreshed())
        self.assert_installed()


@unittest.skipIf(WINDOWS, "a real JVM runs natively only")
class RealRuntime(InstallCase):
    def test_first_start_and_probe_with_the_real_jvm(self):
        self.write_app(runtime=real_runtime())
        first = self.start(["---", "first"])
        self.assertEqual(first.returncode, 0, first.out + first.err)
        self.assertIn("\nargs=1\n", first.out)
        self.assert_installed()
        with zipfile.ZipFile(io.BytesIO(real_runtime())) as archive:
            self.assertTrue(os.path.isfile(self.in_install(*archive.namelist()[-1].rstrip("/").split("/"))))
        again = self.start()
        self.assertEqual(again.returncode, 0, again.out + again.err)
        self.assertTrue(again.probed)
        self.assertIn("\nargs=0\n", again.out)


class InstallLocation(InstallCase):
    def sep(self, path):
        return path.replace("/", "\\") if WINDOWS else path

    def test_config(self):
        elsewhere = self.mkdir("elsewhere")
        target = host_path(elsewhere)
        cases = [
            ("absolute path", "InstallDir=%s\n" % target, elsewhere),
            ("relative path", "InstallDir=%s\n" % self.sep("sub/inner"), "sub/inner"),
            ("CRLF", "Other=1\r\nInstallDir=%s\r\nMore=2\r\n" % target, elsewhere),
            ("last line without line end", "Other=1\nInstallDir=%s" % target, elsewhere),
            ("carriage return at the end", "InstallDir=%s\r" % target, elsewhere),
            ("empty value first", "InstallDir=\nInstallDir=%s\n" % target, None),
            ("missing directory first", "InstallDir=%s\nInstallDir=%s\n" % (host_path(self.path("nope")), target),
             None),
            ("other case and leading blank", "installdir=%s\n InstallDir=%s\n" % (target, target), None),
        ]
        for label, config, expected in cases:
            with self.subTest(label):
                self.name = "Inst" + uuid.uuid4().hex[:8]
                self.data = os.path.join(self.appdata, self.name)
                os.makedirs(os.path.join(self.data, "sub", "inner"))
                with open(os.path.join(self.data, "config"), "w", newline="") as file:
                    file.write(config)
                for leftover in os.listdir(elsewhere):
                    os.remove(os.path.join(elsewhere, leftover)) if leftover.endswith(".jar") else None
                self.write_app()
                result = self.start()
                self.assertEqual(result.returncode, 0, result.out)
                base = self.data if expected is None else os.path.join(self.data, expected)
                self.assert_installed(base=base)
                if expected is not None:
                    self.assertEqual(sorted(os.listdir(self.data)), ["config", "sub"])
                if not WINDOWS:
                    self.assertIn("dir " + os.path.realpath(base), result.records)

    def test_appdata_ending_in_a_backslash(self):
        if not WINDOWS:
            self.skipTest("a Windows path form")
        self.write_app()
        result = self.start(env={"APPDATA": host_path(self.appdata) + "\\"})
        self.assertEqual(result.returncode, 0, result.out)
        self.assert_installed()

    @unittest.skipIf(WINDOWS, "XDG_DATA_HOME is the native build's")
    def test_xdg_data_home_that_does_not_exist_yet_is_made_private(self):
        # (APPDATA names the folder given outright; XDG_DATA_HOME is the user's folder of data.)
        for label, below in (("missing", ("share",)), ("missing with its parent", ("new", "share"))):
            with self.subTest(label):
                data_home = self.path("xdg-" + label.replace(" ", "-"), *below)
                self.write_app()
                result = self.start(["---", "x"], env={"APPDATA": None, "XDG_DATA_HOME": data_home})
                self.assertEqual(result.returncode, 0, result.out)
                self.assertTrue(result.ran)
                self.assert_installed(base=os.path.join(data_home, self.name))
                self.assertEqual(os.stat(data_home).st_mode & 0o777, 0o700)

    def test_no_place_to_install(self):
        cases = [("per-user directory missing", {"APPDATA": host_path(self.path("missing"))},
                  "can't enter the per-user directory")]
        if not WINDOWS:  # Windows asks the shell for the folder then (see test_repair)
            cases.append(("no per-user directory", {"APPDATA": None, "XDG_DATA_HOME": None, "HOME": None},
                          "none of APPDATA, XDG_DATA_HOME and HOME is set"))
        for label, env, message in cases:
            with self.subTest(label):
                self.write_app()
                result = self.start(env=env)
                self.assertEqual(result.returncode, 1)
                self.assertIn("can't install %s: %s" % (self.name, message), result.out)
                self.assertFalse(result.ran)
        with open(self.data, "w") as taken:
            taken.write("a file where the data directory belongs")
        result = self.start()
        self.assertEqual(result.returncode, 1)
        self.assertIn("can't enter the data directory", result.out)
        self.assertEqual(sorted(os.listdir(self.appdata)), [self.name])


class OnlyWhatCartonWrote(InstallCase):
    """A folder named by InstallDir= (or one the user had under the data directory's name) may
    hold the user's files: carton replaces and removes only what its record lists."""

    def install_dir(self):
        folder = self.mkdir("documents-" + self.name)
        os.makedirs(self.data)
        with open(os.path.join(self.data, "config"), "w") as config:
            config.write("InstallDir=%s\n" % host_path(folder))
        return folder

    def snapshot(self, folder, names):
        """The named entries of the folder with every file's bytes and mode."""
        found = {}
        for name in names:
            top = os.path.join(folder, name)
            for path in [top] + [os.path.join(p, n) for p, ds, fs in os.walk(top) for n in ds + fs]:
                if os.path.lexists(path):
                    data = open(path, "rb").read() if os.path.isfile(path) else None
                    found[os.path.relpath(path, folder)] = (data, os.stat(path).st_mode)
        return found

    def test_the_users_files_survive_install_probe_and_refresh(self):
        folder = self.install_dir()
        users = {"jre.zip": b"the user's archive", "carton.old-x": b"named like carton's scratch",
                 "carton-app-x": b"named like class data", "carton.old-runtime-notes": b"close to carton's",
                 os.path.join("META-INF", "MANIFEST.MF"): b"Version: 0\n", os.path.join("carton.old-y", "f"): b"f"}
        for name, data in users.items():
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), "wb") as file:
                file.write(data)
        tops = sorted({name.split(os.sep)[0] for name in users})
        before = self.snapshot(folder, tops)
        steps = [("first start", 1, ["---", "x"], False), ("probe", 1, [], False), ("refresh", 2, [], True)]
        for step, version, args, refreshed in steps:
            with self.subTest(step):
                if step != "first start":
                    self.mark_in(folder)
                if step != "probe":
                    self.write_app(version=version, label="v%d" % version)
                result = self.start(args)
                self.assertEqual(result.returncode, 0, result.out + result.err)
                self.assertTrue(result.ran)
                self.assert_installed(base=folder)
                if step != "first start":
                    self.assertEqual(not os.path.exists(os.path.join(folder, "jre", "marker")), refreshed)
                self.assertEqual(self.snapshot(folder, tops), before)

    def mark_in(self, folder):
        with open(os.path.join(folder, "jre", "marker"), "w") as marker:
            marker.write("installed")

    def test_a_jar_or_runtime_of_the_users_stops_the_start(self):
        for name, is_folder in ((None, True), (None, False), ("jre", True), ("jre", False)):
            with self.subTest(name=name or "the jar", folder=is_folder):
                self.name = "Inst" + uuid.uuid4().hex[:8]
                self.data = os.path.join(self.appdata, self.name)
                self.write_app()
                for where in ("InstallDir=", "data directory"):
                    folder = self.install_dir() if where == "InstallDir=" else self.data
                    entry = name or self.name + ".jar"
                    path = os.path.join(folder, entry)
                    if is_folder:
                        os.makedirs(os.path.join(path, "bin"))
                        path = os.path.join(path, "bin", "mine")
                    with open(path, "wb") as mine:
                        mine.write(b"the user's own")
                    if where == "data directory":
                        os.remove(os.path.join(self.data, "config"))
                    before = sorted(os.listdir(folder))
                    result = self.start(["---", "x"])
                    self.assertEqual(result.returncode, 1, result.out)
                    self.assertIn("can't install %s: the folder %s already holds %s, which carton did not install "
                                  "there: choose an empty folder for the installation" % (self.name, host_path(folder),
                                                                                        entry), result.out)
                    self.assertFalse(result.ran)
                    self.assertEqual(sorted(os.listdir(folder)), before)
                    with open(path, "rb") as mine:
                        self.assertEqual(mine.read(), b"the user's own")
                    shutil.rmtree(folder)

    def test_installations_of_an_older_carton_still_refresh(self):
        # What the older carton left: its shared record, or only the stamp of the version.
        for left in ("shared record", "stamp only"):
            with self.subTest(left):
                self.name = "Inst" + uuid.uuid4().hex[:8]
                self.data = os.path.join(self.appdata, self.name)
                self.write_app(version=1)
                os.makedirs(self.data)
                self.fake_runtime()
                os.remove(self.in_install(record_name(self.name)))
                with open(self.in_install(self.name + ".jar"), "wb") as jar:
                    jar.write(jar_with_manifest("Version: 1"))
                with open(self.in_install("carton.version"), "w") as stamp:
                    stamp.write("1\n")
                if left == "shared record":
                    with open(self.in_install("carton.installed"), "w") as record:
                        record.write("%s.jar\njre\n" % self.name)
                self.mark()
                self.write_app(version=2, label="v2")
                result = self.start(["---", "x"])
                self.assertEqual(result.returncode, 0, result.out + result.err)
                self.assertTrue(self.refreshed())
                self.assert_installed()
                self.assertFalse(os.path.exists(self.in_install("carton.installed")))


class Recovery(InstallCase):
    def test_a_manifest_folder_beside_the_jar_is_neither_read_nor_removed(self):
        self.write_app()
        self.assertEqual(self.start().returncode, 0)
        os.makedirs(self.in_install("META-INF"))
        with open(self.in_install("META-INF", "MANIFEST.MF"), "w") as manifest:
            manifest.write("Version: 0\n")
        result = self.start(stdin=b"")
        self.assertEqual(result.returncode, 0, result.out)
        self.assertTrue(result.ran and result.probed)
        self.assertNotIn("Overwrite", result.out)
        with open(self.in_install("META-INF", "MANIFEST.MF")) as manifest:
            self.assertEqual(manifest.read(), "Version: 0\n")

    def test_corrupt_installed_jar_is_refreshed(self):
        self.write_app()
        self.assertEqual(self.start().returncode, 0)
        with open(self.in_install(self.name + ".jar"), "wb") as jar:
            jar.write(b"not a zip at all")
        result = self.start()
        self.assertEqual(result.returncode, 0, result.out)
        self.assert_installed()

    def test_copy_that_fails_for_lack_of_space(self):
        if WINDOWS:
            self.skipTest("a file-size limit is the native stand-in for a full disk")
        self.write_app()

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

        result = self.start(preexec=small_files)
        self.assertEqual(result.returncode, 1)
        self.assertIn("can't install %s: can't write %s.jar: " % (self.name, self.name), result.out)
        # No partial jar; the mark makes the next start install again, and the record says what
        # carton is writing.
        self.assertEqual(sorted(os.listdir(self.data)),
                         sorted(["carton.created", "carton.lock", "carton.unfinished", record_name(self.name)]))
        result = self.start(["---", "x"])
        self.assertEqual(result.returncode, 0, result.out)
        self.assert_installed()

    def test_refresh_whose_unpacking_fails_keeps_the_archive(self):
        broken = self.path("broken.zip")
        make_zip(broken, [("jre/", b""), ("jre/release", b"release"), ("jre/more", b"more")])
        patch_entry(broken, "jre/release", crc=0x1234)
        with open(broken, "rb") as archive:
            self.write_app(runtime=archive.read())
        for args in ([], ["---", "again"]):
            result = self.start(args)
            self.assertEqual(result.returncode, 1)
            self.assertIn("can't install %s: the runtime could not be unpacked completely" % self.name, result.out)
            self.assertTrue(os.path.exists(self.in_install("carton.runtime.zip")))
            self.assertFalse(result.ran)

    def test_start_after_an_interrupted_unpacking_refreshes(self):
        # The state an interruption leaves (kills at every step are test_install_faults'): the
        # mark, the archive and part of the runtime; an older carton named the archive jre.zip.
        for archive_name in ("carton.runtime.zip", "jre.zip"):
            with self.subTest(archive_name):
                self.name = "Inst" + uuid.uuid4().hex[:8]
                self.data = os.path.join(self.appdata, self.name)
                self.write_app()
                os.makedirs(self.in_install("jre"))
                with open(self.in_install("carton.unfinished"), "w") as mark:
                    mark.write("a refresh of this installation has not finished\n")
                with open(self.in_install(archive_name), "wb") as archive:
                    archive.write(RUNTIME[:len(RUNTIME) // 2])
                result = self.start(["---", "after"], stdin=b"")
                self.assertEqual(result.returncode, 0, result.out)
                self.assertTrue(result.ran)
                self.assert_installed()
                self.assertFalse(os.path.exists(self.in_install("jre.zip")))


def runtime_with(before=(), after=()):
    """The stand-in runtime with the given (name, bytes) entries before and after its own."""
    runtime = io.BytesIO()
    with warnings.catch_warnings(), zipfile.ZipFile(runtime, "w") as out:
        warnings.simplefilter("ignore")  # a name twice, on purpose
        for name, data in before:
            out.writestr(zipfile.ZipInfo(name), data)
        with zipfile.ZipFile(io.BytesIO(RUNTIME)) as source:
            for info in source.infolist():
                out.writestr(info, source.read(info))
        for name, data in after:
            out.writestr(zipfile.ZipInfo(name), data)
    return runtime.getvalue()


class SettingsInOneSpellingOnly(InstallCase):
    """The packed settings are read from the one entry the packer writes: an archive made by
    hand that holds another spelling of such a name (which would land on the same file) is
    refused at the first start, and --inspect says the same, before anything is installed."""

    def test_another_spelling_of_a_settings_entry_is_refused(self):
        settings = [("jre/carton-settings", b"app-argument=packed\n")]  # the packer writes it first
        options = b"-Dhidden=1\n"
        cases = [
            # label, entries before the runtime's own, entries after them, what the message says
            ("an empty segment", [], [("jre//carton-java-options", options)],
             "'jre//carton-java-options', another spelling of jre/carton-java-options"),
            ("a dot segment", [], [("jre/./carton-java-options", options)], "'jre/./carton-java-options', another"),
            ("a backslash", [], [("jre\\carton-java-options", options)], "another spelling"),
            ("a dot-dot segment", [], [("jre/lib/../carton-java-options", options)], "another spelling"),
            ("another case", settings, [("jre/Carton-Settings", b"uninstaller=yes\n")],
             "'jre/Carton-Settings', another spelling of jre/carton-settings"),
            ("a second settings entry", settings, [("jre/carton-settings", b"uninstaller=yes\n")],
             "jre/carton-settings where carton-pack never writes it"),
            ("settings that are not first", [], [("jre/carton-settings", b"uninstaller=yes\n")],
             "jre/carton-settings where carton-pack never writes it"),
        ]
        for label, before, after, message in cases:
            with self.subTest(label):
                shutil.rmtree(self.data, ignore_errors=True)
                self.write_app(runtime=runtime_with(before, after))
                for args in ([], ["---", "x"]):
                    result = self.start(args)
                    self.assertEqual(result.returncode, 1, result.out)
                    self.assertIn(message, result.out)
                    self.assertFalse(result.ran)
                    self.assertFalse(os.path.exists(self.in_install("jre")))
                inspected = run(program("carton-pack"), ["--inspect", host_path(self.launcher)])
                self.assertEqual(inspected.returncode, 1, inspected.out)
                self.assertIn(message, inspected.err)
        # The packer's own spelling, first, is the application's setting.
        self.write_app(runtime=runtime_with(settings))
        result = self.start(["---", "typed"])
        self.assertEqual(result.returncode, 0, result.out)
        self.assertIn("args 2", result.records)  # the packed argument, then the typed one
