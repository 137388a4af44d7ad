"""The JVM host end to end: command lines split into JVM options and application arguments,
LaunchEXE, exit statuses, load errors and the guard's release before main. Natively with a
real JVM from a jlink runtime; under Wine with the stand-in jvm.dll that records the calls."""
import io
import os
import shutil
import uuid
import zipfile

from carton_test import (BIN_DIR, EXE, WINDOWS, ScratchTestCase, host_path, payload, run, standin_runtime, user_env,
                         write_launcher)


def install_runtime(target):
    """A runtime directory "jre" as an installation holds it (hard links natively: cheap,
    and removing them leaves the build's copy alone)."""
    if WINDOWS:
        os.makedirs(os.path.join(target, "bin", "server"))
        shutil.copy(os.path.join(BIN_DIR, "jvm.dll"), os.path.join(target, "bin", "server", "jvm.dll"))
    else:
        shutil.copytree(os.path.join(BIN_DIR, "test-runtime"), target, copy_function=os.link)


def test_jar_bytes():
    if WINDOWS:
        # The stand-in loads no class; the manifest's version matches the payload's.
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as jar:
            jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nVersion: 1\r\n\r\n")
        return buffer.getvalue()
    with open(os.path.join(BIN_DIR, "test-apps.jar"), "rb") as jar:
        return jar.read()


class Started:
    """What one start of the launcher showed: its output, status and what main received."""

    def __init__(self, result, log_path):
        self.result = result
        self.status = result.returncode
        self.out = result.out
        self.err = result.err
        self.options, self.args, self.records = None, None, []
        if WINDOWS:
            if os.path.exists(log_path):
                with open(log_path, encoding="utf-8") as log:
                    self.records = log.read().splitlines()
                self.options = [bytes.fromhex(r.split(" ", 1)[1]) if " " in r else b""
                                for r in self.records if r.split(" ")[0] == "option"]
                self.args = [decode_units(r[4:]) for r in self.records if r.startswith("arg ")]
        else:
            lines = self.out.splitlines()
            if any(line.startswith("args=") for line in lines):
                self.args = [decode_units(line[4:]) for line in lines if line.startswith("arg=")]
            self.values = dict(line.split("=", 1) for line in lines[1:] if "=" in line)


def decode_units(text):
    units = [int(unit, 16) for unit in text.split()]
    return b"".join(unit.to_bytes(2, "little") for unit in units).decode("utf-16-le")


class JvmHostCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.name = "Host" + uuid.uuid4().hex[:8]
        self.appdata = self.mkdir("appdata")
        self.install = self.mkdir("appdata", self.name)
        self.log = self.path("standin.log")
        self.launcher = None

    def prepare(self, main_class="carton/test/Args", runtime=True, packed_runtime=None):
        with open(os.path.join(self.install, self.name + ".jar"), "wb") as jar:
            jar.write(test_jar_bytes())
        # Installed as carton installs: its record names the jar and the runtime.
        with open(os.path.join(self.install, "carton.%s.installed" % self.name), "w") as record:
            record.write("%s.jar\njre\n" % self.name)
        runtime_dir = os.path.join(self.install, "jre")
        if runtime and not os.path.isdir(runtime_dir):
            install_runtime(runtime_dir)
        if packed_runtime is None:
            # A runtime that installs without its JVM library, for the start that finds no "jre".
            empty_runtime = io.BytesIO()
            with zipfile.ZipFile(empty_runtime, "w") as archive:
                archive.writestr("jre/release", "JAVA_VERSION=none\n")
            packed_runtime = empty_runtime.getvalue()
        self.launcher = write_launcher(self.path(self.name + EXE),
                                       payload(self.name, main_class, 1, packed_runtime, test_jar_bytes()))

    def start(self, args=(), stdin=None):
        env = user_env(self.appdata)
        env["CARTON_STANDIN_LOG"] = host_path(self.log)
        result = run(self.launcher, list(args), cwd=self.install, env=env, stdin=stdin)
        self.assertTrue(result.out.startswith("starting " + self.name), result.out + result.err)
        return Started(result, self.log)


class CommandLines(JvmHostCase):
    def test_arguments_reach_main_unchanged(self):
        self.prepare()
        prop = "-Dcarton.prop=x"
        cases = [
            ([], [], []),
            (["---"], [], []),
            (["a", "b"], [], ["a", "b"]),
            (["-Xmx512m"], [], ["-Xmx512m"]),
            (["-Xmx512m", "---"], ["-Xmx512m"], []),
            ([prop, "---", "y", "---", "z"], [prop], ["y", "---", "z"]),
            (["--", "----", "---x"], [], ["--", "----", "---x"]),
            (["---", "", "two words"], [], ["", "two words"]),
            (["---", "\u65e5\u672c\u8a9e", "\U0001F600", "caf\u00e9"], [],
             ["\u65e5\u672c\u8a9e", "\U0001F600", "caf\u00e9"]),
        ]
        for args, options, expected in cases:
            with self.subTest(args=args):
                if os.path.exists(self.log):
                    os.remove(self.log)
                started = self.start(args)
                self.assertEqual(started.status, 0, started.out + started.err)
                self.assertEqual(started.args, expected)
                if WINDOWS:
                    command = " ".join(["carton.test.Args"] + expected)
                    fixed = [("-Djava.class.path=%s.jar" % self.name).encode(), b"-Djava.home=jre",
                             ("-Dsun.java.command=" + command).encode(), b"-Dsun.java.launcher=SUN_STANDARD"]
                    self.assertEqual(started.options, fixed + [o.encode() for o in options])
                    self.assertEqual(started.records[0], "create 000a0000 0")
                    self.assertIn("guard free", started.records)
                elif all(arg.isascii() for arg in expected):  # (Java prints in the terminal's charset)
                    # As java sets them: the main class and the arguments; no main module.
                    self.assertIn("command=%s\n" % " ".join(["carton.test.Args"] + expected), started.out)
                    self.assertIn("launcher=SUN_STANDARD\n", started.out)
                    self.assertIn("module=null\n", started.out)

    def test_system_property_and_launch_exe(self):
        self.prepare()
        started = self.start(["-Dcarton.prop=hello world", "---", "arg"])
        self.assertEqual(started.status, 0, started.err)
        if WINDOWS:
            self.assertIn(b"-Dcarton.prop=hello world", started.options)
            self.assertIn("launchexe " + host_path(self.launcher), started.records)
        else:
            self.assertEqual(started.values["prop"], "hello world")
            self.assertEqual(started.values["launch"], os.path.realpath(self.launcher))
            self.assertEqual(os.path.realpath(started.values["dir"]), os.path.realpath(self.install))

    def test_option_conversion_on_windows(self):
        if not WINDOWS:
            self.skipTest("the conversion of options to the ANSI code page is the Windows build's")
        self.prepare()
        # The manifest makes the code page UTF-8, which the JVM decodes its options with.
        started = self.start(["-Dx=caf\u00e9", "", "-Dy=\u65e5\u672c", "-Dz=\U0001F600", "---"])
        typed = [o for o in started.options[2:] if not o.startswith(b"-Dsun.java.")]
        self.assertEqual(typed, [b"-Dx=caf\xc3\xa9", b"", b"-Dy=\xe6\x97\xa5\xe6\x9c\xac",
                                               b"-Dz=\xf0\x9f\x98\x80"])


class Endings(JvmHostCase):
    def test_exit_statuses(self):
        cases = [
            ("carton/test/Exit3", [], 3, None, None),
            ("carton/test/Throw", [], 1, None, 'Exception in thread "main"'),
            ("missing/Nope", [], 1, "can't find the main class missing/Nope", None),
        ]
        if not WINDOWS:
            cases += [
                ("carton/test/NoMain", [], 1, "can't find the method main(String[]) in carton/test/NoMain",
                 "NoSuchMethodError"),
                ("carton/test/Args", ["-Xno-such-option", "---"], 1,
                 "the Java runtime refuses the option -Xno-such-option given before ---", None),
                ("carton/test/Throw", [], 1, None, "IllegalStateException: boom from main"),
            ]
        else:
            cases.append(("carton/test/Args", ["--refuse", "---"], 1,
                          "Unrecognized option: --refuse\nthe Java runtime refuses the option --refuse given before ---",
                          None))
        for main_class, args, status, out, err in cases:
            with self.subTest(main_class=main_class, args=args):
                self.prepare(main_class)
                started = self.start(args)
                self.assertEqual(started.status, status, started.out + started.err)
                if out:
                    self.assertIn(out, started.out)
                if err:
                    self.assertIn(err, started.err)

    def test_launcher_waits_for_non_daemon_threads(self):
        if WINDOWS:
            self.skipTest("needs a real JVM")
        self.prepare("carton/test/Linger")
        started = self.start()
        self.assertEqual(started.status, 0)
        self.assertTrue(started.out.endswith("main returned\nthread done\n"), started.out)


class LoadErrors(JvmHostCase):
    def test_no_runtime_directory(self):
        self.prepare(runtime=False)
        started = self.start(["---", "x"])
        self.assertEqual(started.status, 1)
        self.assertRegex(started.out, r"\ncan.t load dll: \S.*\n")
        self.assertFalse(os.path.exists(self.log))

    def test_library_without_the_entry_point(self):
        # Installed and packed alike, so that extracting the runtime again cannot help.
        not_a_jvm = os.path.join(BIN_DIR, "not_a_jvm" + (".dll" if WINDOWS else ".so"))
        self.prepare(runtime=False, packed_runtime=standin_runtime(library=os.path.basename(not_a_jvm)))
        started = self.start(["---", "x"])
        self.assertEqual(started.status, 1)
        self.assertRegex(started.out, r"can't load function: \S.*\n")
        self.assertIn("download the application again", started.out)


class Guard(JvmHostCase):
    def test_second_launcher_runs_once_the_first_is_in_main(self):
        self.prepare("carton/test/Wait")
        env = user_env(self.appdata)
        first = run(self.launcher, ["---", "first"], cwd=self.install, env=env, popen=True)
        try:
            line = "-"
            while line and "in main" not in line:
                line = first.stdout.readline().decode()
            self.assertIn("in main", line)
            second = run(self.launcher, ["---", "second"], cwd=self.install, env=env)
            self.assertEqual(second.returncode, 0, second.out + second.err)
            self.assertEqual(second.out, "starting %sin main\nmain done\n" % self.name)
        finally:
            first.stdin.close()
            first.wait(timeout=60)
            first.stdout.close()
            first.stderr.close()
        self.assertEqual(first.returncode, 0)
