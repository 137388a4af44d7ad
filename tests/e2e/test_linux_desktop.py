"""The native application at home on a Linux desktop: its desktop entry (menu, extensions, URL
schemes) checked by desktop-file-validate, the defaults taken only where nobody has one, a link
opened by xdg-open reaching the application, the entry following a moved executable, and
---uninstall leaving nothing of it. Every XDG_* folder lies below the test's own."""
import os
import select
import shutil
import struct
import subprocess
import time
import unittest
import uuid
import zlib

from carton_test import BIN_DIR, JDK_HOME, WINDOWS, XDG_BELOW_HOME, ScratchTestCase, pack, program, run, sealed_env


def png(path, size):
    """A real PNG image of the size, one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x20\x60\xa0" * size for _ in range(size))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return path


@unittest.skipIf(WINDOWS, "the Linux desktop")
class LinuxDesktop(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.name = "Desk" + uuid.uuid4().hex[:8]
        self.id = "com.example." + self.name
        # Letters only: xdg-open takes a name with digits before its colon for a file's.
        self.scheme = "carton-" + "".join(chr(ord("a") + int(c, 16)) for c in uuid.uuid4().hex[:8])
        self.home = self.mkdir("home")
        self.appdata = self.mkdir("appdata")
        # The desktop's folders, below the home folder as every start of the test has them.
        self.xdg = {key: value for key, value in sealed_env(self.env()).items() if key in dict(XDG_BELOW_HOME)}
        self.data = self.xdg["XDG_DATA_HOME"]

    def pack_app(self, folder="downloads", **options):
        return pack(jar=os.path.join(BIN_DIR, "test-apps.jar"), name=self.name, main_class="carton.test.Args",
                    output=os.path.join(self.mkdir(folder), "app"), **options).output

    def env(self):
        """No desktop session of the caller's (sealed_env leaves none of its XDG_* variables)."""
        return {"HOME": self.home, "APPDATA": self.appdata, "DESKTOP_SESSION": None, "KDE_FULL_SESSION": None,
                "GNOME_DESKTOP_SESSION_ID": None, "BROWSER": None,
                # xdg-open's own reading of entries asks for a display; it opens none.
                "DISPLAY": ":0", "WAYLAND_DISPLAY": None}

    def entry_path(self):
        return os.path.join(self.data, "applications", self.id + ".desktop")

    def entry(self):
        with open(self.entry_path()) as entry:
            return dict(line.rstrip("\n").split("=", 1) for line in entry if "=" in line)

    def default(self, mime_type):
        return run("xdg-mime", ["query", "default", mime_type], env=self.env()).out.strip()

    def files(self):
        found = []
        for top in self.xdg.values():
            for folder, _, names in os.walk(top):
                found += [os.path.join(folder, name) for name in names]
        return sorted(found)

    def test_entry_defaults_link_move_and_uninstall(self):
        for tool in ("desktop-file-validate", "xdg-mime", "xdg-open", "update-mime-database"):
            if shutil.which(tool) is None:
                self.skipTest(tool + " is not installed (scripts/setup installs it)")
        icon = png(self.path("icon.png"), 48)
        launcher = self.pack_app(start_menu=True, file_association="cartonx=Carton document", url_scheme=self.scheme,
                                 app_id=self.id, category="Utility", icon=icon)
        started = run(launcher, ["---", "first"], env=self.env())
        self.assertEqual(started.returncode, 0, started.out + started.err)

        inspected = run(program("carton-pack"), ["--inspect", launcher])
        self.assertRegex(inspected.out, r"window class:\s+carton-test-Args\n")
        self.assertRegex(inspected.out, r"app id:\s+%s\n" % self.id)
        checked = run("desktop-file-validate", [self.entry_path()])
        self.assertEqual(checked.returncode, 0, checked.out + checked.err)
        entry = self.entry()
        self.assertEqual(entry["Exec"], launcher + " %U")
        self.assertEqual(entry["Icon"], self.id)
        with open(os.path.join(self.data, "icons", "hicolor", "48x48", "apps", self.id + ".png"), "rb") as shown:
            with open(icon, "rb") as packed:
                self.assertEqual(shown.read(), packed.read())
        self.assertEqual(entry["StartupWMClass"], "carton-test-Args")  # the toolkit's name of the main class
        self.assertEqual(entry["Categories"], "Utility;")
        document_type = "application/x-com-example-%s-cartonx" % self.name.lower()
        self.assertEqual(entry["MimeType"], "%s;x-scheme-handler/%s;" % (document_type, self.scheme))
        self.assertEqual(self.default("x-scheme-handler/" + self.scheme), self.id + ".desktop")
        self.assertEqual(self.default(document_type), self.id + ".desktop")
        # The extension's type, in the user's MIME database.
        with open(os.path.join(self.data, "mime", "globs2")) as globs:
            self.assertIn(":%s:*.cartonx" % document_type, globs.read())

        # A link opened as the desktop opens it reaches the application as its one argument.
        link = self.scheme + "://open/this"
        opened = run("xdg-open", [link], env=self.env())
        self.assertEqual(opened.returncode, 0, opened.out + opened.err)
        self.assertIn("args=1\n", opened.out)
        self.assertIn("command=carton.test.Args %s\n" % link, opened.out)

        # Moved, the executable's next start rewrites Exec.
        moved = os.path.join(self.mkdir("elsewhere"), "app")
        shutil.move(launcher, moved)
        self.assertEqual(run(moved, ["---", "x"], env=self.env()).returncode, 0)
        self.assertEqual(self.entry()["Exec"], moved + " %U")

        removed = run(moved, ["---uninstall-quiet"], env=self.env())
        self.assertEqual(removed.returncode, 0, removed.out + removed.err)
        self.assertEqual(self.files(), [])
        self.assertEqual(os.listdir(self.home), [])  # nor a folder that carton made for them
        self.assertFalse(os.path.exists(os.path.join(self.appdata, self.name)))

    def test_a_native_icon_is_a_png(self):
        not_png = self.path("icon.ico")
        with open(not_png, "wb") as out:
            out.write(b"\0\0\1\0" + b"\0" * 60)
        packed = pack(jar=os.path.join(BIN_DIR, "test-apps.jar"), name=self.name, start_menu=True, icon=not_png,
                      output=self.path("app"), check=False)
        self.assertEqual(packed.returncode, 1, packed.err)
        self.assertIn("a native launcher's icon is a PNG image", packed.err)
        self.assertFalse(os.path.exists(self.path("app")))

    def test_what_is_another_programs_stays_its(self):
        config = self.xdg["XDG_CONFIG_HOME"]
        os.makedirs(config)
        mimeapps = os.path.join(config, "mimeapps.list")
        user_defaults = "[Default Applications]\nx-scheme-handler/%s=other.desktop\ntext/plain=editor.desktop\n" % (
            self.scheme)
        with open(mimeapps, "w") as out:
            out.write(user_defaults)
        # The user's handler of the scheme, and a desktop entry of the same id that is not the application's.
        foreign = os.path.join(self.data, "applications")
        os.makedirs(foreign)
        foreign_entry = os.path.join(foreign, "other.desktop")
        with open(foreign_entry, "w") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Other\nExec=true %u\n")
        launcher = self.pack_app(url_scheme=self.scheme, app_id="other")
        self.assertEqual(run(launcher, ["---", "x"], env=self.env()).returncode, 0)
        with open(foreign_entry) as entry:
            self.assertNotIn("X-Carton", entry.read())

        self.id = "com.example." + self.name
        launcher = self.pack_app(folder="second", url_scheme=self.scheme, app_id=self.id, start_menu=True)
        started = run(launcher, ["---", "x"], env=self.env())
        self.assertEqual(started.returncode, 0, started.out + started.err)
        self.assertEqual(self.default("x-scheme-handler/" + self.scheme), "other.desktop")
        self.assertIn("x-scheme-handler/%s;" % self.scheme, self.entry()["MimeType"])
        self.assertEqual(self.entry()["X-Carton-Defaults"], "")

        self.assertEqual(run(launcher, ["---uninstall-quiet"], env=self.env()).returncode, 0)
        self.assertFalse(os.path.exists(self.entry_path()))
        self.assertTrue(os.path.exists(foreign_entry))
        with open(mimeapps) as kept:
            self.assertEqual(kept.read(), user_defaults)


@unittest.skipIf(WINDOWS, "the Linux desktop")
class WindowClass(ScratchTestCase):
    """On the test's own virtual display, the window's WM_CLASS is the entry's StartupWMClass, so
    that the desktop puts the running window under the application's entry."""

    def display(self):
        read_end, write_end = os.pipe()
        # -noreset: once the probe below, its only client, has gone, the server would otherwise start
        # afresh just as the application connects.
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24",
                                   "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), env=sealed_env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.addCleanup(server.wait, 30)
        self.addCleanup(server.terminate)
        ready, _, _ = select.select([read_end], [], [], 60)
        with os.fdopen(read_end, "rb") as said:
            # To its line end: the server writes the number and the line end apart, and ends when the
            # second write finds the pipe closed (its display then free for another test's server).
            number = said.readline().decode().strip() if ready else ""
        self.assertTrue(number.isdigit(), "Xvfb gave no display")
        # On a loaded machine a display may be named before it serves clients: wait until it does.
        env = {"DISPLAY": ":" + number, "XAUTHORITY": None}
        deadline = time.monotonic() + 60
        while run("xprop", ["-root", "-len", "0"], env=env).returncode != 0:
            self.assertLess(time.monotonic(), deadline, "the display :%s answers no client" % number)
            time.sleep(0.2)
        return ":" + number

    def test_the_windows_class_is_the_entrys(self):
        for tool in ("Xvfb", "xprop", "xwininfo"):
            if shutil.which(tool) is None:
                self.skipTest(tool + " is not installed (scripts/setup installs it)")
        if not os.path.isdir(os.path.join(JDK_HOME, "jmods")):
            self.skipTest("no jmods in " + JDK_HOME)
        name = "Win" + uuid.uuid4().hex[:8]
        app = self.path("app")
        pack(jar=os.path.join(BIN_DIR, "test-apps.jar"), jdk=JDK_HOME, add_modules="java.desktop", no_app_cds=True,
             name=name, main_class="carton.test.Window", start_menu=True, output=app, timeout=600)
        env = {"DISPLAY": self.display(), "WAYLAND_DISPLAY": None, "XAUTHORITY": None}
        title = "carton window " + name
        process = run(app, ["---", title], env=env, popen=True)
        self.addCleanup(process.wait, 60)
        self.addCleanup(process.kill)
        said = b""
        deadline = time.monotonic() + 120
        while b"shown\n" not in said and time.monotonic() < deadline and process.poll() is None:
            ready, _, _ = select.select([process.stdout], [], [], 1)
            if ready:
                said += os.read(process.stdout.fileno(), 65536)
        if b"shown\n" not in said:
            if process.poll() is not None:
                said += process.stdout.read()  # what it said as it ended
            process.kill()
            errors = process.stderr.read().decode(errors="replace")
            self.fail("no window (status %s): %s\n%s" % (process.wait(), said.decode(errors="replace")[-1000:], errors[-3000:]))
        tree = run("xwininfo", ["-root", "-tree"], env=env).out
        window = [line.split()[0] for line in tree.splitlines() if '"%s"' % title in line]
        self.assertTrue(window, tree)
        classes = run("xprop", ["-id", window[0], "WM_CLASS"], env=env).out
        with open(os.path.join(sealed_env(env)["XDG_DATA_HOME"], "applications", name + ".desktop")) as entry:
            wanted = [line.split("=", 1)[1].strip() for line in entry if line.startswith("StartupWMClass=")][0]
        self.assertEqual(wanted, "carton-test-Window")
        self.assertIn('"%s"' % wanted, classes.split("=", 1)[1])
        process.stdin.close()
        self.assertEqual(process.wait(timeout=60), 0)
