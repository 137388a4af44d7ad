#!/usr/bin/env python3
"""What users feel, as ratios against a comparator measured in the same run: each figure is
the median of paired runs (the case and its comparator, run one after the other), so that a
noisy machine moves both alike. Native build with a real JVM; the Windows build's probe under
Wine when the Windows build and Wine are there. It reports; it never fails on a figure.

    cmake --preset native && cmake --build --preset native && bench/startup.py [--runs N]
"""
import argparse
import io
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(TOP, "build", "native")
WINDOWS = os.path.join(TOP, "build", "windows")
JDK = os.environ.get("CARTON_JDK_HOME", "/usr/lib/jvm/java-17-openjdk-amd64")


def read(path):
    with open(path, "rb") as file:
        return file.read()


def pack(path, launcher, runtime, jar, name=b"Bench", main_class=b"carton/test/Args", version=1):
    with open(path, "wb") as out:
        out.write(read(launcher) + main_class + name + struct.pack("<iii", len(main_class), len(name), version)
                  + runtime + jar + struct.pack("<QQ", len(runtime), len(jar)))
    os.chmod(path, 0o755)
    return path


def big_jar(entries, version=1):
    """The test application with many more entries and its manifest last, as a jar built by
    a tool that writes the manifest wherever it likes."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as out:
        with zipfile.ZipFile(os.path.join(NATIVE, "test-apps.jar")) as source:
            manifest = source.read("META-INF/MANIFEST.MF")
            for info in source.infolist():
                if info.filename != "META-INF/MANIFEST.MF":
                    out.writestr(info, source.read(info))
        for i in range(entries):
            out.writestr("filler/p%03d/R%05d.txt" % (i // 1000, i), b"x")
        if b"Version" not in manifest:
            manifest = manifest.rstrip(b"\r\n") + b"\r\nVersion: %d\r\n\r\n" % version
        out.writestr("META-INF/MANIFEST.MF", manifest)
    return buffer.getvalue()


def without_class_data(runtime):
    """The runtime as carton-pack --no-app-cds packs it: its settings entry says so."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(runtime)) as source, zipfile.ZipFile(buffer, "w") as out:
        names = source.namelist()
        settings = source.read("jre/carton-settings") if "jre/carton-settings" in names else b""
        out.writestr("jre/carton-settings", settings + b"application-class-data=no\n")
        for info in source.infolist():
            if info.filename != "jre/carton-settings":
                out.writestr(info, source.read(info), compress_type=info.compress_type)
    return buffer.getvalue()


def load():
    """The machine's load over the last minute, beside each figure: a figure taken under load
    says less."""
    return "%.1f" % os.getloadavg()[0]


def makers(appdata):
    """The class-data makers that run for this user folder (from /proc)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as file:
                environment = file.read().split(b"\0")
        except OSError:
            continue
        if (any(e.startswith(b"CARTON_CLASS_DATA_MAKER=") for e in environment)
                and ("APPDATA=" + appdata).encode() in environment):
            found.append(pid)
    return found


def wait_for_makers(appdata, bound=600):
    """Until the archives the last starts began are made: the user never waits for them, the
    bench does so that they never run beside a measured start."""
    deadline = time.monotonic() + bound
    while makers(appdata) and time.monotonic() < deadline:
        time.sleep(0.02)


def archive_of(installed):
    names = [n for n in os.listdir(installed) if n.startswith("carton.cds-") and n.endswith(".jsa")]
    return os.path.join(installed, names[0]) if names else None


def syscalls_before_jvm(command, env, trace, cwd=None):
    """The system calls a start makes until it opens the JVM library, as strace counts them."""
    subprocess.run(["strace", "-f", "-o", trace] + command, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    count = 0
    with open(trace, errors="replace") as lines:
        for line in lines:
            call = line.split(" ", 1)[-1].lstrip()
            if "libjvm.so" in call and call.startswith("open"):
                break
            if not call.startswith(("+++", "---", "<...")):
                count += 1
    return count


def timed(command, env, cwd=None):
    start = time.perf_counter()
    subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_rss_kib(command, env):
    """The peak resident set of one run, as the kernel counts it. Started by GNU time, whose
    own footprint is tiny: a child forked from this interpreter would inherit its peak."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "/dev/stdout"] + command, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return int(out.stdout.strip().splitlines()[-1])


def paired(runs, case, comparator, before_case=None, before_comparator=None):
    """Each pair runs its two sides in turn, the comparator first in every other pair, so that
    whatever the first of two runs pays (a cold cache, a frequency step) falls on both alike."""
    ratios, cases, comparators = [], [], []
    for i in range(runs):
        def run_comparator():
            if before_comparator:
                before_comparator()
            return comparator()

        def run_case():
            if before_case:
                before_case()
            return case()

        if i % 2 == 0:
            b = run_comparator()
            a = run_case()
        else:
            a = run_case()
            b = run_comparator()
        ratios.append(a / b)
        cases.append(a)
        comparators.append(b)
    return statistics.median(ratios), statistics.median(cases), statistics.median(comparators)


class Bench:
    def __init__(self, runs):
        self.runs = runs
        self.work = tempfile.mkdtemp(prefix="carton-bench-")
        self.rows = []

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def env(self, appdata):
        """Every per-user folder below the bench's own: nothing of the user's is touched."""
        os.makedirs(appdata, exist_ok=True)
        home = self.path("home")
        for folder in ("tmp", "data", "cache", "config", "state"):
            os.makedirs(os.path.join(home, folder), exist_ok=True)
        return dict(os.environ, APPDATA=appdata, HOME=home, TMPDIR=os.path.join(home, "tmp"),
                    XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                    XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_STATE_HOME=os.path.join(home, "state"),
                    XDG_RUNTIME_DIR=os.path.join(home, "tmp"))

    def row(self, label, result, goal):
        ratio, a, b = result
        self.rows.append((label, "%.2fx" % ratio, "%.0f / %.0f ms" % (1000 * a, 1000 * b), goal, load()))

    def add(self, label, ratio, figures, goal):
        self.rows.append((label, ratio, figures, goal, load()))

    def jdk_runtime(self):
        """The runtime carton-pack --jdk makes, as every such pack has it: with the runtime's own
        class-data archive, so that the application's archive is recorded and used."""
        packed = self.path("from-jdk")
        subprocess.run([os.path.join(NATIVE, "carton-pack"), "--launcher", os.path.join(NATIVE, "carton-launcher"),
                        "--jar", os.path.join(NATIVE, "test-apps.jar"), "--jdk", JDK, "--modules", "java.base",
                        "--name", "FromJdk", "--output", packed], check=True, stdout=subprocess.DEVNULL)
        data = read(packed)
        runtime_size, jar_size = struct.unpack("<QQ", data[-16:])
        end = len(data) - 16
        return data[end - jar_size - runtime_size:end - jar_size]

    def desktop_runtime(self):
        """A desktop-sized runtime (java.base and java.desktop), made once per build directory."""
        cached = os.path.join(NATIVE, "bench-desktop-runtime.zip")
        if not os.path.exists(cached):
            subprocess.run([sys.executable, os.path.join(TOP, "scripts", "make-runtime"), cached,
                            "--modules", "java.base,java.desktop", "--jdk", JDK], check=True,
                           stdout=subprocess.DEVNULL)
        return read(cached)

    def native(self):
        launcher = os.path.join(NATIVE, "carton-launcher")
        runtime = self.jdk_runtime()
        jar = read(os.path.join(NATIVE, "test-apps.jar"))
        app = pack(self.path("app"), launcher, runtime, jar)
        env = self.env(self.path("appdata"))
        installed = os.path.join(env["APPDATA"], "Bench")
        subprocess.run([app, "---"], env=env, stdout=subprocess.DEVNULL, check=True)  # lists its classes
        wait_for_makers(env["APPDATA"])

        java = [os.path.join(installed, "jre", "bin", "java"), "-cp", "Bench.jar", "carton.test.Args", "x"]
        # The JVM's own best on the same runtime: java given the very archive the launcher maps.
        best = java[:1] + ["-XX:SharedArchiveFile=" + (archive_of(installed) or "none")] + java[1:]
        self.row("warm start vs java -cp with the same archive", paired(
            self.runs, lambda: timed([app, "---", "x"], env), lambda: timed(best, env, cwd=installed)), "<= 1.03x")
        self.row("warm start vs java -cp", paired(
            self.runs, lambda: timed([app, "---", "x"], env), lambda: timed(java, env, cwd=installed)), "report")
        # What the check of the runtime's files costs a warm start, as the launcher measures it.
        checks, starts = [], []
        for _ in range(self.runs):
            start = time.perf_counter()
            traced = subprocess.run([app, "---", "x"], env=dict(env, CARTON_TRACE="1"), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True)
            starts.append(time.perf_counter() - start)
            said = [line for line in traced.stderr.splitlines() if "runtime check:" in line]
            checks.append(int(said[0].rsplit(" ", 2)[-2]) / 1e6 if said else 0.0)
        check, warm = statistics.median(checks), statistics.median(starts)
        self.add("runtime check per warm start", "%.2f ms" % (1000 * check),
                 "%.3fx of %.0f ms" % (warm / (warm - check), 1000 * warm), "< 1 ms")
        if shutil.which("strace"):
            ours = syscalls_before_jvm([app, "---", "x"], env, self.path("strace.txt"))
            theirs = syscalls_before_jvm(java, env, self.path("strace.txt"), cwd=installed)
            self.add("system calls before the JVM library is loaded vs java", "%.2fx" % (ours / theirs),
                     "%d / %d" % (ours, theirs), "<= 1.5x")
        else:
            self.add("system calls before the JVM library is loaded", "skipped", "no strace", "")
        self.row("start without vs with arguments, small jar", paired(
            self.runs, lambda: timed([app], env), lambda: timed([app, "---", "x"], env)), "<= 1.05x")

        big = pack(self.path("big"), launcher, runtime, big_jar(30000), name=b"BenchBig")
        subprocess.run([big, "---"], env=env, stdout=subprocess.DEVNULL, check=True)
        self.row("start without vs with arguments, 30,000 entries", paired(
            self.runs, lambda: timed([big], env), lambda: timed([big, "---", "x"], env)), "<= 1.05x")

        unpacked = self.path("unpacked")
        runtime_zip = self.path("runtime.zip")
        with open(runtime_zip, "wb") as out:
            out.write(runtime)

        def fresh_install():
            wait_for_makers(env["APPDATA"])
            shutil.rmtree(installed, ignore_errors=True)

        def fresh_unpacked():
            shutil.rmtree(unpacked, ignore_errors=True)
            os.makedirs(unpacked)

        def bsdtar_then_java():
            start = time.perf_counter()
            subprocess.run(["bsdtar", "-xf", runtime_zip], cwd=unpacked, check=True)
            shutil.copy(os.path.join(NATIVE, "test-apps.jar"), os.path.join(unpacked, "app.jar"))
            subprocess.run([os.path.join(unpacked, "jre", "bin", "java"), "-cp", "app.jar", "carton.test.Args", "x"],
                           cwd=unpacked, stdout=subprocess.DEVNULL, check=True)
            return time.perf_counter() - start

        self.row("first start (listing classes) vs bsdtar -xf + java -cp", paired(
            self.runs, lambda: timed([app, "---", "x"], env), bsdtar_then_java, fresh_install, fresh_unpacked),
            "<= 1.0x")
        plain = pack(self.path("plain"), launcher, without_class_data(runtime), jar, name=b"BenchPlain")
        plain_installed = os.path.join(env["APPDATA"], "BenchPlain")
        self.row("first start without class data (--no-app-cds) vs bsdtar -xf + java -cp", paired(
            self.runs, lambda: timed([plain, "---", "x"], env), bsdtar_then_java,
            lambda: shutil.rmtree(plain_installed, ignore_errors=True), fresh_unpacked), "<= 1.0x")

        # A refresh: the old runtime removed, then the same work as a first start.
        def outdated():
            subprocess.run([app, "---"], env=env, stdout=subprocess.DEVNULL)
            wait_for_makers(env["APPDATA"])  # a refresh waits for a maker as for a running copy
            os.remove(os.path.join(installed, "jre", "lib", "server", "libjvm.so"))

        self.row("refresh vs first start", paired(
            self.runs, lambda: timed([app, "---", "x"], env), lambda: timed([app, "---", "x"], env),
            outdated, fresh_install), "~ 1.0x")
        wait_for_makers(env["APPDATA"])

        desktop = self.desktop_runtime()
        extract = os.path.join(NATIVE, "carton-extract")
        desktop_zip = self.path("desktop.zip")
        with open(desktop_zip, "wb") as out:
            out.write(desktop)

        def extract_with(command):
            def run():
                fresh_unpacked()
                return timed(command + [desktop_zip] if command[0] == extract else command, env, cwd=unpacked)
            return run

        self.row("runtime extraction (%d MB) vs bsdtar -xf" % (len(desktop) >> 20), paired(
            self.runs, extract_with([extract]), extract_with(["bsdtar", "-xf", desktop_zip])), "<= 1.0x")

        # Many small entries: the extractor's work per entry (the overlap check among it) is what
        # grows with the count.
        many_zip = self.path("many.zip")
        with zipfile.ZipFile(many_zip, "w", zipfile.ZIP_STORED) as archive:
            for i in range(100000):
                archive.writestr("many/d%03d/f%06d" % (i // 1000, i), b"x")

        def extract_many(command):
            def run():
                fresh_unpacked()
                return timed(command + [many_zip], env, cwd=unpacked)
            return run

        self.row("extraction of 100,000 entries vs bsdtar -xf", paired(
            max(3, self.runs // 3), extract_many([extract, "-o"]), extract_many(["bsdtar", "-xf"])), "<= 1.5x")

        # The install phase alone: a runtime without a JVM library ends the run right after it.
        with zipfile.ZipFile(io.BytesIO(desktop)) as source:
            buffer = io.BytesIO()
            with zipfile.ZipFile(buffer, "w") as out:
                for info in source.infolist():
                    if not info.filename.endswith("libjvm.so"):
                        out.writestr(info, source.read(info), compress_type=info.compress_type)
        no_jvm = pack(self.path("nojvm"), launcher, buffer.getvalue(), jar, name=b"BenchMem")
        own = peak_rss_kib([launcher], env)  # no payload: the executable's own footprint
        shutil.rmtree(os.path.join(env["APPDATA"], "BenchMem"), ignore_errors=True)
        install = peak_rss_kib([no_jvm, "---"], env)
        self.add("peak memory of the install phase (%d MB runtime)" % (len(desktop) >> 20),
                 "+%.1f MiB" % ((install - own) / 1024.0), "%d / %d KiB" % (install, own), "<= +4 MiB")
        self.add("native launcher size", "%d KB" % (os.path.getsize(launcher) // 1000), "", "stripped")

    def class_data(self):
        """A real third-party application, Debian's Rhino running a small script: a warm start that
        maps the application's class-data archive against java -cp on the same runtime, and the
        first run's extra cost for recording it."""
        rhino = "/usr/share/java/js.jar"
        if not os.path.exists(rhino):
            self.add("application class data (Rhino)", "skipped", "no /usr/share/java/js.jar", "")
            return
        launcher = os.path.join(NATIVE, "carton-launcher")
        pack_tool = os.path.join(NATIVE, "carton-pack")
        script = self.path("two.js")
        with open(script, "w") as out:
            out.write("print(1 + 1)\n")
        packed = {}
        for label, options in (("Rhino", []), ("RhinoPlain", ["--no-app-cds"])):
            packed[label] = self.path(label)
            subprocess.run([pack_tool, "--launcher", launcher, "--jar", rhino, "--jdk", JDK, "--version", "1",
                            "--main-class", "org.mozilla.javascript.tools.shell.Main", "--name", label,
                            "--output", packed[label]] + options, check=True, stdout=subprocess.DEVNULL)
        env = self.env(self.path("appdata-rhino"))
        for label in packed:
            subprocess.run([packed[label], "---", script], env=env, stdout=subprocess.DEVNULL, check=True)
        wait_for_makers(env["APPDATA"])
        installed = os.path.join(env["APPDATA"], "Rhino")
        java = [os.path.join(installed, "jre", "bin", "java"), "-cp", "Rhino.jar",
                "org.mozilla.javascript.tools.shell.Main", script]
        rhino_start = [packed["Rhino"], "---", script]
        self.row("warm start with the application archive vs java -cp (Rhino)", paired(
            self.runs, lambda: timed(rhino_start, env), lambda: timed(java, env, cwd=installed)), "<= 0.65x")

        def forget_archive():
            wait_for_makers(env["APPDATA"])
            for name in os.listdir(installed):
                if name.startswith("carton.cds-"):
                    os.chmod(os.path.join(installed, name), 0o644)
                    os.remove(os.path.join(installed, name))

        self.row("first run listing its classes vs a run without (Rhino)", paired(
            self.runs, lambda: timed(rhino_start, env), lambda: timed([packed["RhinoPlain"], "---", script], env),
            forget_archive), "<= 1.03x")

        # The whole first start against unpacking the runtime by hand and java -cp, and the start
        # after it once the maker is done (the bench waits for it; a user never does).
        runtime_zip, unpacked = self.path("rhino-runtime.zip"), self.path("rhino-unpacked")
        data = read(packed["Rhino"])
        runtime_size, jar_size = struct.unpack("<QQ", data[-16:])
        with open(runtime_zip, "wb") as out:
            out.write(data[len(data) - 16 - jar_size - runtime_size:len(data) - 16 - jar_size])

        def fresh_install():
            wait_for_makers(env["APPDATA"])
            shutil.rmtree(installed, ignore_errors=True)

        def fresh_unpacked():
            shutil.rmtree(unpacked, ignore_errors=True)
            os.makedirs(unpacked)

        def bsdtar_then_java():
            start = time.perf_counter()
            subprocess.run(["bsdtar", "-xf", runtime_zip], cwd=unpacked, check=True)
            shutil.copy(rhino, os.path.join(unpacked, "app.jar"))
            subprocess.run([os.path.join(unpacked, "jre", "bin", "java"), "-cp", "app.jar",
                            "org.mozilla.javascript.tools.shell.Main", script], cwd=unpacked, stdout=subprocess.DEVNULL,
                           check=True)
            return time.perf_counter() - start

        self.row("first start vs bsdtar -xf + java -cp (Rhino)", paired(
            self.runs, lambda: timed(rhino_start, env), bsdtar_then_java, fresh_install, fresh_unpacked), "<= 1.0x")

        def first_start_then_archive():
            fresh_install()
            subprocess.run(rhino_start, env=env, stdout=subprocess.DEVNULL)
            wait_for_makers(env["APPDATA"])

        self.row("second start (archive made) vs java -cp (Rhino)", paired(
            self.runs, lambda: timed(rhino_start, env), lambda: timed(java, env, cwd=installed),
            first_start_then_archive), "<= 0.65x")

    def windows(self):
        launcher = os.path.join(WINDOWS, "carton-launcher.exe")
        if not (os.path.exists(launcher) and shutil.which("wine")):
            self.add("Windows build under Wine", "skipped", "no Windows build or no Wine", "")
            return
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.write(os.path.join(WINDOWS, "jvm.dll"), "jre/bin/server/jvm.dll")
        big = pack(self.path("big.exe"), launcher, buffer.getvalue(), big_jar(30000), name=b"BenchWin")
        prefix = os.path.join(WINDOWS, "wineprefix")
        wine = [os.path.join(TOP, "scripts", "wine-run"), prefix]
        env = dict(os.environ)
        subprocess.run(wine + [big, "---"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.row("Windows: start without vs with arguments, 30,000 entries", paired(
            self.runs, lambda: timed(wine + [big], env), lambda: timed(wine + [big, "---", "x"], env)), "<= 1.2x")
        self.add("Windows launcher size", "%d KB" % (os.path.getsize(launcher) // 1000), "", "stripped")

    def report(self):
        header = ("figure", "ratio", "case / comparator", "goal", "load")
        rows = [row + ("",) * (5 - len(row)) for row in self.rows]
        widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(5)]
        line = "  ".join("%-" + str(w) + "s" for w in widths)
        print(line % header)
        for row in rows:
            print(line % row)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=9, help="paired runs per figure (default 9)")
    parser.add_argument("--no-windows", action="store_true", help="leave out the Windows build under Wine")
    args = parser.parse_args()
    bench = Bench(args.runs)
    try:
        bench.native()
        bench.class_data()
        if not args.no_windows:
            bench.windows()
        bench.report()
    finally:
        shutil.rmtree(bench.work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
