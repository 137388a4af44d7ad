"""What a user sees and can trust: the trace switch (both builds), and under Wine the library
search that never takes a planted library."""
import io
import os
import shutil
import unittest
import uuid
import zipfile

from carton_test import (BIN_DIR, WINDOWS, ScratchTestCase, host_path, payload, run, user_env, write_launcher)
from test_install import RUNTIME, jar_with_manifest

EXE = ".exe" if WINDOWS else ""


class ProductCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.name = "Prod" + uuid.uuid4().hex[:8]
        self.appdata = self.mkdir("appdata")
        self.log = self.path("standin.log")

    def pack(self, runtime=RUNTIME, main_class="carton/test/Args", folder=None):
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
        self.pack()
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
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr(zipfile.ZipInfo("jre/"), b"")
            archive.write(os.path.join(BIN_DIR, "jvm_dependency.dll"), "jre/bin/server/jvm.dll")
            archive.write(os.path.join(BIN_DIR, "cartondep.dll"), "jre/bin/cartondep.dll")
        downloads = self.mkdir("Downloads")
        self.pack(runtime=buffer.getvalue(), folder=downloads)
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


if __name__ == "__main__":
    unittest.main()
