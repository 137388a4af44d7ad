"""carton-pack --extract-native-libraries: the native libraries of JNA, sqlite-jdbc, LWJGL and
JavaFX's platform jars taken out of the jars at pack time, installed below jre/app/native and
loaded from there. Natively Debian's JNA and sqlite-jdbc run on a real JVM whose temporary
folder cannot be written; in both builds fixture jars carry the stand-in JVM library as their
native libraries, and a jar made for another system is refused."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import uuid
import zipfile

from carton_test import (BIN_DIR, EXE, JDK_HOME, STANDIN_LIBRARY, WINDOWS, ScratchTestCase, host_path, make_zip, pack,
                         program, run, sealed_env, standin_records, standin_runtime)

JNA_JAR = "/usr/share/java/jna.jar"
SQLITE_JAR = "/usr/share/java/sqlite-jdbc.jar"
JNA_LIBRARY = "/usr/lib/x86_64-linux-gnu/jni/libjnidispatch.system.so"
SQLITE_LIBRARY = "/usr/lib/x86_64-linux-gnu/jni/libsqlitejdbc.so"

APP = """package app;
import com.sun.jna.Library;
import com.sun.jna.Native;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;

public class Main {
    public interface C extends Library {
        int getpid();
    }

    public static void main(String[] args) throws Exception {
        C c = Native.load("c", C.class);
        System.out.println("jna getpid=" + (c.getpid() == ProcessHandle.current().pid()));
        try (Connection connection = DriverManager.getConnection("jdbc:sqlite::memory:");
             ResultSet result = connection.createStatement().executeQuery("select 6 * 7")) {
            result.next();
            System.out.println("sqlite=" + result.getInt(1));
        }
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            if (line.contains("sqlitejdbc") || line.contains("jnidispatch")) {
                System.out.println("mapped " + line.substring(line.indexOf('/')));
            }
        }
    }
}
"""


def isolated_env(directory):
    """The application's per-user folders below the directory: APPDATA and, natively, HOME (with
    the other folders below it: see sealed_env). (Under Wine the prefix's own folders stand for
    the user's, and Wine keeps HOME for itself.)"""
    for name in ("appdata", "home"):
        os.makedirs(os.path.join(directory, name), exist_ok=True)
    env = {"APPDATA": host_path(os.path.join(directory, "appdata"))}
    if not WINDOWS:
        env["HOME"] = os.path.join(directory, "home")
    return env


def relayout(source, destination, libraries):
    """A copy of a Debian jar with native libraries added where the upstream jar has them."""
    with zipfile.ZipFile(source) as old, zipfile.ZipFile(destination, "w", zipfile.ZIP_DEFLATED) as new:
        for info in old.infolist():
            new.writestr(info, old.read(info.filename))
        for entry, path in libraries:
            new.write(path, entry)
    return destination


@unittest.skipIf(WINDOWS, "Debian's JNA and sqlite-jdbc run on the native JVM")
@unittest.skipUnless(all(os.path.exists(p) for p in (JNA_JAR, SQLITE_JAR, JNA_LIBRARY, SQLITE_LIBRARY)),
                     "Debian's libjna-java, libjna-jni, libxerial-sqlite-jdbc-java and -jni are not installed")
class RealLibraries(ScratchTestCase):
    @classmethod
    def setUpClass(cls):
        cls.build_dir = tempfile.mkdtemp(prefix="carton-native-")
        build = cls.build_dir
        os.makedirs(os.path.join(build, "src", "app"))
        with open(os.path.join(build, "src", "app", "Main.java"), "w") as source:
            source.write(APP)
        classes = os.path.join(build, "classes")
        subprocess.run([os.path.join(JDK_HOME, "bin", "javac"), "-cp", JNA_JAR + ":" + SQLITE_JAR, "-d", classes,
                        os.path.join(build, "src", "app", "Main.java")], check=True, env=sealed_env())
        with open(os.path.join(build, "manifest.txt"), "w") as text:
            text.write("Main-Class: app.Main\nVersion: 3\n")
        cls.main = os.path.join(build, "main.jar")
        subprocess.run([os.path.join(JDK_HOME, "bin", "jar"), "--create", "--file", cls.main, "--manifest",
                        os.path.join(build, "manifest.txt"), "-C", classes, "app"], check=True, env=sealed_env())
        # As upstream ships them: the libraries inside the jars, in each one's own layout.
        cls.jna = relayout(JNA_JAR, os.path.join(build, "jna.jar"),
                           [("com/sun/jna/linux-x86-64/libjnidispatch.so", JNA_LIBRARY)])
        cls.sqlite = relayout(SQLITE_JAR, os.path.join(build, "sqlite-jdbc.jar"),
                              [("org/sqlite/native/Linux/x86_64/libsqlitejdbc.so", SQLITE_LIBRARY)])
        runtime = os.path.join(build, "runtime.zip")
        subprocess.run(["python3", os.path.join(os.environ.get("CARTON_SOURCE_DIR", ""), "scripts", "make-runtime"),
                        runtime, "--jdk", JDK_HOME, "--modules", "java.base,java.sql,java.logging,jdk.unsupported"],
                       check=True, capture_output=True, env=sealed_env())
        cls.packs = {}
        for extract in (True, False):
            output = os.path.join(build, "extracted" if extract else "plain")
            cls.packs[extract] = pack(jar=cls.main, add_jar=[cls.jna, cls.sqlite], runtime=runtime,
                                      name="Native" + uuid.uuid4().hex[:6], output=output,
                                      extract_native_libraries=extract, timeout=600, check=False)
            cls.packs[extract].path = output

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.build_dir, ignore_errors=True)

    def start(self, extract, options=()):
        env = isolated_env(self.dir)
        # A temporary folder below a file: nothing can be written there, not even by root.
        blocker = self.path("not-a-folder")
        with open(blocker, "w") as text:
            text.write("a file")
        tmpdir = os.path.join(blocker, "tmp")
        started = run(self.packs[extract].path, ["-Djava.io.tmpdir=" + tmpdir, "-Dorg.sqlite.tmpdir=" + tmpdir,
                                                 "-Djna.tmpdir=" + tmpdir] + list(options) + ["---"],
                      cwd=self.dir, env=env)
        installed = os.listdir(env["APPDATA"])
        return started, os.path.join(env["APPDATA"], installed[0]) if installed else ""

    def test_libraries_load_from_the_installation_with_no_temporary_folder(self):
        packed = self.packs[True]
        self.assertEqual(packed.returncode, 0, packed.err)
        self.assertIn("  native       libjnidispatch.so (jna.jar), libsqlitejdbc.so (sqlite-jdbc.jar)\n", packed.out)
        shown = run(program("carton-pack"), ["--inspect", packed.path, "--json"])
        facts = json.loads(shown.out)
        self.assertEqual(facts["nativeLibraries"],
                         ["libjnidispatch.so (jna.jar)", "libsqlitejdbc.so (sqlite-jdbc.jar)"])
        for option in ("-Djava.library.path=$APPDIR/native", "-Djna.nounpack=true",
                       "-Djna.boot.library.path=$APPDIR/native",
                       "-Djna.nosys=true", "-Dorg.sqlite.lib.path=$APPDIR/native",
                       "-Dorg.sqlite.lib.name=libsqlitejdbc.so"):
            self.assertIn(option, facts["javaOptions"])

        started, install = self.start(True)
        self.assertEqual(started.returncode, 0, started.out + started.err)
        self.assertIn("jna getpid=true\n", started.out)
        self.assertIn("sqlite=42\n", started.out)
        native = os.path.join(install, "jre", "app", "native")
        self.assertEqual(sorted(os.listdir(native)), ["libjnidispatch.so", "libsqlitejdbc.so"])
        # sqlite-jdbc mapped its library from the installation. (Debian's own JNA is built to
        # load only the system's copy of its library, whatever it is told.)
        self.assertIn("mapped " + os.path.join(native, "libsqlitejdbc.so"), started.out)
        self.assertNotIn(os.path.join(self.dir, "home"), started.out)
        self.assertEqual(os.listdir(self.path("home")), [])

    def test_without_the_option_the_library_would_unpack_and_cannot(self):
        self.assertEqual(self.packs[False].returncode, 0, self.packs[False].err)
        # Nor the system's copy of the library to fall back on: what the jar holds must be unpacked.
        started, _ = self.start(False, ["-Djava.library.path=" + self.mkdir("no-libraries")])
        self.assertNotEqual(started.returncode, 0, started.out)
        self.assertIn("No native library found", started.out + started.err)
        self.assertNotIn("sqlite=42", started.out)


def standin_library():
    with open(os.path.join(BIN_DIR, STANDIN_LIBRARY), "rb") as library:
        return library.read()


class FixtureJars(ScratchTestCase):
    """The layouts of the four libraries, each jar with its libraries for every system, packed
    for this build's system: only the target's are installed, and each library is told where."""

    def layouts(self):
        library = standin_library()
        if WINDOWS:
            mine = [("jna.jar", "com/sun/jna/win32-x86-64/jnidispatch.dll"),
                    ("sqlite.jar", "org/sqlite/native/Windows/x86_64/sqlitejdbc.dll"),
                    ("lwjgl.jar", "windows/x64/org/lwjgl/lwjgl.dll"),
                    ("javafx-graphics-win.jar", "glass.dll")]
            theirs = [("jna.jar", "com/sun/jna/linux-x86-64/libjnidispatch.so"),
                      ("sqlite.jar", "org/sqlite/native/Linux/x86_64/libsqlitejdbc.so"),
                      ("lwjgl.jar", "linux/x64/org/lwjgl/liblwjgl.so")]
            wrong = ("javafx-graphics-linux.jar", "libglass.so", "Linux", "Windows")
        else:
            mine = [("jna.jar", "com/sun/jna/linux-x86-64/libjnidispatch.so"),
                    ("sqlite.jar", "org/sqlite/native/Linux/x86_64/libsqlitejdbc.so"),
                    ("lwjgl.jar", "linux/x64/org/lwjgl/liblwjgl.so"),
                    ("javafx-graphics-linux.jar", "libglass.so")]
            theirs = [("jna.jar", "com/sun/jna/win32-x86-64/jnidispatch.dll"),
                      ("sqlite.jar", "org/sqlite/native/Windows/x86_64/sqlitejdbc.dll"),
                      ("lwjgl.jar", "windows/x64/org/lwjgl/lwjgl.dll")]
            wrong = ("javafx-graphics-win.jar", "glass.dll", "Windows", "Linux")
        theirs += [("jna.jar", "com/sun/jna/darwin-aarch64/libjnidispatch.jnilib"),
                   ("sqlite.jar", "org/sqlite/native/Linux-Musl/x86_64/libsqlitejdbc.so"),
                   ("sqlite.jar", "org/sqlite/native/Windows/aarch64/sqlitejdbc.dll"),
                   ("lwjgl.jar", "macos/arm64/org/lwjgl/liblwjgl.dylib")]
        jars = {}
        for jar, entry in mine + theirs:
            jars.setdefault(jar, [("pkg/%s/K.class" % jar.split(".")[0].replace("-", ""), b"\xca\xfe\xba\xbe")])
            jars[jar].append((entry, library if (jar, entry) in mine else b"another system's library"))
        jars["lwjgl.jar"].append(((mine[2][1] + ".sha1"), b"0123"))
        paths = [make_zip(self.path(jar), entries) for jar, entries in jars.items()]
        wrong_jar = make_zip(self.path(wrong[0]), [(wrong[1], library), ("javafx/K.class", b"\xca\xfe\xba\xbe")])
        return [entry.split("/")[-1] for _, entry in mine], paths, wrong_jar, wrong

    def pack_app(self, jars, name, check=True):
        """An application of a stand-in runtime and a main jar, with the jars added, whose native
        libraries are to be extracted."""
        with open(self.path("runtime.zip"), "wb") as out:
            out.write(standin_runtime())
        app = make_zip(self.path("app.jar"), [("META-INF/MANIFEST.MF", b"Main-Class: app.Main\nVersion: 1\n"),
                                              ("app/Main.class", b"\xca\xfe\xba\xbe")])
        return pack(jar=app, runtime=self.path("runtime.zip"), extract_native_libraries=True, name=name,
                    output=self.path("app" + EXE), add_jar=jars, check=check)

    def test_the_targets_libraries_are_installed_and_named(self):
        names, jars, _, _ = self.layouts()
        name = "Natives" + uuid.uuid4().hex[:6]
        packed = self.pack_app(jars, name)
        described = ", ".join("%s (%s)" % (library, os.path.basename(jar)) for library, jar in zip(names, jars))
        self.assertIn("  native       %s\n" % described, packed.out)
        shown = run(program("carton-pack"), ["--inspect", host_path(self.path("app" + EXE))])
        self.assertIn("native libraries: %s\n" % described, shown.out)

        env = isolated_env(self.dir)
        env["CARTON_STANDIN_LOG"] = host_path(self.path("standin.log"))
        started = run(self.path("app" + EXE), ["---", "x"], cwd=self.dir, env=env)
        self.assertEqual(started.returncode, 0, started.out + started.err)
        install = os.path.join(self.path("appdata"), name)
        native = os.path.join(install, "jre", "app", "native")
        self.assertEqual(sorted(os.listdir(native)), sorted(names))
        with open(os.path.join(native, names[0]), "rb") as installed:
            self.assertEqual(installed.read(), standin_library())
        options = [bytes.fromhex(line.split(" ", 1)[1]).decode() for line in standin_records(self.path("standin.log"))
                   if line.startswith("option ")]
        full = host_path(native)
        for option in ("-Djava.library.path=" + full, "-Djna.boot.library.path=" + full, "-Djna.nosys=true",
                       "-Dorg.sqlite.lib.path=" + full, "-Dorg.sqlite.lib.name=" + names[1],
                       "-Dorg.lwjgl.librarypath=" + full,
                       "-Djavafx.cachedir=" + host_path(os.path.join(install, "javafx-cache"))):
            self.assertIn(option, options)

    def test_a_jar_made_for_another_system_is_refused(self):
        _, jars, wrong_jar, wrong = self.layouts()
        packed = self.pack_app(jars + [wrong_jar], "Wrong" + uuid.uuid4().hex[:6], check=False)
        self.assertEqual(packed.returncode, 1, packed.out)
        self.assertEqual(packed.err, "carton-pack: the jar %s holds native libraries for %s only, and this application "
                                     "is for %s: pack the jar made for %s instead\n"
                         % (host_path(wrong_jar), wrong[2], wrong[3], wrong[3]))
        self.assertFalse(os.path.exists(self.path("app" + EXE)))


if __name__ == "__main__":
    unittest.main()
