"""app ---diagnose: the support report written into the temporary folder, with the user's name
hidden in every path, and never a change to the installation; the bounded log of failed starts
it shows. Run with the stand-in JVM library in both builds."""
import hashlib
import os
import re
import unittest
import uuid

from carton_test import BIN_DIR, EXE, WINDOWS, ScratchTestCase, host_path, make_zip, pack, run, standin_runtime

USER = "Иван"


def unix_path(path):
    """A path the program printed, as this machine names it."""
    if not WINDOWS:
        return path
    if path[:2].upper() == "Z:":
        return path[2:].replace("\\", "/")
    return os.path.join(BIN_DIR, "wineprefix", "drive_" + path[0].lower(), path[3:].replace("\\", "/"))


def snapshot(folder):
    """Every file and folder below, with its size and time of writing."""
    seen = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            stat = os.lstat(path)
            seen[os.path.relpath(path, folder)] = (stat.st_size, stat.st_mtime_ns)
    return seen


class SupportReport(ScratchTestCase):
    def setUp(self):
        super().setUp()
        # A user whose name has Cyrillic letters: every per-user folder below it (the XDG folders
        # follow HOME: see sealed_env).
        self.user = self.mkdir("Users", USER)
        self.appdata = self.mkdir("Users", USER, "AppData", "Roaming")
        self.env = {"APPDATA": host_path(self.appdata)}
        if not WINDOWS:
            self.env.update(HOME=self.user, TMPDIR=self.mkdir("Users", USER, "tmp"), XDG_RUNTIME_DIR=None)
        self.name = "Report" + uuid.uuid4().hex[:6]
        with open(self.path("runtime.zip"), "wb") as out:
            out.write(standin_runtime(files=3))
        jar = make_zip(self.path("app.jar"), [("META-INF/MANIFEST.MF", b"Main-Class: app.Main\nVersion: 2\n"),
                                              ("app/Main.class", b"\xca\xfe\xba\xbe")])
        self.app = self.path("app" + EXE)
        pack(jar=jar, runtime=self.path("runtime.zip"), java_option="-Dpacked=yes", name=self.name, output=self.app)
        self.install = os.path.join(self.appdata, self.name)

    def start(self, args, **env):
        return run(self.app, args, cwd=self.dir, env=dict(self.env, CARTON_STANDIN_LOG=host_path(self.path("log")),
                                                           **env))

    def diagnose(self, **env):
        before = snapshot(self.install)
        result = self.start(["---diagnose"], **env)
        self.assertEqual(result.returncode, 0, result.out + result.err)
        said = re.search(r"the support report of %s is in (.+)\n" % self.name, result.out)
        self.assertIsNotNone(said, result.out)
        path = unix_path(said.group(1).strip())
        with open(path, encoding="utf-8") as text:
            report = text.read()
        os.remove(path)
        self.assertEqual(snapshot(self.install), before)  # nothing changed, not even a time
        self.assertNotIn(USER, report)
        self.assertIn("<user>", report)
        return report

    def test_a_healthy_application(self):
        self.assertEqual(self.start(["---", "x"]).returncode, 0)
        report = self.diagnose()
        for section in ("== carton\nversion: carton ", "== executable\npath: ", "== packed application",
                        "== system\nversion: ", "locale: ", "display scale: ", "== Java environment",
                        "JAVA_TOOL_OPTIONS: not set\n", "_JAVA_OPTIONS: not set\n", "== installation",
                        "runtime check: every runtime file is there as packed\n", "== config\n(none)",
                        "== carton.version\n2\n", "== carton-java-options\n-Dpacked=yes\n", "== failed starts",
                        "== JVM crash logs", "update: none: the installed version is the executable's or newer\n",
                        "packed JVM option: -Dpacked=yes\n"):
            self.assertIn(section, report)
        self.assertIn('"name": "%s"' % self.name, report)
        with open(self.app, "rb") as executable:
            self.assertIn("SHA-256: %s\n" % hashlib.sha256(executable.read()).hexdigest(), report)
        self.assertIn("%s.jar " % self.name, report)
        self.assertRegex(report, r"install directory: .*<user>")

    def test_a_runtime_file_damaged_beyond_repair_and_options_in_the_environment(self):
        self.assertEqual(self.start(["---", "x"]).returncode, 0)
        os.remove(os.path.join(self.install, "jre", "lib", "file001"))
        report = self.diagnose(_JAVA_OPTIONS="-Xmx1k")
        self.assertIn("runtime check: missing or damaged: jre/lib/file001\n", report)
        self.assertIn("_JAVA_OPTIONS: SET, the JVM takes it at every start: -Xmx1k\n", report)
        self.assertFalse(os.path.exists(os.path.join(self.install, "jre", "lib", "file001")))

    def test_failed_starts_are_kept_bounded_and_shown(self):
        self.assertEqual(self.start(["---", "x"]).returncode, 0)
        log = os.path.join(self.install, "carton.failures.log")
        with open(log, "w") as old:
            old.write("an old failure\n" * 3000)  # over the bound
        failed = self.start(["--refuse", "---", "x"])
        self.assertEqual(failed.returncode, 1, failed.out)
        self.assertLess(os.path.getsize(log), 1024)
        self.assertTrue(os.path.exists(log + ".1"))
        report = self.diagnose()
        self.assertIn("the Java runtime refuses the option --refuse given before ---", report)

    def test_not_installed_and_nothing_installed(self):
        result = self.start(["---diagnose"])
        self.assertEqual(result.returncode, 0, result.out + result.err)
        path = unix_path(re.search(r" is in (.+)\n", result.out).group(1).strip())
        with open(path, encoding="utf-8") as text:
            self.assertIn("== installation\nnot installed\n", text.read())
        os.remove(path)
        self.assertFalse(os.path.exists(self.install))

if __name__ == "__main__":
    unittest.main()
