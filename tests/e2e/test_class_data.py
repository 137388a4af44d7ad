"""The application's own class-data archive: recorded by the run after an installation, used
by the runs after it, gone with a refresh, and never a cost: a cut-off archive or one made for
another application leaves the start working and its output as without the archive; the
packer's --no-app-cds turns it off. Natively with the real JVM (a runtime from the JDK, which
carries the runtime's own archive); under Wine, the options the stand-in is given."""
import io
import os
import shutil
import struct
import tempfile
import unittest
import uuid
import zipfile

from carton_test import (BIN_DIR, JDK_HOME, WINDOWS, ScratchTestCase, host_path, make_zip, program, run,
                         standin_records, standin_runtime, user_env)

EXE = ".exe" if WINDOWS else ""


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

    def pack(self, runtime, name, *options, main_class="carton.test.Args", version=1):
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
        output = self.path(name + EXE)
        result = run(program("carton-pack"), [host_path(a) if os.path.isabs(a) else a for a in [
            "--launcher", program("carton-launcher"), "--jar", jar, "--runtime", runtime_zip, "--name", name,
            "--output", output] + list(options)])
        self.assertEqual(result.returncode, 0, result.err)
        return output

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
        return sorted(n for n in os.listdir(os.path.join(self.appdata, name)) if n.startswith("carton-app-"))


@unittest.skipIf(WINDOWS, "a real JVM records and maps the archive")
class RealJvm(ClassDataCase):
    @classmethod
    def setUpClass(cls):
        # One runtime from the JDK for the module: it carries the runtime's own archive.
        cls.work = tempfile.mkdtemp(prefix="carton-cds-")
        packed = os.path.join(cls.work, "from-jdk")
        cls.made = run(program("carton-pack"), [
            "--launcher", program("carton-launcher"), "--jar", os.path.join(BIN_DIR, "test-apps.jar"), "--jdk",
            JDK_HOME, "--modules", "java.base", "--name", "FromJdk", "--output", packed], timeout=600)
        cls.runtime = runtime_of(packed) if cls.made.returncode == 0 else b""

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.assertEqual(self.made.returncode, 0, self.made.err)
        self.name = "Cds" + uuid.uuid4().hex[:8]

    def test_recorded_used_and_gone_with_a_refresh(self):
        app = self.pack(self.runtime, self.name)
        first = self.start(app)
        self.assertEqual(first.returncode, 0, first.out + first.err)
        self.assertIn("record", first.plan[0])
        archives = self.archives(self.name)
        self.assertEqual(len(archives), 1, archives)
        # Used: the JVM maps it, as its own log says when asked for it.
        used = self.start(app, ["-Xlog:cds=info", "---", "x"])
        self.assertEqual(used.returncode, 0, used.err)
        self.assertIn("use (%s)" % archives[0], used.plan[0])
        self.assertIn("Mapped dynamic region", used.out)
        old = os.path.join(self.appdata, self.name, archives[0])
        os.utime(old, (1000000000, 1000000000))
        newer = self.pack(self.runtime, self.name, version=2)
        refreshed = self.start(newer, [])
        self.assertEqual(refreshed.returncode, 0, refreshed.err)
        self.assertIn("record", refreshed.plan[0])  # made afresh from the new jar and runtime
        for name in self.archives(self.name):
            self.assertNotEqual(os.path.getmtime(os.path.join(self.appdata, self.name, name)), 1000000000)

    def test_a_damaged_archive_or_another_applications_leaves_the_start_working_and_silent(self):
        other_name = "Other" + uuid.uuid4().hex[:6]
        other = self.pack(self.runtime, other_name, main_class="carton.test.Hello")
        self.assertEqual(self.start(other).returncode, 0)
        foreign = os.path.join(self.appdata, other_name, self.archives(other_name)[0])
        app = self.pack(self.runtime, self.name)
        self.assertEqual(self.start(app).returncode, 0)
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
                "-", 3)[3]))

        for label, damage in (("cut off", cut), ("another application's", foreign_under_this_name)):
            with self.subTest(label):
                damage()
                result = self.start(app, traced=False)
                self.assertEqual(result.returncode, 0, result.out + result.err)
                self.assertEqual((result.out, result.err), (plain.out, plain.err))
                archive = os.path.join(self.appdata, self.name, self.archives(self.name)[0])
        self.assertEqual(len(self.archives(self.name)), 1, self.archives(self.name))

    def test_turned_off_at_pack_time(self):
        app = self.pack(self.runtime, self.name, "--no-app-cds")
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
            ("17.0.2", True, [], [], ["-Xlog:cds=off", "-Xlog:cds+dynamic=off", "-XX:ArchiveClassesAtExit="]),
            ("21.0.1", True, [], [], ["-Xlog:cds=off", "-Xlog:cds+dynamic=off", "-XX:+AutoCreateSharedArchive",
                                      "-XX:SharedArchiveFile="]),
            ("17.0.2", False, [], [], []),
            ("11.0.20", True, [], [], []),
            ("17.0.2", True, ["--no-app-cds"], [], []),
            ("17.0.2", True, [], ["-Xshare:off"], []),
            ("17.0.2", True, ["--java-option", "-XX:SharedArchiveFile=mine.jsa"], [], []),
        ]
        for version, base, packed, typed, expected in cases:
            with self.subTest(version=version, base=base, packed=packed, typed=typed):
                name = "Opt" + uuid.uuid4().hex[:8]
                app = self.pack(self.runtime(version, base), name, *packed)
                result = self.start(app, typed + ["---", "x"])
                self.assertEqual(result.returncode, 0, result.out + result.err)
                options = [bytes.fromhex(r.split(" ", 1)[1]).decode() for r in standin_records(self.log)
                           if r.startswith("option ")]
                carried = [o for o in options if "cds" in o or "Shared" in o or "ArchiveClasses" in o]
                carried = [o for o in carried if o not in typed and "mine.jsa" not in o]
                self.assertEqual(len(carried), len(expected), options)
                for option, start in zip(carried, expected):
                    self.assertTrue(option.startswith(start), (option, start))
                    if "=" in start and start.endswith("="):
                        self.assertIn(os.path.join(name, "carton-app-") if not WINDOWS else "\\carton-app-", option)


if __name__ == "__main__":
    unittest.main()
