"""Shared helpers of the end-to-end tests: the build under test, real processes, payloads."""
import atexit
import contextlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

BUILD = os.environ.get("CARTON_BUILD", "native")
BIN_DIR = os.environ.get("CARTON_BIN_DIR", "")
SOURCE_DIR = os.environ.get("CARTON_SOURCE_DIR", "")
RUNNER = [part for part in os.environ.get("CARTON_RUNNER", "").split("|") if part]
JDK_HOME = os.environ.get("CARTON_JDK_HOME", "/usr/lib/jvm/java-17-openjdk-amd64")
WINDOWS = BUILD == "windows"
EXE = ".exe" if WINDOWS else ""


def program(name):
    return os.path.join(BIN_DIR, name + EXE)


def host_path(path):
    """A path as the program under test names it (Wine maps the Unix root to Z:)."""
    if WINDOWS and os.path.isabs(path):
        return "Z:" + path.replace("/", "\\")
    return path


def run(prog, args=(), cwd=None, env=None, stdin=None, timeout=120, popen=False, preexec=None):
    """Runs a program of the build as a real process; its output as text with Unix line ends.
    An environment value of None removes that variable."""
    env = dict(env or {})
    # Set from inside Wine (which sets APPDATA, TEMP and TMP itself); WINDOWS_PATH becomes the
    # program's PATH. (A program so deep that only Wine itself starts it, from Unix, keeps the
    # prefix's own folders.)
    if WINDOWS and len(host_path(prog)) < 260:
        env.setdefault("APPDATA", host_path(sealed_folder("appdata")))
        for key in ("TEMP", "TMP"):
            env.setdefault(key, host_path(sealed_folder("tmp")))
    inside = ["%s=%s" % (name, env.pop(key) or "") for name, key in
              (("APPDATA", "APPDATA"), ("LOCALAPPDATA", "LOCALAPPDATA"), ("PATH", "WINDOWS_PATH"),
               ("TEMP", "TEMP"), ("TMP", "TMP"))
              if WINDOWS and key in env]
    full_env = sealed_env(env)
    if popen:
        command, mark = [prog] + list(args), None
        if WINDOWS and (inside or len(host_path(prog)) < 260):
            mark = _new_mark()
            command = [program("carton-envrun"), "--mark", host_path(mark)] + inside + ["--"] + command
        process = subprocess.Popen(RUNNER + command, cwd=cwd, env=full_env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec)
        process.mark = mark
        return process
    if not WINDOWS:
        return _run_to_end([prog] + list(args), cwd, full_env, stdin, timeout, preexec)
    if len(host_path(prog)) >= 260 and not inside:
        # So deep a program only Wine itself starts, from Unix: no Windows process can.
        return _run_to_end(RUNNER + [prog] + list(args), cwd, full_env, stdin, timeout, preexec)
    # Under Wine through the helper, whose mark tells a start that Wine never made (now and then
    # on a loaded machine: no output at all and a failing status) from a program that ran and
    # failed. Only a start that was never made is made again.
    for attempt in range(3):
        mark = _new_mark()
        command = RUNNER + [program("carton-envrun"), "--mark", host_path(mark)] + inside + ["--", prog] + list(args)
        result = _run_to_end(command, cwd, full_env, stdin, timeout, preexec)
        result.mark = read_mark(mark)
        if "started" in result.mark.split("\n"):
            break
        sys.stderr.write("carton_test: Wine did not start %s (status %s, mark %r, errors %r)%s\n"
                         % (prog, result.returncode, result.mark, result.err[-300:],
                            "; starting it again" if attempt < 2 else ""))
    return result


# The variables through which a program finds a folder of the user's, each with its place below
# the test's folder. The XDG folders follow HOME (as they do where they are not set), so that a
# test that moves HOME moves them too; the caller's own XDG_* never reach a program under test.
SEALED_FOLDERS = (("HOME", "home"), ("APPDATA", "appdata"), ("TMPDIR", "tmp"))
XDG_BELOW_HOME = (("XDG_DATA_HOME", ".local/share"), ("XDG_CONFIG_HOME", ".config"),
                  ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state"),
                  ("XDG_DATA_DIRS", ".system/share"), ("XDG_CONFIG_DIRS", ".system/config"))

_test_folder = []  # the user folders' place of the test that runs now, while it runs


def sealed_folder(name):
    """A folder of that name below the running test's own folder for them (or this run's,
    outside a test), made private when missing."""
    if not _test_folder:
        _test_folder.append(tempfile.mkdtemp(prefix="carton-e2e-run-"))
        atexit.register(shutil.rmtree, _test_folder[0], True)
    folder = os.path.join(_test_folder[-1], name)
    os.makedirs(folder, mode=0o700, exist_ok=True)
    return folder


def sealed_env(env=None):
    """The environment of every start of a test: the caller's, with HOME, APPDATA, TMPDIR,
    XDG_RUNTIME_DIR and every other XDG_* below the test's folder, then the test's own values
    (None removes a variable). Nothing a program under test does can reach the caller's files.
    (Under Wine, TEMP and TMP are the program's temporary folder: see run.)"""
    env = dict(env or {})
    full = {key: value for key, value in os.environ.items()
            if not key.startswith("XDG_") and key not in dict(SEALED_FOLDERS)}
    for key, name in SEALED_FOLDERS + (("XDG_RUNTIME_DIR", "runtime"),):
        full[key] = sealed_folder(name)
    if WINDOWS and "TMPDIR" in os.environ:
        # Wine keeps its server's socket below TMPDIR: one server for the whole run (its registry,
        # its named mutexes), whose programs find their temporary folder in TEMP and TMP instead.
        full["TMPDIR"] = os.environ["TMPDIR"]
    elif WINDOWS:
        del full["TMPDIR"]
    home = env.get("HOME", full["HOME"]) or full["HOME"]
    for key, below in XDG_BELOW_HOME:
        full[key] = os.path.join(home, below)
    full.update({key: value for key, value in env.items() if value is not None})
    for key in [key for key, value in env.items() if value is None]:
        full.pop(key, None)
    return full


def wine_reg(*args):
    """Wine's reg.exe with the arguments, started as every program of a test is."""
    return run("C:\\windows\\system32\\reg.exe", list(args))


def _new_mark():
    descriptor, mark = tempfile.mkstemp(prefix="carton-start-")
    os.close(descriptor)
    return mark


def read_mark(mark):
    """What the start helper wrote of the start (and removes it): "started" once the program
    was started, "not started ERROR" when Wine would not."""
    if mark is None or not os.path.exists(mark):
        return ""
    with open(mark, encoding="utf-8", errors="replace") as said:
        text = said.read()
    os.remove(mark)
    return text


def _run_to_end(command, cwd, env, stdin, timeout, preexec):
    process = subprocess.Popen(command, cwd=cwd, env=env, preexec_fn=preexec, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Read until the program has ended, not until its pipes close: a Wine helper that the
    # program started (its desktop process) can inherit them and hold them open for good.
    chunks = {"out": [], "err": []}

    def drain(stream, key):
        for block in iter(lambda: stream.read1(65536), b""):
            chunks[key].append(block)

    readers = [threading.Thread(target=drain, args=(process.stdout, "out"), daemon=True),
               threading.Thread(target=drain, args=(process.stderr, "err"), daemon=True)]
    for reader in readers:
        reader.start()
    try:
        process.stdin.write(stdin if stdin is not None else b"")
        process.stdin.close()
    except BrokenPipeError:
        pass
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise
    for reader in readers:
        # A failure's words matter most: on a loaded machine they may still be on their way.
        reader.join(timeout=5 if process.returncode == 0 else 30)
    if not any(reader.is_alive() for reader in readers):
        process.stdout.close()
        process.stderr.close()
    result = subprocess.CompletedProcess(command, process.returncode, b"".join(chunks["out"]), b"".join(chunks["err"]))
    result.out = normalize(result.stdout)
    result.err = normalize(result.stderr)
    return result


def user_env(directory):
    """The environment that points the launcher's per-user files into a test's directory (every
    start's other per-user folders lie below the test's folder too: see sealed_env)."""
    return {"APPDATA": host_path(directory)} if WINDOWS else {"APPDATA": directory, "HOME": directory}


def normalize(data):
    text = data.decode("utf-8", errors="surrogateescape")
    return text.replace("\r\n", "\n") if WINDOWS else text


def payload(name, main_class, version, runtime, jar):
    """The payload bytes as the packer appends them (names as bytes or text)."""
    name = name.encode() if isinstance(name, str) else name
    main_class = main_class.encode() if isinstance(main_class, str) else main_class
    return (main_class + name + struct.pack("<iii", len(main_class), len(name), version)
            + runtime + jar + struct.pack("<QQ", len(runtime), len(jar)))


def write_launcher(path, payload_bytes, launcher=None):
    """A copy of the launcher with the given payload behind it."""
    with open(launcher or program("carton-launcher"), "rb") as source:
        data = source.read()
    # A new file renamed into place: a launcher that has only just ended may still hold the
    # old one busy for writing.
    with open(path + ".new", "wb") as out:
        out.write(data + payload_bytes)
    os.chmod(path + ".new", 0o755)
    os.replace(path + ".new", path)
    return path


def pack(env=None, timeout=120, check=True, **options):
    """carton-pack run with the options, each keyword one of its options: jar=... gives --jar ...,
    an underscore a dash (java_option=... gives --java-option ...), a list the option once per
    item, True the bare flag, None or False nothing; an absolute path is given as the program
    names it. The launcher is the build's unless given, and the runtime too, unless the runtime
    is to come from a JDK (launcher=None or runtime=None leaves it out). Unless check is False the
    pack must succeed. Gives the finished process; its `output` is the output option as given."""
    full = {"launcher": program("carton-launcher")}
    if "jdk" not in options:
        full["runtime"] = default_runtime()
    full.update(options)
    argv = []
    for key, value in full.items():
        for item in value if isinstance(value, (list, tuple)) else [value]:
            if item is True:
                argv.append("--" + key.replace("_", "-"))
            elif item is not None and item is not False:
                item = str(item)
                argv += ["--" + key.replace("_", "-"), host_path(item) if os.path.isabs(item) else item]
    result = run(program("carton-pack"), argv, env=env, timeout=timeout)
    result.output = options.get("output")
    if check and result.returncode != 0:
        raise AssertionError("carton-pack %s: status %d\n%s%s" % (" ".join(argv), result.returncode, result.out,
                                                                 result.err))
    return result


_default_runtimes = []


def default_runtime():
    """The runtime that the build packs with: natively the one made by jlink (a real JVM), under
    Wine a stand-in's, written once for the run."""
    if not WINDOWS:
        return os.path.join(BIN_DIR, "test-runtime.zip")
    if not _default_runtimes:
        folder = tempfile.mkdtemp(prefix="carton-e2e-runtime-")
        atexit.register(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "runtime.zip"), "wb") as out:
            out.write(standin_runtime())
        _default_runtimes.append(os.path.join(folder, "runtime.zip"))
    return _default_runtimes[0]


JVM_LIBRARY_ENTRY = "jre/bin/server/jvm.dll" if WINDOWS else "jre/lib/server/libjvm.so"
STANDIN_LIBRARY = "jvm.dll" if WINDOWS else "libjvm.so"


def standin_runtime(extra=(), jvm=True, library=STANDIN_LIBRARY, files=0):
    """A runtime zip of a few kilobytes: the stand-in JVM library (or another build output in
    its place) where the launcher loads it, a release file, as many small files as asked, and
    any further (name, bytes) entries."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        directories = ["jre/"] + ["/".join(JVM_LIBRARY_ENTRY.split("/")[:n]) + "/" for n in (2, 3)]
        for directory in directories:
            archive.writestr(zipfile.ZipInfo(directory), b"")
        if jvm:
            archive.write(os.path.join(BIN_DIR, library), JVM_LIBRARY_ENTRY)
            archive.writestr("jre/release", 'JAVA_VERSION="17.0.0"\nMODULES="java.base"\n')
        for i in range(files):
            archive.writestr("jre/lib/file%03d" % i, b"runtime file %d\n" % i)
        for name, data in extra:
            archive.writestr(zipfile.ZipInfo(name), data)
    return buffer.getvalue()


def real_runtime():
    """The native build's runtime made by jlink: a real JVM."""
    with open(os.path.join(BIN_DIR, "test-runtime.zip"), "rb") as runtime:
        return runtime.read()


def standin_records(path):
    """What the stand-in JVM recorded, one line a call; empty when it never ran."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as log:
        return log.read().splitlines()


def make_zip(path, entries):
    """entries: list of (name, bytes) or (name, bytes, method); a name ending in / is a directory."""
    with zipfile.ZipFile(path, "w") as archive:
        for entry in entries:
            name, data = entry[0], entry[1]
            method = entry[2] if len(entry) > 2 else (zipfile.ZIP_STORED if name.endswith("/") else zipfile.ZIP_DEFLATED)
            info = zipfile.ZipInfo(name, date_time=(2021, 6, 15, 13, 45, 30))
            info.compress_type = method
            if name.endswith("/"):
                info.external_attr = 0o40755 << 16 | 0x10
            archive.writestr(info, data)
    return path


class ScratchTestCase(unittest.TestCase):
    """Each test gets a fresh directory, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="carton-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # Every start of this test finds its per-user folders below a folder of the test's own
        # (beside its scratch folder, whose listing stays the test's).
        self.user_folders = tempfile.mkdtemp(prefix="carton-e2e-user-")
        self.addCleanup(shutil.rmtree, self.user_folders, True)
        _test_folder.append(self.user_folders)
        self.addCleanup(_test_folder.remove, self.user_folders)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def mkdir(self, *parts):
        path = self.path(*parts)
        os.makedirs(path, exist_ok=True)
        return path


def patch_entry(path, name, central_only=False, **fields):
    """Rewrites header fields of one entry of a zip file in place (flag, method, crc, csize,
    usize, time, date), in its central directory record and, unless central_only, in its
    local header: the way to make archives that no well-behaved zip writer makes."""
    central_at = {"flag": 8, "method": 10, "time": 12, "date": 14, "crc": 16, "csize": 20, "usize": 24}
    local_at = {"flag": 6, "method": 8, "time": 10, "date": 12, "crc": 14, "csize": 18, "usize": 22}
    widths = {"flag": 2, "method": 2, "time": 2, "date": 2, "crc": 4, "csize": 4, "usize": 4}
    with open(path, "rb") as archive:
        data = bytearray(archive.read())
    end = data.rindex(b"PK\x05\x06")
    count, _, start = struct.unpack_from("<HII", data, end + 10)
    at = start
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        local = struct.unpack_from("<I", data, at + 42)[0]
        if data[at + 46:at + 46 + name_len].decode() == name:
            for field, value in fields.items():
                fmt = "<H" if widths[field] == 2 else "<I"
                struct.pack_into(fmt, data, at + central_at[field], value)
                if not central_only:
                    struct.pack_into(fmt, data, local + local_at[field], value)
            with open(path, "wb") as archive:
                archive.write(data)
            return
        at += 46 + name_len + extra_len + comment_len
    raise KeyError(name)


@contextlib.contextmanager
def small_filesystem(test, size):
    """A file system of its own, of the size given in bytes, below the test's folder: a real full
    disk. Skips the test where this machine lets nobody mount one."""
    folder = test.mkdir("small-fs")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", folder], capture_output=True,
                             env=sealed_env())
    if mounted.returncode != 0:
        test.skipTest("a small file system cannot be mounted here: " + mounted.stderr.decode(errors="replace"))
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", folder], capture_output=True, env=sealed_env())


def fill(folder, leave):
    """Fills the file system that holds the folder until only about `leave` bytes are free."""
    stats = os.statvfs(folder)
    free = stats.f_bavail * stats.f_frsize
    with open(os.path.join(folder, "filler"), "wb") as filler:
        filler.write(b"\0" * max(0, free - leave))
