#!/usr/bin/env python3
"""How long carton-pack --jdk takes for a big class path, as a ratio against doing its two slow
steps by hand: one `jdeps --print-module-deps` over every jar and one `jlink` of the modules it
prints. Debian's jars in /usr/share/java stand for an application's many jars. Each figure is the
median of paired runs (the pack and its comparator one after the other). A second row adds a
modular jar whose `requires` no JDK has, which jdeps cannot analyse: the pack then links every
module of the JDK, and so does its comparator (one jdeps over the other jars, one jlink of the
whole set). It reports; it never fails on a figure.

    cmake --preset native && cmake --build --preset native && bench/packing.py [--runs N] [--jars N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(TOP, "build", "native")
JDK = os.environ.get("CARTON_JDK_HOME", "/usr/lib/jvm/java-17-openjdk-amd64")
DEBIAN_JARS = "/usr/share/java"


def load():
    return "%.1f" % os.getloadavg()[0]


class Bench:
    def __init__(self, runs, jar_count):
        self.runs = runs
        self.work = tempfile.mkdtemp(prefix="carton-bench-packing-")
        home = self.path("home")
        os.makedirs(home)
        # Nothing of the tools' own goes below the real home folder.
        self.env = dict(os.environ, HOME=home, TMPDIR=home, XDG_CACHE_HOME=home, XDG_CONFIG_HOME=home,
                        XDG_DATA_HOME=home)
        self.jars = sorted(os.path.join(DEBIAN_JARS, name) for name in os.listdir(DEBIAN_JARS)
                           if name.endswith(".jar") and os.path.isfile(os.path.join(DEBIAN_JARS, name))
                           and not os.path.islink(os.path.join(DEBIAN_JARS, name)))[:jar_count]
        self.rows = []

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def run(self, command):
        start = time.perf_counter()
        done = subprocess.run(command, env=self.env, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("bench: %s failed:\n%s%s" % (command[0], done.stdout[-2000:], done.stderr[-2000:]))
        return time.perf_counter() - start, done.stdout

    def pack(self, extra):
        output = self.path("packed")
        if os.path.exists(output):
            os.remove(output)
        command = [os.path.join(NATIVE, "carton-pack"), "--launcher", os.path.join(NATIVE, "carton-launcher"),
                   "--jar", os.path.join(NATIVE, "test-apps.jar"), "--jdk", JDK, "--name", "BenchPacking",
                   "--output", output]
        for jar in self.jars + extra:
            command += ["--add-jar", jar]
        return self.run(command)

    def packed_jars(self, summary, extra):
        """The jars the pack took, by their names in its summary (the Class-Path entries of
        Debian's jars bring more along), as files on this machine."""
        line = [text for text in summary.splitlines() if text.strip().startswith("class path")][0]
        names = [item.split(" (")[0] for item in line.split("class path", 1)[1].strip().split(", ")]
        known = {os.path.basename(path): path for path in self.jars + extra}
        for root, _, files in os.walk(DEBIAN_JARS):
            for name in files:
                known.setdefault(name, os.path.join(root, name))
        return [known[name] for name in names if name in known]

    def by_hand(self, jars, every_module):
        jdeps = [os.path.join(JDK, "bin", "jdeps"), "--print-module-deps", "--ignore-missing-deps",
                 "--multi-release", "17"] + jars
        took, out = self.run(jdeps)
        modules = out.strip().splitlines()[-1]
        if every_module:
            modules = ",".join(sorted(name[:-5] for name in os.listdir(os.path.join(JDK, "jmods"))))
        image = self.path("image")
        shutil.rmtree(image, ignore_errors=True)
        linked, _ = self.run([os.path.join(JDK, "bin", "jlink"), "--module-path", os.path.join(JDK, "jmods"),
                              "--add-modules", modules, "--strip-debug", "--no-header-files", "--no-man-pages",
                              "--generate-cds-archive", "--output", image])
        return took + linked

    def row(self, label, extra):
        _, summary = self.pack(extra)
        every_module = "every module of the JDK" in summary
        jars = self.packed_jars(summary, extra)
        analysable = [jar for jar in jars if jar not in extra]
        ratios, packs, hands = [], [], []
        for i in range(self.runs):
            if i % 2 == 0:
                b = self.by_hand(analysable, every_module)
                a = self.pack(extra)[0]
            else:
                a = self.pack(extra)[0]
                b = self.by_hand(analysable, every_module)
            ratios.append(a / b)
            packs.append(a)
            hands.append(b)
        self.rows.append((label % len(jars), "%.2fx" % statistics.median(ratios),
                          "%.1f / %.1f s" % (statistics.median(packs), statistics.median(hands)), "<= 1.3", load()))

    def unanalysable_jar(self):
        """A modular jar that requires a module no JDK has (as Debian's libreoffice.jar)."""
        source = self.path("needy-src")
        stub = self.path("stub-classes")
        os.makedirs(os.path.join(source, "needy"))
        os.makedirs(self.path("stub-src"))
        with open(self.path("stub-src", "module-info.java"), "w") as text:
            text.write("module bench.absent {}")
        with open(os.path.join(source, "module-info.java"), "w") as text:
            text.write("module needy { requires bench.absent; }")
        with open(os.path.join(source, "needy", "N.java"), "w") as text:
            text.write("package needy; public class N {}")
        javac = os.path.join(JDK, "bin", "javac")
        self.run([javac, "-d", stub, self.path("stub-src", "module-info.java")])
        self.run([javac, "--module-path", stub, "-d", self.path("needy-classes"),
                  os.path.join(source, "module-info.java"), os.path.join(source, "needy", "N.java")])
        jar = self.path("needy.jar")
        self.run([os.path.join(JDK, "bin", "jar"), "--create", "--file", jar, "-C", self.path("needy-classes"), "."])
        return jar

    def main(self):
        try:
            self.row("pack --jdk, %d of Debian's jars", [])
            self.row("pack --jdk, %d jars, one jdeps cannot analyse", [self.unanalysable_jar()])
        finally:
            shutil.rmtree(self.work, ignore_errors=True)
        print("%-50s %8s %22s %8s %6s" % ("case (vs jdeps + jlink by hand)", "ratio", "pack / by hand", "goal",
                                          "load"))
        for row in self.rows:
            print("%-50s %8s %22s %8s %6s" % row)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--jars", type=int, default=74, help="how many of Debian's jars (JabRef has 74)")
    arguments = parser.parse_args()
    Bench(arguments.runs, arguments.jars).main()
