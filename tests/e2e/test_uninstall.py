"""Uninstalling one application removes nothing another one or the user still has: two
applications installed in one folder, and names that a command interpreter would read as its own
language (Windows, under Wine)."""
import glob
import os
import time
import unittest
import uuid

from carton_test import RUNNER, WINDOWS, host_path, wine_reg
from test_desktop import UNINSTALL, DesktopCase, registry


@unittest.skipUnless(WINDOWS, "the Windows desktop")
class OnlyItsOwn(DesktopCase):
    def wait_gone(self, path):
        # The uninstaller's own file goes once it has ended: a copy of it deletes it.
        for _ in range(1200):
            if not os.path.exists(path):
                return
            time.sleep(0.1)

    def test_two_applications_in_one_folder_keep_their_own(self):
        shared = self.mkdir("shared")
        names = ["DeskA" + uuid.uuid4().hex[:6], "DeskB" + uuid.uuid4().hex[:6]]
        launchers = {}
        for name in names:
            self.name = name
            os.makedirs(os.path.join(self.appdata, name))
            with open(os.path.join(self.appdata, name, "config"), "w") as config:
                config.write("InstallDir=%s\n" % host_path(shared))
            self.pack_app(folder=self.mkdir("downloads-" + name), uninstall_entry=True)
            launchers[name] = self.launcher
            self.addCleanup(wine_reg, "delete", UNINSTALL + name, "/f")
            started = self.start(self.launcher)
            self.assertEqual(started.returncode, 0, started.out + started.err)
        first, second = names
        self.name = first
        removed = self.start(os.path.join(shared, self.uninstaller_name()), ["---uninstall-quiet"])
        self.assertEqual(removed.returncode, 0, removed.out)
        self.wait_gone(os.path.join(shared, self.uninstaller_name()))
        self.assertFalse(os.path.exists(os.path.join(shared, first + ".jar")))
        self.assertIsNone(registry(UNINSTALL + first))
        self.name = second
        for kept in (second + ".jar", "jre", self.uninstaller_name(), "carton.%s.installed" % second):
            self.assertTrue(os.path.exists(os.path.join(shared, kept)), kept)
        self.assertIsNotNone(registry(UNINSTALL + second))
        ran = self.start(launchers[second])
        self.assertEqual(ran.returncode, 0, ran.out + ran.err)
        self.assertTrue(any(r.startswith("create") for r in ran.records), ran.out)
        os.remove(launchers[second])
        removed = self.start(os.path.join(shared, self.uninstaller_name()), ["---uninstall-quiet"])
        self.assertEqual(removed.returncode, 0, removed.out)
        self.wait_gone(os.path.join(shared, self.uninstaller_name()))
        self.assertEqual(os.listdir(shared), [])  # the user's folder stays, empty

    def test_names_that_a_command_interpreter_would_read(self):
        # The application's name and the InstallDir= folder carry what cmd would expand or take as
        # its own; a file where such an expansion would lead must survive the uninstall.
        name, folder = "Pct%OS%&^!(x)!OS!", "Dir %OS% & ^ !OS! ( ) %TEMP% \u00e9\u4e2d"
        self.name = name
        data = os.path.join(self.appdata, name)
        os.makedirs(data)
        install = self.mkdir(folder)
        with open(os.path.join(data, "config"), "w", encoding="utf-8") as config:
            config.write("InstallDir=%s\n" % host_path(install))
        # Where cmd's expansion of %OS% (Windows_NT) in the folder and the name would lead.
        decoy_folder = self.mkdir(folder.replace("%OS%", "Windows_NT").replace("!OS!", "Windows_NT"))
        decoys = [os.path.join(decoy_folder, "carton-uninstall-%s.exe" % n)
                  for n in {name, name.replace("%OS%", "Windows_NT").replace("!OS!", "Windows_NT")}]
        for decoy in decoys:
            with open(decoy, "w") as planted:
                planted.write("another folder's file")
        self.pack_app(folder=self.mkdir("downloads-" + uuid.uuid4().hex[:6]), uninstall_entry=True)
        started = self.start(self.launcher)
        self.assertEqual(started.returncode, 0, started.out + started.err)
        os.remove(self.launcher)
        removed = self.start(os.path.join(install, self.uninstaller_name()), ["---uninstall-quiet"])
        self.assertEqual(removed.returncode, 0, removed.out)
        self.wait_gone(os.path.join(install, self.uninstaller_name()))
        self.assertEqual(os.listdir(install), [])
        for decoy in decoys:
            self.assertTrue(os.path.exists(decoy), decoy)
        self.assertIsNone(registry(UNINSTALL + name))
        # The copy that deleted the uninstaller went when it ended.
        for _ in range(600):
            helpers = glob.glob(os.path.join(RUNNER[1], "drive_c", "**", "carton-remove-*"), recursive=True)
            if not helpers:
                break
            time.sleep(0.1)
        self.assertEqual(helpers, [])


if __name__ == "__main__":
    unittest.main()
