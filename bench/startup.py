#!/usr/bin/env python3
"""Start-up benchmark of the native launcher with a real JVM: the first start (install), a
start without arguments (version probe) and a start with arguments (no file touched), each
timed over several runs. Needs a native build with its test fixtures:
    cmake --preset native && cmake --build --preset native && bench/startup.py [--runs N]
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(TOP, "build", "native")


def pack(directory):
    def read(name):
        with open(os.path.join(BUILD, name), "rb") as file:
            return file.read()
    jar, runtime = read("test-apps.jar"), read("test-runtime.zip")
    name, main_class = b"Bench", b"carton/test/Args"
    data = (read("carton-launcher") + main_class + name + struct.pack("<iii", len(main_class), len(name), 1)
            + runtime + jar + struct.pack("<QQ", len(runtime), len(jar)))
    path = os.path.join(directory, "bench")
    with open(path, "wb") as out:
        out.write(data)
    os.chmod(path, 0o755)
    return path


def timed(command, env):
    start = time.perf_counter()
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="carton-bench-")
    try:
        launcher = pack(work)
        env = dict(os.environ, APPDATA=os.path.join(work, "appdata"))
        os.makedirs(env["APPDATA"])
        installs = []
        for _ in range(max(1, args.runs // 3)):
            shutil.rmtree(os.path.join(env["APPDATA"], "Bench"), ignore_errors=True)
            installs.append(timed([launcher], env))
        rows = [("first start (install)", installs),
                ("start without arguments (probe)", [timed([launcher], env) for _ in range(args.runs)]),
                ("start with arguments", [timed([launcher, "---", "x"], env) for _ in range(args.runs)])]
        print("%-34s %10s %10s %6s" % ("case", "median ms", "min ms", "runs"))
        for label, samples in rows:
            print("%-34s %10.1f %10.1f %6d" % (label, 1000 * statistics.median(samples), 1000 * min(samples),
                                               len(samples)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
