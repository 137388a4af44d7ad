"""Links of a URL scheme opened by the application: the keys of the user's registry a Windows
application writes for its --url-scheme, a link opened the way the shell opens it reaching the
application, a scheme another program has left with it, and the uninstaller taking back only
what was the application's. The packer refuses the schemes of the web, of mail, of files and of
Windows itself in both builds."""
import os
import time
import unittest
import uuid

from carton_test import WINDOWS, host_path, run, standin_records, wine_reg
from test_desktop import DesktopCase, registry

CLASSES = "HKCU\\Software\\Classes\\"


class Schemes(DesktopCase):
    def setUp(self):
        super().setUp()
        self.scheme = "carton-" + uuid.uuid4().hex[:8]
        self.other = "carton-" + uuid.uuid4().hex[:8]
        if WINDOWS:
            self.addCleanup(lambda: [wine_reg("delete", CLASSES + s, "/f") for s in (self.scheme, self.other)])

    def test_the_packer_refuses_schemes_no_application_may_take(self):
        for scheme, said in (("http", "no application may take them over"), ("HTTPS", "https:"),
                             ("ms-settings", "no application may take them over"), ("file", "file:"),
                             ("mailto", "mailto:"), ("javascript", "javascript:"), ("data", "data:"),
                             ("shell", "shell:"), ("ftp", "ftp:"), ("1abc", "a scheme's name"),
                             ("my app", "a scheme's name"), ("myapp://", "a scheme's name"), ("", "a scheme's name")):
            with self.subTest(scheme=scheme):
                result = self.pack_app(check=False, url_scheme=scheme)
                self.assertEqual(result.returncode, 1, result.out + result.err)
                self.assertIn(said, result.err)
                self.assertEqual(len(result.err.strip().splitlines()), 1, result.err)
        result = self.pack_app(check=False, url_scheme=["Twice", "twice"])
        self.assertIn("names twice twice", result.err)

    @unittest.skipUnless(WINDOWS, "the Windows registry")
    def test_keys_a_link_opened_by_the_shell_and_the_uninstaller(self):
        # Another program's scheme stays with it.
        wine_reg("add", CLASSES + self.other + "\\shell\\open\\command", "/ve", "/d", "other.exe \"%1\"", "/f")
        self.pack_app(url_scheme=[self.scheme.upper(), self.other], uninstall_entry=True)
        started = self.start(self.launcher)
        self.assertEqual(started.returncode, 0, started.out + started.err)
        exe = host_path(self.launcher)
        key = registry(CLASSES + self.scheme)
        self.assertEqual(key.get(""), "URL:" + self.name)
        # The empty value that makes the key a scheme's (a name with a blank: asked for alone).
        protocol = wine_reg("query", CLASSES + self.scheme, "/v", "URL Protocol")
        self.assertEqual(protocol.returncode, 0, protocol.out)
        self.assertRegex(protocol.out, r"URL Protocol\s+REG_SZ\s*\n")
        self.assertEqual(registry(CLASSES + self.scheme + "\\DefaultIcon")[""], '"%s",0' % exe)
        self.assertEqual(registry(CLASSES + self.scheme + "\\shell\\open\\command")[""], '"%s" "%%1"' % exe)
        self.assertEqual(registry(CLASSES + self.other + "\\shell\\open\\command")[""], 'other.exe "%1"')
        self.assertNotIn("", registry(CLASSES + self.other))

        # A link opened as the shell opens it reaches the application as its one argument. Windows
        # shows the user's classes in HKEY_CLASSES_ROOT; Wine 8 shows only the machine's there, so
        # the test copies the application's key into the machine's classes as Windows' view has it.
        machine = "HKLM\\Software\\Classes\\" + self.scheme
        self.addCleanup(wine_reg, "delete", machine, "/f")
        for sub, name in (("", None), ("", "URL Protocol"), ("\\shell\\open\\command", None)):
            value = registry(CLASSES + self.scheme + sub).get(name or "", "")
            name_args = ["/v", name] if name else ["/ve"]
            self.assertEqual(wine_reg("add", machine + sub, *name_args, "/d", value, "/f").returncode, 0)
        if os.path.exists(self.log):
            os.remove(self.log)
        link = self.scheme + "://open/this?x=1"
        opened = run("C:\\windows\\system32\\start.exe", ["/wait", link],
                     env={"APPDATA": host_path(self.appdata), "CARTON_STANDIN_LOG": host_path(self.log)})
        self.assertEqual(opened.returncode, 0, opened.out + opened.err)
        deadline = time.monotonic() + 60
        while not [r for r in standin_records(self.log) if r.startswith("arg ")] and time.monotonic() < deadline:
            time.sleep(0.2)
        units = [r for r in standin_records(self.log) if r.startswith("arg ")][0][4:].split()
        self.assertEqual("".join(chr(int(u, 16)) for u in units), link)

        uninstaller = os.path.join(self.appdata, self.name, "carton-uninstall-%s.exe" % self.name)
        removed = self.start(uninstaller, ["---uninstall-quiet"])
        self.assertEqual(removed.returncode, 0, removed.out + removed.err)
        self.assertIsNone(registry(CLASSES + self.scheme))
        self.assertEqual(registry(CLASSES + self.other + "\\shell\\open\\command")[""], 'other.exe "%1"')
