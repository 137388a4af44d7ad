"""An installation that repairs itself, and messages that say what really happened: a damaged
JVM library extracted again, read-only files and folders of an old runtime replaced, payload
names that would leave the data directory refused, a launcher in a folder deeper than 1000
bytes, and for each cause of a failure the advice that fits it."""
import io
import os
import pwd
import shutil
import signal
import subprocess
import unittest
import uuid
import zipfile

from carton_test import (EXE, RUNNER, WINDOWS, fill, host_path, make_zip, patch_entry, payload, real_runtime, run,
                         sealed_env, small_filesystem, standin_records, standin_runtime, user_env, write_launcher)
from test_install import LIBRARY, RUNTIME, InstallCase


def overwrite_keeping_size(path):
    """Damage that no size betrays, as a disk error or a quarantine leaves it: the library then
    fails to load."""
    size = os.path.getsize(path)
    with open(path, "wb") as library:
        library.write((b"MZ overwritten, as a disk error or a quarantine leaves it" * (size // 50 + 1))[:size])


class RepairCase(InstallCase):
    def as_nobody(self):
        """Runs the launcher as an ordinary user (root may delete anything): everything of the
        test readable to that user, the per-user directory its own."""
        nobody = pwd.getpwnam("nobody")
        os.chmod(self.dir, 0o755)
        home = self.mkdir("nobody-home")
        for path in (home, self.appdata):
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
        os.chmod(self.launcher, 0o755)

        def become():
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)

        log = os.path.join(home, "standin.log")
        return dict(preexec=become, log=log, env={"HOME": home, "TMPDIR": home})


class DamagedJvmLibrary(RepairCase):
    def test_extracted_again_and_started(self):
        for args in (["---", "x"], []):
            with self.subTest(args=args):
                self.name = "Rep" + uuid.uuid4().hex[:8]
                self.data = os.path.join(self.appdata, self.name)
                self.write_app()
                self.assertEqual(self.start().returncode, 0)
                overwrite_keeping_size(self.in_install(*LIBRARY))
                result = self.start(args, env={"CARTON_TRACE": "1"})
                self.assertEqual(result.returncode, 0, result.out + result.err)
                self.assertTrue(result.ran)
                self.assertIn("extracting the runtime again", result.err)
                self.assert_installed()
                with open(self.in_install(*LIBRARY), "rb") as repaired, zipfile.ZipFile(io.BytesIO(RUNTIME)) as packed:
                    self.assertEqual(repaired.read(), packed.read("/".join(LIBRARY)))


@unittest.skipIf(WINDOWS, "Unix file modes and users")
class NobodyElseGetsIn(RepairCase):
    def test_installed_files_take_the_umask_and_another_user_cannot_write_them(self):
        def entry(name, mode, data=b"x"):
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = (0o100000 | mode) << 16
            return info, data

        buffer = io.BytesIO()
        with zipfile.ZipFile(io.BytesIO(RUNTIME)) as source, zipfile.ZipFile(buffer, "w") as out:
            for info in source.infolist():
                data = source.read(info)
                if info.filename == "/".join(LIBRARY):
                    info.create_system = 3
                    info.external_attr = (0o100000 | 0o777) << 16  # world-writable, as a careless pack gives
                out.writestr(info, data)
            for name, mode in (("jre/bin/tool", 0o4777), ("jre/lib/open.txt", 0o666), ("jre/lib/sticky", 0o1755)):
                out.writestr(*entry(name, mode))
        self.write_app(runtime=buffer.getvalue())

        def umask_022():
            os.umask(0o022)

        self.assertEqual(self.start(preexec=umask_022).returncode, 0)
        expected = {LIBRARY: 0o755, ("jre", "bin", "tool"): 0o755, ("jre", "lib", "open.txt"): 0o644,
                    ("jre", "lib", "sticky"): 0o755}
        for parts, mode in expected.items():
            self.assertEqual(os.stat(self.in_install(*parts)).st_mode & 0o7777, mode, parts)
        nobody = pwd.getpwnam("nobody")
        os.chmod(self.dir, 0o755)
        for parts in expected:
            path = self.in_install(*parts)
            probe = subprocess.run(["python3", "-c", "open(%r, 'ab')" % path],
                                   preexec_fn=lambda: (os.setgid(nobody.pw_gid), os.setuid(nobody.pw_uid)),
                                   capture_output=True, env=sealed_env())
            self.assertNotEqual(probe.returncode, 0, parts)
            self.assertIn(b"PermissionError", probe.stderr)


@unittest.skipIf(WINDOWS, "the real JVM, and Unix file modes")
class DamageTable(RepairCase):
    """Whatever happened to one of carton's files (deleted, cut short, a byte changed, a folder in
    its place, unreadable), the first start after it runs the application."""

    FILES = [None, ("jre", "lib", "modules"), ("jre", "lib", "libjava.so"), ("jre", "lib", "server", "libjvm.so"),
             ("jre", "legal", "java.base", "LICENSE"), ("jre", "carton-java-options")]

    def test_every_damage_ends_in_a_run_at_the_first_start(self):
        buffer = io.BytesIO()
        with zipfile.ZipFile(io.BytesIO(real_runtime())) as source, zipfile.ZipFile(buffer, "w") as out:
            for info in source.infolist():
                out.writestr(info, source.read(info))
            out.writestr("jre/carton-java-options", "-Dcarton.prop=packed\n")
            sizes = {info.filename: info.file_size for info in out.infolist()}
        self.write_app(runtime=buffer.getvalue())
        # Root reads and removes anything: the launcher runs as an ordinary user, who owns the
        # installation it made.
        user = self.as_nobody() if os.geteuid() == 0 else {}
        owner = pwd.getpwnam("nobody") if user else None
        self.assertEqual(self.start(["---", "first"], **user).returncode, 0)

        def delete(path):
            os.remove(path)

        def cut(path):
            os.truncate(path, os.path.getsize(path) // 2)

        def flip(path):
            with open(path, "r+b") as file:
                file.seek(os.path.getsize(path) // 2)
                byte = file.read(1)
                file.seek(-1, os.SEEK_CUR)
                file.write(bytes([byte[0] ^ 0xFF]))

        def folder(path):
            os.remove(path)
            os.mkdir(path)
            with open(os.path.join(path, "inside"), "w") as inside:
                inside.write("x")
            if owner:
                for made in (path, os.path.join(path, "inside")):
                    os.chown(made, owner.pw_uid, owner.pw_gid)

        def unreadable(path):
            os.chmod(path, 0)

        def read_only_and_cut(path):
            cut(path)
            os.chmod(path, 0o444)

        for parts in self.FILES:
            parts = parts or (self.name + ".jar",)
            expected = len(self.jar) if parts[0] != "jre" else sizes["/".join(parts)]
            for damage in (delete, cut, flip, folder, unreadable, read_only_and_cut):
                if damage is unreadable and not owner:
                    continue  # the owner of a file reads it whatever its mode when that owner is root
                with self.subTest(file="/".join(parts), damage=damage.__name__):
                    path = self.in_install(*parts)
                    damage(path)
                    result = self.start(["---", "x"], **user)
                    self.assertEqual(result.returncode, 0, result.out + result.err)
                    self.assertIn("args=1\n", result.out)
                    self.assertIn("prop=packed\n", result.out)
                    self.assertTrue(os.path.isfile(path))
                    self.assertEqual(os.path.getsize(path), expected)
                    self.assertTrue(os.stat(path).st_mode & 0o400)

@unittest.skipIf(WINDOWS, "the real JVM, which ends the process when its files are missing")
class RuntimeFilesTheJvmDiesOf(RepairCase):
    def damage_and_start(self, parts, damage):
        path = self.in_install(*parts)
        damage(path)
        result = self.start(["---", "x"], env={"CARTON_TRACE": "1"})
        self.assertEqual(result.returncode, 0, result.out + result.err)
        self.assertIn("args=1\n", result.out)
        self.assertNotIn("Error occurred during initialization of VM", result.out)
        with zipfile.ZipFile(io.BytesIO(real_runtime())) as archive:
            self.assertEqual(os.path.getsize(path), archive.getinfo("/".join(parts)).file_size)

    def test_each_deleted_or_cut_file_is_restored_before_the_next_start(self):
        self.write_app(runtime=real_runtime())
        self.assertEqual(self.start().returncode, 0)

        def delete(path):
            os.remove(path)

        def cut_in_half(path):
            with open(path, "r+b") as file:
                file.truncate(os.path.getsize(path) // 2)

        cases = [(("jre", "lib", name), delete) for name in ("modules", "libjava.so", "libjimage.so", "libzip.so",
                                                              "libnio.so", "libnet.so", "tzdb.dat")]
        cases += [(("jre", "conf", "security", "java.security"), delete), (("jre", "lib", "modules"), cut_in_half)]
        for parts, damage in cases:
            with self.subTest(file="/".join(parts), damage=damage.__name__):
                self.damage_and_start(parts, damage)

    def test_a_cut_jvm_library_is_extracted_again_not_a_crash(self):
        self.write_app(runtime=real_runtime())
        self.assertEqual(self.start().returncode, 0)
        for size in (4 << 10, 100 << 10, 1 << 20, 12 << 20):
            with self.subTest(size=size):
                def cut(path):
                    with open(path, "r+b") as file:
                        file.truncate(size)
                self.damage_and_start(("jre", "lib", "server", "libjvm.so"), cut)

    def test_a_refresh_that_cannot_fit_keeps_the_working_version(self):
        with zipfile.ZipFile(io.BytesIO(real_runtime())) as archive:
            unpacked = sum(info.file_size for info in archive.infolist())
        room = unpacked + 2 * len(real_runtime()) + (24 << 20)
        with small_filesystem(self, room) as disk:
            self.appdata = os.path.join(disk, "appdata")
            os.makedirs(self.appdata)
            self.data = os.path.join(self.appdata, self.name)
            self.write_app(runtime=real_runtime())
            self.assertEqual(self.start().returncode, 0)
            fill(disk, 3 << 20)
            self.write_app(version=2, runtime=real_runtime())
            result = self.start()
            self.assertEqual(result.returncode, 0, result.out + result.err)
            self.assertIn("args=0\n", result.out)
            self.assertIn("version 2 of %s needs " % self.name, result.err)
            self.assertIn("of free space in %s" % self.data, result.err)
            with open(self.in_install("carton.version")) as stamp:
                self.assertEqual(stamp.read(), "1\n")  # the old installation, whole
            self.assertFalse(os.path.exists(self.in_install("carton.unfinished")))
            os.remove(os.path.join(disk, "filler"))
            result = self.start()
            self.assertEqual(result.returncode, 0, result.out + result.err)
            with open(self.in_install("carton.version")) as stamp:
                self.assertEqual(stamp.read(), "2\n")


class RepairMark(RepairCase):
    def test_an_inherited_mark_does_not_switch_repair_off(self):
        self.write_app()
        self.assertEqual(self.start().returncode, 0)
        for value in ("1", str(os.getpid()), "0"):
            with self.subTest(value=value):
                overwrite_keeping_size(self.in_install(*LIBRARY))
                result = self.start(["---", "x"], env={"CARTON_REPAIRED": value, "CARTON_TRACE": "1"})
                self.assertEqual(result.returncode, 0, result.out + result.err)
                self.assertIn("extracting the runtime again", result.err)
                self.assertTrue(result.ran)


class ReadOnlyOldRuntime(RepairCase):
    @unittest.skipUnless(WINDOWS, "the read-only attribute of Windows files")
    def test_read_only_file_is_replaced(self):
        self.write_app(version=1, label="old")
        self.assertEqual(self.start().returncode, 0)
        os.chmod(self.in_install("jre", "release"), 0o444)  # Wine's read-only attribute
        os.chmod(self.in_install("jre", "lib", "file007"), 0o444)
        self.mark()
        self.write_app(version=2)
        result = self.start(stdin=None)
        self.assertEqual(result.returncode, 0, result.out)
        self.assertTrue(self.refreshed())
        self.assert_installed()
        self.assert_runtime_complete()
        self.assertEqual([n for n in os.listdir(self.data) if n.startswith("carton.old")], [])

    @unittest.skipIf(WINDOWS, "Unix permissions, for a user who is not root")
    def test_read_only_folder_is_replaced_and_nothing_outside_is_touched(self):
        self.write_app(version=1, label="old")
        nobody = self.as_nobody()
        self.assertEqual(self.start(**nobody).returncode, 0)
        outside = self.mkdir("outside")
        with open(os.path.join(outside, "keep"), "w") as keep:
            keep.write("not the installation's")
        os.chmod(outside, 0o555)
        os.symlink(outside, self.in_install("jre", "link-out"))
        os.chmod(self.in_install("jre", "lib"), 0o555)
        os.chmod(self.in_install("jre"), 0o555)
        self.mark()
        self.write_app(version=2)
        os.chmod(self.launcher, 0o755)
        result = self.start(**nobody)
        self.assertEqual(result.returncode, 0, result.out + result.err)
        self.assertTrue(result.ran)
        self.assertTrue(self.refreshed())
        self.assert_installed()
        self.assert_runtime_complete()
        self.assertEqual([n for n in os.listdir(self.data) if n.startswith("carton.old")], [])
        self.assertEqual(os.listdir(outside), ["keep"])
        self.assertEqual(os.stat(outside).st_mode & 0o777, 0o555)


class PayloadNames(RepairCase):
    def test_names_that_would_leave_the_data_directory_are_refused(self):
        for name in ["..", "../../x", "a/b", "a\\b", ".", "CON", "x" * 65536, "Caf\u00e9"]:
            with self.subTest(name=name[:20]):
                launcher = write_launcher(self.path("bad" + EXE), payload(name.encode(), "p/Main", 1, RUNTIME,
                                                                         b"jar"))
                work = self.mkdir("work")
                appdata = self.mkdir("work", "appdata")
                result = run(launcher, [], cwd=work, env=user_env(appdata))
                self.assertEqual(result.returncode, 1, result.out)
                self.assertIn("holds no valid application: the application name", result.out)
                self.assertIn("download the application again", result.out)
                self.assertNotIn("alreadyRunning", result.out)
                self.assertEqual(os.listdir(appdata), [])
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(["appdata", "bad" + EXE, "work"]))
                shutil.rmtree(work)


class DeepFolder(RepairCase):
    def test_launcher_under_a_path_longer_than_1000_bytes(self):
        deep = self.mkdir(*["folder-%02d-" % i + "d" * 90 for i in range(11)])
        self.launcher = write_launcher(os.path.join(deep, "app" + EXE),
                                       payload(self.name, "carton/test/Args", 1, RUNTIME, b""))
        self.assertGreater(len(host_path(self.launcher).encode()), 1000)
        if not WINDOWS:
            result = self.start(["---", "x"])
        else:
            # Wine starts so deep a program only from Unix (a Windows process cannot, so no
            # per-user folder of the test's own): it installs into the prefix's own folder.
            result = run(self.launcher, ["---", "x"], cwd=self.dir,
                         env={"CARTON_STANDIN_LOG": host_path(self.log), "CARTON_TRACE": "1"})
            result.records = standin_records(self.log)
            place = [line for line in result.err.splitlines() if "install directory:" in line][0]
            windows_path = place.split("install directory: ", 1)[1].split(",", 1)[0]
            self.addCleanup(shutil.rmtree, os.path.join(RUNNER[1], "drive_c", *windows_path[3:].split("\\")), True)
        self.assertEqual(result.returncode, 0, result.out + result.err)
        self.assertIn("launchexe " + host_path(self.launcher), result.records)


class Messages(RepairCase):
    """Each cause of a failure before main, its message and the advice that fits it, as a
    redirected start prints them."""

    def damaged_runtime(self):
        broken = make_zip(self.path("broken.zip"), [("jre/", b""), ("jre/release", b"release" * 100)])
        patch_entry(broken, "jre/release", crc=0x1234)
        with open(broken, "rb") as archive:
            self.write_app(runtime=archive.read())

    def big_config(self):
        self.write_app()
        os.makedirs(self.data)
        with open(os.path.join(self.data, "config"), "w") as config:
            config.write("InstallDir=x" * 20000)

    def test_cause_and_advice(self):
        cases = [
            # label, preparation, environment, message, advice
            ("a runtime damaged inside the download", self.damaged_runtime, {},
             "the runtime could not be unpacked completely", "download the application again"),
            ("a config file too large to be one", self.big_config, {}, "is larger than 64 KiB",
             "Correct the file config"),
            ("a per-user folder that does not exist", self.write_app, {"APPDATA": host_path(self.path("gone"))},
             "can't enter the per-user directory", "Check that your user profile"),
        ]
        if not WINDOWS:
            cases.append(("no per-user folder at all", self.write_app, {"APPDATA": None, "XDG_DATA_HOME": None,
                                                                   "HOME": None},
                          "no per-user directory", "There is no folder for your own programs' data"))
        for label, prepare, env, message, advice in cases:
            with self.subTest(label):
                self.name = "Msg" + uuid.uuid4().hex[:8]
                self.data = os.path.join(self.appdata, self.name)
                prepare()
                result = self.start(env=env)
                self.assertEqual(result.returncode, 1, result.out)
                lines = result.out.splitlines()
                self.assertIn(message, lines[-2])
                self.assertIn(advice, lines[-1])
                self.assertFalse(result.ran)

    @unittest.skipIf(WINDOWS, "a file-size limit and another user are the native means")
    def test_disk_full_and_access_denied(self):
        import resource

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

        self.write_app()
        full = self.start(preexec=small_files)
        self.assertEqual(full.returncode, 1, full.out)
        self.assertIn("The disk is full", full.out.splitlines()[-1])

        self.name = "Msg" + uuid.uuid4().hex[:8]
        self.data = os.path.join(self.appdata, self.name)
        self.write_app()
        nobody = self.as_nobody()
        os.chown(self.appdata, 0, 0)  # the per-user folder is not the user's
        denied = self.start(**nobody)
        self.assertEqual(denied.returncode, 1, denied.out)
        self.assertIn("Permission denied", denied.out.splitlines()[-2])
        self.assertIn("may not be written to", denied.out.splitlines()[-1])

    def test_config_saved_with_a_byte_order_mark(self):
        elsewhere = self.mkdir("elsewhere")
        os.makedirs(self.data)
        with open(os.path.join(self.data, "config"), "wb") as config:
            config.write(b"\xef\xbb\xbfInstallDir=" + host_path(elsewhere).encode() + b"\r\n")
        self.write_app()
        result = self.start()
        self.assertEqual(result.returncode, 0, result.out)
        self.assert_installed(base=elsewhere)

    @unittest.skipUnless(WINDOWS, "the shell's folders")
    def test_no_appdata_asks_the_shell(self):
        self.write_app()
        result = self.start(["---", "x"], env={"APPDATA": None, "CARTON_TRACE": "1"})
        self.assertEqual(result.returncode, 0, result.out + result.err)
        self.assertTrue(result.ran)
        place = [line for line in result.err.splitlines() if "install directory:" in line][0]
        self.assertIn("\\AppData\\Roaming\\" + self.name, place)
        # The prefix's own folder: C:\ is its drive_c.
        windows_path = place.split("install directory: ", 1)[1].split(",", 1)[0]
        shutil.rmtree(os.path.join(RUNNER[1], "drive_c", *windows_path[3:].split("\\")), ignore_errors=True)


class Unpacking(RepairCase):
    def test_a_name_twice_in_the_runtime_replaces_the_first_without_a_question(self):
        runtime = standin_runtime(extra=[("jre/twice", b"first")])
        with zipfile.ZipFile(io.BytesIO(runtime)) as source:
            buffer = io.BytesIO()
            with zipfile.ZipFile(buffer, "w") as copy:
                for info in source.infolist():
                    copy.writestr(info, source.read(info))
                copy.writestr("jre/twice", b"second")
        self.write_app(runtime=buffer.getvalue())
        result = self.start(stdin=b"")
        self.assertEqual(result.returncode, 0, result.out)
        self.assertNotIn("Overwrite", result.out)
        with open(self.in_install("jre", "twice"), "rb") as twice:
            self.assertEqual(twice.read(), b"second")

    def test_windows_reserved_names_are_never_written(self):
        runtime = standin_runtime(extra=[("jre/aux.txt", b"x"), ("jre/lib/COM1.log", b"x")])
        self.write_app(runtime=runtime)
        result = self.start(stdin=b"")
        if WINDOWS:
            self.assertEqual(result.returncode, 1, result.out)
            self.assertIn("Windows reserves the name aux.txt", result.out)
            self.assertIn("download the application again", result.out)
            self.assertFalse(result.ran)
        else:
            self.assertEqual(result.returncode, 0, result.out)
            self.assertTrue(os.path.isfile(self.in_install("jre", "aux.txt")))


if __name__ == "__main__":
    unittest.main()
