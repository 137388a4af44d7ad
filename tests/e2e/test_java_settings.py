"""JVM options users and administrators set: JavaOption= lines of the machine's and the user's
config, what the packed policy lets them set, and a start that the JVM's refusal of one of them
never locks out. Natively with a real JVM; under Wine with the stand-in jvm.dll that records
the options it was given. Every per-user and machine-wide folder lies below the test's own."""
import io
import os
import uuid
import zipfile

from carton_test import (BIN_DIR, EXE, WINDOWS, ScratchTestCase, host_path, pack, payload, program, run,
                         standin_records, write_launcher)

BOM = b"\xef\xbb\xbf"


def settings_runtime(settings):
    """The stand-in runtime with the packed settings as its first entry, where the launcher looks."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("jre/carton-settings", settings)
        for directory in ("jre/", "jre/bin/", "jre/bin/server/"):
            archive.writestr(zipfile.ZipInfo(directory), b"")
        archive.write(os.path.join(BIN_DIR, "jvm.dll"), "jre/bin/server/jvm.dll")
        archive.writestr("jre/release", 'JAVA_VERSION="17.0.0"\nMODULES="java.base"\n')
    return buffer.getvalue()


def standin_jar():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as jar:
        jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nVersion: 1\r\n\r\n")
    return buffer.getvalue()


class SettingsCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.name = "Opts" + uuid.uuid4().hex[:8]
        self.appdata = self.mkdir("appdata")
        self.machine = self.mkdir("machine")
        self.log = self.path("standin.log")

    def pack_app(self, **options):
        """The application packed with the options (user_java_options=..., max_heap=...)."""
        output = self.path(self.name + EXE)
        if WINDOWS:
            settings = "".join("%s=%s\n" % (key.replace("_", "-"), value) for key, value in options.items())
            return write_launcher(output, payload(self.name, "carton/test/Settings", 1, settings_runtime(settings),
                                                  standin_jar()))
        return pack(jar=os.path.join(BIN_DIR, "test-apps.jar"), name=self.name, main_class="carton.test.Settings",
                    output=output, **options).output

    def write_config(self, folder, data):
        os.makedirs(os.path.join(folder, self.name), exist_ok=True)
        path = os.path.join(folder, self.name, "config")
        with open(path, "wb") as config:
            config.write(data)
        return path

    def env(self, **extra):
        """The user's and the machine's config folders, and the stand-in's log."""
        return dict({"APPDATA": host_path(self.appdata), "CARTON_MACHINE_CONFIG_DIR": host_path(self.machine),
                     "CARTON_STANDIN_LOG": host_path(self.log)}, **extra)

    def start(self, launcher, args=(), **extra):
        if os.path.exists(self.log):
            os.remove(self.log)
        result = run(launcher, list(args), cwd=self.dir, env=self.env(**extra))
        result.values = dict(line.split("=", 1) for line in result.out.splitlines() if "=" in line)
        # What the JVM was given: the stand-in's record, or what the application saw.
        result.options = []
        records = standin_records(self.log)
        # A start again (after the JVM refused an option) records a second creation: its options count.
        creations = [i for i, record in enumerate(records) if record.startswith("create ")]
        for record in records[creations[-1] if creations else 0:]:
            if record.startswith("option "):
                result.options.append(bytes.fromhex(record.split(" ", 1)[1]).decode())
        return result

    def given(self, result, option):
        if WINDOWS:
            return option in result.options
        key, value = option[2:].split("=", 1)
        return result.values.get(key) == value


class ConfigLines(SettingsCase):
    def test_order_sources_and_refused_lines(self):
        launcher = self.pack_app()
        user = self.write_config(self.appdata, BOM + b"InstallDir=\r\nJavaOption=-Dcarton.prop=user\r\n"
                                 b"JavaOption=-Xss4m\r\n# JavaOption=-Dcarton.user=commented\r\n"
                                 b"javaoption=-Dcarton.user=wrong-case\r\nJavaOption=-Dcarton.user=user")
        self.write_config(self.machine, b"JavaOption=-Dcarton.admin=yes\nJavaOption=-Dcarton.prop=admin\n")
        # Admin first, the user's after, typed options last: each later one wins.
        started = self.start(launcher, ["-Dcarton.user=typed", "---", "x"], CARTON_TRACE="1")
        self.assertEqual(started.returncode, 0, started.out + started.err)
        self.assertTrue(self.given(started, "-Dcarton.admin=yes"), started.out)
        self.assertTrue(self.given(started, "-Dcarton.prop=user"), started.out)
        self.assertTrue(self.given(started, "-Dcarton.user=typed"), started.out)
        if WINDOWS:
            ours = [o for o in started.options if o.startswith("-Dcarton.") or o.startswith("-X")]
            self.assertEqual(ours, ["-Dcarton.admin=yes", "-Dcarton.prop=admin", "-Dcarton.prop=user",
                                    "-Dcarton.user=user", "-Dcarton.user=typed"])
        self.assertIn("JavaOption=-Xss4m in line 3 of %s is not used" % host_path(user), started.err)
        for option, source in (("-Dcarton.admin=yes", "admin"), ("-Dcarton.prop=user", "user"),
                               ("-Dcarton.user=typed", "typed"), ("-Djava.home=jre", "launcher")):
            self.assertIn("JVM option: %s (%s)" % (option, source), started.err)
        self.assertNotIn("wrong-case", started.err + started.out)
        self.assertNotIn("commented", started.err + started.out)

    def test_the_packed_policy(self):
        lines = b"JavaOption=-Xmx96m\nJavaOption=-XX:MaxRAMPercentage=40\nJavaOption=-Dcarton.prop=set\n" \
                b"JavaOption=-XX:+UseSerialGC\nJavaOption=-XX:MaxRAMPercentageX=1\n"
        cases = [("heap", ["-Xmx96m", "-XX:MaxRAMPercentage=40", "-Dcarton.prop=set"],
                  ["-XX:+UseSerialGC", "-XX:MaxRAMPercentageX=1"]),
                 ("none", [], ["-Xmx96m", "-Dcarton.prop=set", "-XX:+UseSerialGC"]),
                 ("any", ["-Xmx96m", "-Dcarton.prop=set", "-XX:+UseSerialGC", "-XX:MaxRAMPercentageX=1"], [])]
        for policy, taken, refused in cases:
            with self.subTest(policy=policy):
                self.name = "Opts" + uuid.uuid4().hex[:8]
                launcher = self.pack_app(user_java_options=policy)
                config = self.write_config(self.appdata, lines)
                started = self.start(launcher, CARTON_TRACE="1")
                if policy == "any" and not WINDOWS:
                    # The real JVM refuses -XX:MaxRAMPercentageX: the start goes on without config.
                    self.assertIn("refuses the option -XX:MaxRAMPercentageX=1 of line 5 of %s (the user's own "
                                  "setting)" % host_path(config), started.err)
                    self.assertEqual(started.err.count("starts without the Java options of config"), 1)
                    continue
                self.assertEqual(started.returncode, 0, started.out + started.err)
                for option in taken:
                    self.assertIn("JVM option: %s (user)" % option, started.err)
                for option in refused:
                    self.assertIn("JavaOption=%s in line" % option, started.err)
                    self.assertNotIn("JVM option: %s" % option, started.err)

    def test_an_option_the_jvm_refuses_never_locks_the_application_out(self):
        bad = "--refuse" if WINDOWS else "-Xmx12q"
        for source in ("user", "admin"):
            with self.subTest(source=source):
                self.name = "Opts" + uuid.uuid4().hex[:8]
                launcher = self.pack_app(user_java_options="any")
                folder = self.appdata if source == "user" else self.machine
                config = self.write_config(folder, ("JavaOption=-Dcarton.prop=%s\nJavaOption=%s\n" % (source, bad)).encode())
                started = self.start(launcher, ["---", "arg"])
                self.assertEqual(started.returncode, 0, started.out + started.err)
                said = "the Java runtime refuses the option %s of line 2 of %s (%s)" % (
                    bad, host_path(config), "the user's own setting" if source == "user" else "an administrator's setting")
                self.assertEqual(started.err.count(said), 1, started.err)
                self.assertEqual(started.err.count("starts without the Java options of config"), 1)
                # The application ran once, without either option of the file.
                self.assertFalse(self.given(started, "-Dcarton.prop=%s" % source), started.out)
                if WINDOWS:
                    self.assertNotIn(bad, started.options)
                    # main was called once, by the start again.
                    self.assertEqual(len([r for r in standin_records(self.log) if r.startswith("arg ")]), 1)
                else:
                    self.assertEqual(started.out.count("args=arg\n"), 1, started.out)

    def test_a_machine_file_another_user_could_write_is_not_used(self):
        if WINDOWS:
            self.skipTest("the owner of a file under Wine is always the one user")
        launcher = self.pack_app()
        config = self.write_config(self.machine, b"JavaOption=-Dcarton.admin=planted\n")
        for how in ("group-writable", "other user's"):
            with self.subTest(how=how):
                os.chmod(config, 0o664 if how == "group-writable" else 0o644)
                if how == "other user's":
                    if os.geteuid() != 0:
                        self.skipTest("only root can give a file to another user")
                    os.chown(config, 65534, 65534)
                started = self.start(launcher)
                self.assertEqual(started.returncode, 0, started.err)
                self.assertEqual(started.values.get("carton.admin"), "null")
                self.assertIn("%s is not used: " % config, started.err)


class HeapRules(SettingsCase):
    def test_share_of_memory_with_floor_and_cap(self):
        launcher = self.pack_app(max_heap="50%,min=512m,max=8g", initial_heap="25%,max=1g")
        mib = 1024 * 1024
        # 1 GB gives the floor, 8 GB the share, 64 GB the cap; the initial heap never exceeds the max.
        for memory, heap, initial in (("1g", 512, 256), ("8g", 4096, 1024), ("64g", 8192, 1024)):
            with self.subTest(memory=memory):
                started = self.start(launcher, CARTON_TEST_PHYSICAL_MEMORY=memory, CARTON_TRACE="1")
                self.assertEqual(started.returncode, 0, started.out + started.err)
                self.assertIn("JVM option: -Xmx%dm (heap)" % heap, started.err)
                self.assertIn("JVM option: -Xms%dm (heap)" % initial, started.err)
                self.assertIn("heap: max 50%,min=512m,max=8g, initial 25%,max=1g, of ", started.err)
                if WINDOWS:
                    self.assertIn("-Xmx%dm" % heap, started.options)
                else:
                    # The JVM's own account of its heap (less what a survivor space keeps back).
                    max_memory = int(started.values["max"])
                    self.assertLessEqual(max_memory, heap * mib)
                    self.assertGreater(max_memory, heap * mib * 0.85)

    def test_the_user_may_set_the_heap_over_the_rule(self):
        launcher = self.pack_app(max_heap="50%,min=512m,max=8g", initial_heap="2g")
        self.write_config(self.appdata, b"JavaOption=-Xmx300m\n")
        started = self.start(launcher, CARTON_TEST_PHYSICAL_MEMORY="1g", CARTON_TRACE="1")
        self.assertEqual(started.returncode, 0, started.out + started.err)
        # The fixed initial heap is held to the user's maximum, which comes after the rule's.
        self.assertIn("JVM option: -Xmx512m (heap)", started.err)
        self.assertIn("JVM option: -Xms300m (heap)", started.err)
        self.assertIn("JVM option: -Xmx300m (user)", started.err)
        if not WINDOWS:
            self.assertLessEqual(int(started.values["max"]), 300 * 1024 * 1024)

    def test_inspect_shows_the_rules_and_the_packer_refuses_bad_ones(self):
        launcher = self.pack_app(max_heap="50%,min=512m,max=8g", user_java_options="any")
        inspected = run(program("carton-pack"), ["--inspect", launcher])
        if not WINDOWS:
            self.assertEqual(inspected.returncode, 0, inspected.err)
            self.assertIn("50% of memory, at least 512m, at most 8g", inspected.out)
            self.assertIn("user java options", inspected.out)
            for option, value, said in (("max_heap", "50%,min=1g,max=512m", "floor"),
                                        ("max_heap", "150%", "1% to 100%"),
                                        ("initial_heap", "2x", "a size"),
                                        ("user_java_options", "some", "none, heap or any")):
                with self.subTest(option=option, value=value):
                    refused = pack(jar=os.path.join(BIN_DIR, "test-apps.jar"), name=self.name,
                                   output=self.path("refused"), check=False, **{option: value})
                    self.assertEqual(refused.returncode, 1, refused.err)
                    self.assertIn(said, refused.err)
                    self.assertFalse(os.path.exists(self.path("refused")))
