"""A Windows application users can find, open files with and remove, as chosen at pack time:
the Start-menu shortcut, the uninstall entry and its uninstaller, file associations and the
local install root, read back from Wine's registry and Start-menu folder; the removal of all
of it and nothing else; and an application packed without these writing nothing new. Natively
the packer says that these choices are Windows ones."""
import glob
import os
import shutil
import time
import unittest
import uuid
import zipfile

from carton_test import (EXE, RUNNER, WINDOWS, ScratchTestCase, host_path, pack, program, run, standin_records,
                         standin_runtime, user_env, wine_reg)

UNINSTALL = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"


def registry(key, name=None):
    """The values of a key of Wine's registry, {name: data} ("" is the default); None when absent."""
    result = wine_reg("query", key)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.out.splitlines():
        parts = line.strip().split(None, 2) if line.startswith("    ") else []
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values["" if parts[0] == "(Default)" else parts[0]] = parts[2] if len(parts) > 2 else ""
    return values


class DesktopCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.name = "Desk" + uuid.uuid4().hex[:8]
        self.appdata = self.mkdir("appdata")
        self.local = self.mkdir("local")
        self.log = self.path("standin.log")
        self.addCleanup(self.remove_registry)

    def uninstaller_name(self):
        return "carton-uninstall-%s.exe" % self.name

    def remove_registry(self):
        if WINDOWS:
            for key in (UNINSTALL + self.name, "HKCU\\Software\\Classes\\" + self.name + ".dsk",
                        "HKCU\\Software\\Classes\\.dsk" + self.name[-4:].lower()):
                wine_reg("delete", key, "/f")
            for link in self.shortcuts():
                os.remove(link)

    def programs_folder(self):
        return glob.glob(os.path.join(RUNNER[1], "drive_c", "users", "*", "AppData", "Roaming", "Microsoft", "Windows",
                                      "Start Menu", "Programs"))[0]

    def shortcuts(self):
        return glob.glob(os.path.join(self.programs_folder(), "**", self.name + ".lnk"), recursive=True)

    def pack_app(self, main_class="carton/test/Args", folder=None, check=True, **options):
        """Packs the application with the options into the folder (a new downloads folder unless
        given); packed, it is self.launcher."""
        jar = self.path("app.jar")
        with zipfile.ZipFile(jar, "w") as out:
            out.writestr("META-INF/MANIFEST.MF", "Main-Class: %s\nVersion: 4\n" % main_class.replace("/", "."))
            out.writestr(main_class + ".class", b"\xca\xfe\xba\xbe")
        runtime = self.path("runtime.zip")
        with open(runtime, "wb") as out:
            out.write(standin_runtime())
        output = os.path.join(folder or self.mkdir("downloads"), "app" + EXE)
        result = pack(jar=jar, runtime=runtime, name=self.name, output=output, check=check, **options)
        if check:
            self.launcher = output
        return result

    def env(self):
        """The application's per-user folders (the desktop's below them), and the stand-in's log."""
        return dict(user_env(self.appdata), LOCALAPPDATA=host_path(self.local), CARTON_STANDIN_LOG=host_path(self.log))

    def start(self, program_path, args=("---", "x"), **kwargs):
        if os.path.exists(self.log):
            os.remove(self.log)
        result = run(program_path, list(args), cwd=self.dir, env=self.env(), **kwargs)
        result.records = standin_records(self.log)
        return result


@unittest.skipUnless(WINDOWS, "the test prefix of Wine")
class Prefix(unittest.TestCase):
    def test_user_folders_are_plain_folders_inside_the_prefix(self):
        # A link to the real home folder would let a removal that goes wrong reach the user's files.
        folders = glob.glob(os.path.join(RUNNER[1], "drive_c", "users", "*", "*"))
        self.assertTrue(any(os.path.basename(f) == "Documents" for f in folders), folders)
        self.assertEqual([f for f in folders if os.path.islink(f)], [])


@unittest.skipUnless(WINDOWS, "the Windows desktop")
class Integration(DesktopCase):
    EXTENSION = None

    def options(self):
        self.extension = "dsk" + self.name[-4:].lower()
        return {"start_menu": True, "start_menu_folder": "Carton Tools", "uninstall_entry": True, "company": "ACME",
                "file_association": self.extension + "=A carton test file"}

    def test_what_is_made_and_what_the_uninstaller_removes(self):
        self.pack_app(**self.options())
        started = self.start(self.launcher)
        self.assertEqual(started.returncode, 0, started.out + started.err)
        install = os.path.join(self.appdata, self.name)
        exe = host_path(self.launcher)

        shortcut = os.path.join(self.programs_folder(), "Carton Tools", self.name + ".lnk")
        self.assertTrue(os.path.isfile(shortcut), self.shortcuts())
        with open(shortcut, "rb") as link:
            self.assertIn(os.path.basename(os.path.dirname(self.launcher)).encode(), link.read().replace(b"\0", b""))

        entry = registry(UNINSTALL + self.name)
        self.assertIsNotNone(entry)
        uninstaller = host_path(os.path.join(install, self.uninstaller_name()))
        expected = {"DisplayName": self.name, "DisplayVersion": "4", "Publisher": "ACME", "DisplayIcon": exe + ",0",
                    "InstallLocation": host_path(install),
                    "UninstallString": '"%s" ---uninstall' % uninstaller,
                    "QuietUninstallString": '"%s" ---uninstall-quiet' % uninstaller}
        for name, value in expected.items():
            self.assertEqual(entry.get(name), value, name)
        self.assertIn("EstimatedSize", entry)
        self.assertTrue(os.path.isfile(os.path.join(install, self.uninstaller_name())))

        progid = self.name + "." + self.extension
        self.assertEqual(registry("HKCU\\Software\\Classes\\." + self.extension)[""], progid)
        self.assertEqual(registry("HKCU\\Software\\Classes\\" + progid)[""], "A carton test file")
        command = registry("HKCU\\Software\\Classes\\" + progid + "\\shell\\open\\command")[""]
        self.assertEqual(command, '"%s" "%%1"' % exe)
        # Opening a file the way the shell does: the application gets its full path.
        document = self.path("letter." + self.extension)
        with open(document, "w") as file:
            file.write("a document")
        opened = self.start(self.launcher, [host_path(document)])
        self.assertEqual(opened.returncode, 0, opened.out)
        units = [r for r in opened.records if r.startswith("arg ")][0][4:].split()
        self.assertEqual("".join(chr(int(u, 16)) for u in units), host_path(document))

        # Moved: started from its new place, everything points there.
        moved_folder = self.mkdir("moved")
        moved = os.path.join(moved_folder, "app" + EXE)
        shutil.move(self.launcher, moved)
        with open(os.path.join(os.path.dirname(self.launcher), "notes.txt"), "w") as notes:
            notes.write("the user's own file beside the executable")
        self.assertEqual(self.start(moved).returncode, 0)
        self.assertEqual(registry(UNINSTALL + self.name)["DisplayIcon"], host_path(moved) + ",0")
        command = registry("HKCU\\Software\\Classes\\" + progid + "\\shell\\open\\command")[""]
        self.assertEqual(command, '"%s" "%%1"' % host_path(moved))

        # Gone altogether: the entry's own command still removes everything it made.
        os.remove(moved)
        removed = self.start(os.path.join(install, self.uninstaller_name()), ["---uninstall-quiet"])
        self.assertEqual(removed.returncode, 0, removed.out)
        self.assertIn("%s has been removed." % self.name, removed.out)
        self.assertIsNone(registry(UNINSTALL + self.name))
        self.assertIsNone(registry("HKCU\\Software\\Classes\\" + progid))
        self.assertNotIn("", registry("HKCU\\Software\\Classes\\." + self.extension) or {})
        self.assertEqual(self.shortcuts(), [])
        self.assertFalse(os.path.exists(os.path.join(self.programs_folder(), "Carton Tools")))
        for _ in range(100):  # the uninstaller's own file goes a moment after it ended
            if not os.path.exists(install):
                break
            time.sleep(0.1)
        self.assertFalse(os.path.exists(install))
        self.assertEqual(os.listdir(os.path.dirname(self.launcher)), ["notes.txt"])
        self.assertEqual(os.listdir(self.appdata), [])

    def test_the_uninstaller_refuses_while_a_copy_runs(self):
        self.pack_app(main_class="carton/test/Wait", uninstall_entry=True)
        first = run(self.launcher, ["---", "first"], cwd=self.dir, popen=True,
                    env=dict(user_env(self.appdata), CARTON_STANDIN_LOG=host_path(self.path("first.log"))))
        try:
            line = "-"
            while line and "in main" not in line:
                line = first.stdout.readline().decode()
            self.assertIn("in main", line)
            install = os.path.join(self.appdata, self.name)
            refused = self.start(os.path.join(install, self.uninstaller_name()), ["---uninstall-quiet"])
            self.assertEqual(refused.returncode, 1, refused.out)
            self.assertIn("close the running copy of %s first" % self.name, refused.out)
            self.assertIsNotNone(registry(UNINSTALL + self.name))
            self.assertTrue(os.path.isfile(os.path.join(install, self.name + ".jar")))
        finally:
            first.stdin.close()
            first.wait(timeout=60)
            first.stdout.close()
            first.stderr.close()
        removed = self.start(self.launcher, ["---uninstall-quiet"])  # the executable takes it too
        self.assertEqual(removed.returncode, 0, removed.out)
        self.assertFalse(os.path.exists(os.path.join(self.appdata, self.name)))

    def test_the_uninstaller_does_nothing_else(self):
        self.pack_app(uninstall_entry=True)
        self.assertEqual(self.start(self.launcher).returncode, 0)
        helper = os.path.join(self.appdata, self.name, self.uninstaller_name())
        result = self.start(helper, ["---", "x"])
        self.assertEqual(result.returncode, 1, result.out)
        self.assertIn("this is the uninstaller of %s" % self.name, result.out)
        self.assertFalse(result.records)

    def test_local_install_root(self):
        self.pack_app(install_root="local")
        self.assertEqual(self.start(self.launcher).returncode, 0)
        self.assertTrue(os.path.isfile(os.path.join(self.local, self.name, self.name + ".jar")))
        self.assertEqual(os.listdir(self.appdata), [])
        inspect = run(program("carton-pack"), ["--inspect", host_path(self.launcher)])
        self.assertIn("install root: local", inspect.out)

    def test_packed_without_the_options_writes_nothing_new(self):
        self.pack_app()
        self.assertEqual(self.start(self.launcher, ["---uninstall"]).returncode, 0)  # an ordinary argument
        self.assertIsNone(registry(UNINSTALL + self.name))
        self.assertEqual(self.shortcuts(), [])
        self.assertEqual(sorted(os.listdir(os.path.join(self.appdata, self.name))),
                         sorted(["jre", self.name + ".jar", "carton.created", "carton.%s.installed" % self.name,
                                 "carton.%s.main" % self.name, "carton.lock", "carton.version"]))


@unittest.skipUnless(WINDOWS, "the Windows desktop")
class NothingOfTheUsers(DesktopCase):
    """Uninstall removes what carton wrote and nothing the user or another program owns."""

    def uninstall(self, how):
        install = self.install
        if how == "executable":
            return self.start(self.launcher, ["---uninstall-quiet"])
        os.remove(self.launcher)  # the registered uninstaller works without the executable
        return self.start(os.path.join(install, self.uninstaller_name()), ["---uninstall-quiet"])

    def wait_gone(self, path):
        # The uninstaller's own file goes once it has ended, and its folder after the last of the
        # removal's fifteen tries: each starts a Wine process, slow on a loaded machine.
        for _ in range(1200):
            if not os.path.exists(path):
                return
            time.sleep(0.1)

    def test_install_dir_and_existing_folders_keep_what_is_not_cartons(self):
        for how in ("executable", "registered uninstaller"):
            for where in ("InstallDir= names the user's Documents", "named like another program's folder"):
                with self.subTest(how=how, where=where):
                    self.name = "Desk" + uuid.uuid4().hex[:8]
                    data = os.path.join(self.appdata, self.name)
                    if where.startswith("InstallDir"):
                        self.install = self.mkdir(self.name + "-documents")
                        os.makedirs(data)
                        with open(os.path.join(data, "config"), "w") as config:
                            config.write("InstallDir=%s\n" % host_path(self.install))
                    else:
                        self.install = data
                        os.makedirs(data)
                    os.makedirs(os.path.join(self.install, "Other Program"))
                    mine = {"letter.txt": "the user's letter", os.path.join("Other Program", "data.dll"): "theirs",
                            "jre.txt": "a file of the user's named like carton's"}
                    for name, text in mine.items():
                        with open(os.path.join(self.install, name), "w") as file:
                            file.write(text)
                    self.pack_app(uninstall_entry=True)
                    self.assertEqual(self.start(self.launcher).returncode, 0)
                    self.assertTrue(os.path.isdir(os.path.join(self.install, "jre")))
                    removed = self.uninstall(how)
                    self.assertEqual(removed.returncode, 0, removed.out)
                    self.assertIsNone(registry(UNINSTALL + self.name))
                    self.wait_gone(os.path.join(self.install, self.uninstaller_name()))
                    self.assertEqual(sorted(os.listdir(self.install)), ["Other Program", "jre.txt", "letter.txt"])
                    for name, text in mine.items():
                        with open(os.path.join(self.install, name)) as file:
                            self.assertEqual(file.read(), text)
                    if where.startswith("InstallDir"):
                        self.assertEqual(os.listdir(data), ["config"])  # the user's setting stays

    def test_the_uninstaller_under_another_spelling_with_a_planted_ping(self):
        self.pack_app(uninstall_entry=True)
        self.assertEqual(self.start(self.launcher).returncode, 0)
        install = os.path.join(self.appdata, self.name)
        marker = self.path("planted-ran")
        for folder in (self.dir, install):
            with open(os.path.join(folder, "ping.bat"), "w") as planted:
                planted.write("@echo planted > \"%s\"\r\n" % host_path(marker))
        os.remove(os.path.join(install, "ping.bat"))  # carton's folder holds carton's files only
        with open(os.path.join(self.dir, "PING.EXE.bat"), "w") as planted:
            planted.write("@echo planted > \"%s\"\r\n" % host_path(marker))
        # The same file under another spelling: the drive and every folder in upper case.
        spelt = host_path(os.path.join(install, self.uninstaller_name())).upper()
        removed = run(spelt, ["---uninstall-quiet"], cwd=self.dir, env=dict(self.env(), CARTON_TRACE="1"))
        self.assertEqual(removed.returncode, 0, removed.out + removed.err)
        self.assertIn("%s has been removed." % self.name, removed.out)
        self.wait_gone(install)
        self.assertFalse(os.path.exists(install), removed.err)
        self.assertFalse(os.path.exists(marker))


@unittest.skipUnless(WINDOWS, "the Windows desktop")
class Associations(DesktopCase):
    CLASSES = "HKCU\\Software\\Classes\\"

    def setUp(self):
        super().setUp()
        self.extension = "dsk" + uuid.uuid4().hex[:6]
        self.addCleanup(wine_reg, "delete", self.CLASSES + "." + self.extension, "/f")

    def app(self, name):
        self.name = name
        self.pack_app(folder=self.mkdir(name), uninstall_entry=True, file_association=self.extension)
        self.assertEqual(self.start(self.launcher).returncode, 0)
        return self.launcher

    def uninstall(self, launcher):
        removed = self.start(launcher, ["---uninstall-quiet"])
        self.assertEqual(removed.returncode, 0, removed.out)

    def test_what_a_user_must_never_lose_is_refused_at_pack_time(self):
        cases = [
            ({"file_association": "exe"}, "start programs or belong to Windows itself"),
            ({"file_association": ".LNK=Shortcut"}, "start programs or belong to Windows itself"),
            ({"file_association": "ps1"}, "start programs or belong to Windows itself"),
            ({"file_association": ["doc", "DOC"]}, "names .DOC twice"),
            ({"start_menu_folder": "con"}, "Windows reserves the name con"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                result = self.pack_app(check=False, **options)
                self.assertEqual(result.returncode, 1, result.out)
                self.assertIn(message, result.err)

    def test_the_users_choice_is_kept_and_each_application_has_its_own_progid(self):
        key = self.CLASSES + "." + self.extension
        # The user's own program for the extension keeps it; carton's applications are offered.
        wine_reg("add", key, "/ve", "/d", "UserEditor.doc", "/f")
        first = self.app("Pro-One" + uuid.uuid4().hex[:4])
        first_id = [n for n in registry(key + "\\OpenWithProgids") if n.startswith("ProOne")][0]
        second = self.app(first_id.split(".")[0])  # its letters alone: ProOneXXXX
        ids = sorted(registry(key + "\\OpenWithProgids"))
        self.assertEqual(len(ids), 2, ids)
        self.assertEqual(registry(key)[""], "UserEditor.doc")
        self.uninstall(second)
        self.assertEqual(registry(key)[""], "UserEditor.doc")
        self.assertEqual(list(registry(key + "\\OpenWithProgids")), [first_id])
        self.assertIsNotNone(registry(self.CLASSES + first_id))
        self.uninstall(first)
        self.assertEqual(registry(key)[""], "UserEditor.doc")
        self.assertEqual(list(registry(key + "\\OpenWithProgids") or {}), [])

    def test_nobodys_extension_becomes_the_first_applications_and_goes_with_it(self):
        key = self.CLASSES + "." + self.extension
        first = self.app("First" + uuid.uuid4().hex[:6])
        first_id = registry(key)[""]
        self.assertTrue(first_id.startswith(self.name), first_id)
        second = self.app("Second" + uuid.uuid4().hex[:6])
        self.assertEqual(registry(key)[""], first_id)  # the second is offered, not made the default
        self.uninstall(second)
        self.assertEqual(registry(key)[""], first_id)
        self.uninstall(first)
        self.assertNotIn("", registry(key) or {})


@unittest.skipIf(WINDOWS, "the native packer's note")
class NativeNote(DesktopCase):
    def test_the_windows_only_options_are_noted_and_change_nothing(self):
        # A native application's menu entry and associations are its desktop entry (test_linux_desktop).
        packed = self.pack_app(start_menu_folder="Tools", uninstall_entry=True, install_root="local")
        self.assertIn("note: --start-menu-folder, --uninstall-entry and --install-root are for a Windows launcher",
                      packed.out)
        started = self.start(self.launcher)
        self.assertEqual(started.returncode, 0, started.out)
        self.assertTrue(os.path.isdir(os.path.join(self.appdata, self.name, "jre")))
        self.assertFalse(os.path.exists(os.path.join(self.local, self.name)))


if __name__ == "__main__":
    unittest.main()
