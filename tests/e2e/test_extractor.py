"""The archive extractor as a command (carton-extract): requests, extraction, the overwrite
question through real standard input, and the listing, on archives made here."""
import os
import struct
import time
import zipfile

from carton_test import WINDOWS, ScratchTestCase, make_zip, patch_entry, program, run

ENTRY_TIME = time.mktime((2021, 6, 15, 13, 45, 30, 0, 0, -1))


class ExtractorCase(ScratchTestCase):
    def setUp(self):
        super().setUp()
        self.work = self.mkdir("work")

    def extract(self, *args, stdin=None):
        result = run(program("carton-extract"), list(args), cwd=self.work, stdin=stdin)
        lines = result.out.split("\n")
        self.assertTrue(lines[0] and lines[1] and lines[2] == "",  # the banner
                        "status %s, output %r, errors %r" % (result.returncode, result.out, result.err))
        result.body = "\n".join(lines[3:])
        return result

    def zip(self, name, entries):
        return make_zip(os.path.join(self.work, name), entries)

    def read(self, *parts):
        with open(os.path.join(self.work, *parts), "rb") as file:
            return file.read()

    def exists(self, *parts):
        return os.path.exists(os.path.join(self.work, *parts))


class Requests(ExtractorCase):
    def setUp(self):
        super().setUp()
        self.zip("a.zip", [("x.txt", b"x"), ("y.txt", b"y")])

    def test_request_forms(self):
        self.mkdir("work", "out")
        cases = [
            ("no archive name", [], 1, "Cannot open (null) or (null).zip\n", []),
            ("only options", ["-o", "-"], 1, "Cannot open (null) or (null).zip\n", []),
            ("name that starts with a dash", ["-a.zip"], 1, "Cannot open (null) or (null).zip\n", []),
            ("second name extracts only that entry", ["a.zip", "x.txt", "y.txt"], 0,
             "a.zip opened\n extracting: x.txt\n", ["x.txt"]),
            ("list with other letters", ["-lo", "a.zip", "x.txt"], 0, None, []),
            ("upper-case list", ["-L", "a.zip"], 0, None, []),
            ("unknown letters change nothing", ["-x", "--", "a.zip"], 0,
             "a.zip opened\n extracting: x.txt\n extracting: y.txt\n", ["x.txt", "y.txt"]),
            ("p in the last element takes nothing", ["a.zip", "-p"], 0,
             "a.zip opened\n extracting: x.txt\n extracting: y.txt\n", ["x.txt", "y.txt"]),
            ("d before the archive takes it as directory and archive", ["-d", "out", "a.zip"], 1,
             "Cannot open out or out.zip\n", []),
            ("d in the last element", ["a.zip", "-d"], 1, "-d must be followed by", []),
            ("missing archive", ["nope"], 1, "Cannot open nope or nope.zip\n", []),
        ]
        for label, args, status, text, files in cases:
            with self.subTest(label):
                for name in ("x.txt", "y.txt"):
                    if self.exists(name):
                        os.remove(os.path.join(self.work, name))
                result = self.extract(*args)
                self.assertEqual(result.returncode, status, result.out)
                if text is not None:
                    self.assertIn(text, result.body)
                self.assertEqual(sorted(f for f in os.listdir(self.work) if f.endswith(".txt")), files)

    def test_listing_flag_lists_and_extracts_nothing(self):
        self.assertEqual(self.extract("-L", "a.zip").body, self.extract("-l", "a.zip").body)
        self.assertIn("Length  Method", self.extract("-lo", "a.zip", "x.txt").body)
        self.assertFalse(self.exists("x.txt"))

    def test_second_attempt_with_zip_appended(self):
        result = self.extract("a")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.body.startswith("a.zip opened\n"))
        os.rename(os.path.join(self.work, "a.zip"), os.path.join(self.work, "a.zip.zip"))
        self.assertTrue(self.extract("-o", "a.zip").body.startswith("a.zip.zip opened\n"))

    def test_target_directory(self):
        out = self.mkdir("work", "out")
        result = self.extract("a.zip", "-d", "out")
        self.assertEqual(result.returncode, 0, result.out)
        self.assertEqual(sorted(os.listdir(out)), ["x.txt", "y.txt"])
        result = self.extract("a.zip", "-d", "missing")
        self.assertEqual(result.body, "a.zip opened\nError changing into missing, aborting\n")
        self.assertEqual(result.returncode, 255)

    def test_archive_name_longer_than_the_name_copy(self):
        if WINDOWS:
            self.skipTest("paths past MAX_PATH do not reach the ANSI file calls")
        long_name = "/".join(["d" * 50] * 6)  # 305 characters
        directory = os.path.dirname(os.path.join(self.work, long_name[:255]))
        os.makedirs(directory, exist_ok=True)
        make_zip(os.path.join(self.work, long_name[:255] + ".zip"), [("z.txt", b"z")])
        result = self.extract(long_name)
        self.assertEqual(result.returncode, 0, result.out)
        self.assertTrue(result.body.startswith(long_name[:255] + ".zip opened\n"))
        self.assertEqual(self.read("z.txt"), b"z")


class Extraction(ExtractorCase):
    def test_directories_listed_or_not(self):
        self.zip("t.zip", [("jre/", b""), ("jre/bin/", b""), ("jre/bin/a.dll", b"a"),
                           ("deep/er/still/x.txt", b"x")])
        result = self.extract("t.zip")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.body, "t.zip opened\ncreating directory: jre/\ncreating directory: jre/bin/\n"
                         " extracting: jre/bin/a.dll\n extracting: deep/er/still/x.txt\n")
        self.assertEqual(self.read("deep", "er", "still", "x.txt"), b"x")
        self.assertEqual(self.read("jre", "bin", "a.dll"), b"a")

    def test_executable_entries_stay_executable(self):
        if WINDOWS:
            self.skipTest("Unix permissions")
        path = os.path.join(self.work, "x.zip")
        with zipfile.ZipFile(path, "w") as archive:
            for name, mode in (("tool", 0o755), ("data", 0o644)):
                info = zipfile.ZipInfo(name)
                info.create_system = 3
                info.external_attr = (0o100000 | mode) << 16
                archive.writestr(info, b"#!/bin/sh\n")
        self.assertEqual(self.extract("x.zip").returncode, 0)
        self.assertTrue(os.access(os.path.join(self.work, "tool"), os.X_OK))
        self.assertFalse(os.access(os.path.join(self.work, "data"), os.X_OK))

    def test_manifest_entry_by_any_case(self):
        self.zip("app.jar", [("META-INF/", b""), ("META-INF/MANIFEST.MF", b"Version: 3\n"), ("a.class", b"c")])
        result = self.extract("app.jar", "meta-inf/manifest.mf")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.body, "app.jar opened\n extracting: META-INF/MANIFEST.MF\n")
        self.assertEqual(self.read("META-INF", "MANIFEST.MF"), b"Version: 3\n")
        self.assertEqual(os.path.getmtime(os.path.join(self.work, "META-INF", "MANIFEST.MF")), ENTRY_TIME)
        self.assertFalse(self.exists("a.class"))
        missing = self.extract("app.jar", "nothing.txt")
        self.assertEqual((missing.returncode, missing.body), (2, "app.jar opened\nfile nothing.txt not found in the zipfile\n"))

    def test_without_paths(self):
        self.zip("t.zip", [("a/", b""), ("a/b/", b""), ("a/b/c.txt", b"c")])
        result = self.extract("-e", "t.zip")
        self.assertEqual(result.body, "t.zip opened\n extracting: c.txt\n")
        self.assertEqual(sorted(os.listdir(self.work)), ["c.txt", "t.zip"])

    def test_methods_and_sizes(self):
        path = self.zip("m.zip", [("empty.txt", b""), ("stored.txt", b"stored!", zipfile.ZIP_STORED),
                                  ("deflated.txt", b"deflate " * 3000), ("bz.bin", b"raw-bytes", zipfile.ZIP_STORED),
                                  ("odd.bin", b"odd", zipfile.ZIP_STORED)])
        patch_entry(path, "bz.bin", method=12)
        patch_entry(path, "odd.bin", method=99)
        result = self.extract("m.zip")
        self.assertEqual(self.read("empty.txt"), b"")
        self.assertEqual(os.path.getmtime(os.path.join(self.work, "empty.txt")), ENTRY_TIME)
        self.assertEqual(self.read("stored.txt"), b"stored!")
        self.assertEqual(self.read("deflated.txt"), b"deflate " * 3000)
        self.assertEqual(self.read("bz.bin"), b"raw-bytes")
        self.assertIn("error -103 with zipfile in unzOpenCurrentFilePassword\n", result.body)
        self.assertFalse(self.exists("odd.bin"))
        self.assertEqual(result.returncode, 1)

    def test_crc_mismatch_keeps_the_dated_file_and_stops(self):
        path = self.zip("c.zip", [("bad.txt", b"payload"), ("after.txt", b"after")])
        patch_entry(path, "bad.txt", crc=0x12345678)
        result = self.extract("c.zip")
        self.assertEqual(result.body, "c.zip opened\n extracting: bad.txt\nerror -105 with zipfile in unzCloseCurrentFile\n")
        self.assertEqual(self.read("bad.txt"), b"payload")
        self.assertEqual(os.path.getmtime(os.path.join(self.work, "bad.txt")), ENTRY_TIME)
        self.assertFalse(self.exists("after.txt"))
        self.assertEqual(result.returncode, 1)

    def test_data_shorter_than_declared_is_an_error(self):
        for method in (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED):
            with self.subTest(method=method):
                path = self.zip("short.zip", [("short.txt", b"0123456789" * 100, method), ("after.txt", b"a")])
                patch_entry(path, "short.txt", usize=5000)
                result = self.extract("-o", "short.zip")
                self.assertEqual(result.returncode, 1, result.out)
                self.assertRegex(result.body, r"error -?\d+")
                self.assertFalse(self.exists("after.txt"))

    def test_password_fails_on_the_first_file_entry(self):
        self.zip("p.zip", [("dir/", b""), ("dir/f.txt", b"f"), ("g.txt", b"g")])
        result = self.extract("-p", "secret", "p.zip")
        self.assertEqual(result.body, "p.zip opened\ncreating directory: dir/\n"
                         "error -102 with zipfile in unzOpenCurrentFilePassword\n")
        self.assertTrue(os.path.isdir(os.path.join(self.work, "dir")))
        self.assertFalse(self.exists("g.txt"))
        self.assertEqual(result.returncode, 1)

    def test_existing_directory_as_output_name(self):
        self.zip("d.zip", [("taken", b"x"), ("next.txt", b"n")])
        self.mkdir("work", "taken")
        result = self.extract("d.zip")
        self.assertEqual(result.body, "d.zip opened\nerror opening taken\n extracting: next.txt\n")
        self.assertEqual(self.read("next.txt"), b"n")
        self.assertEqual(result.returncode, 1)

    def test_entries_that_would_leave_the_directory_are_refused(self):
        inside = self.mkdir("work", "inside")
        names = ["../x1", "a/../../x2", "/abs/x3", "C:\\x4", "..\\x5", "ok/../../x6"]
        make_zip(os.path.join(inside, "slip.zip"), [(n, b"evil") for n in names] + [("good.txt", b"good")])
        result = run(program("carton-extract"), ["slip.zip"], cwd=inside)
        for name in names:
            self.assertIn("skipping entry %s:" % name, result.out)
        self.assertEqual(sorted(os.listdir(inside)), ["good.txt", "slip.zip"])
        self.assertEqual(sorted(os.listdir(self.work)), ["inside"])
        self.assertEqual(result.returncode, 1)

    def test_names_of_256_bytes_or_more_are_refused(self):
        long_name = "n" * 300
        self.zip("long.zip", [(long_name, b"x"), ("short.txt", b"s")])
        result = self.extract("long.zip")
        self.assertIn("skipping entry " + "n" * 255 + "...: its name is 256 bytes or longer\n", result.body)
        self.assertEqual(self.read("short.txt"), b"s")
        self.assertEqual(result.returncode, 1)
        listing = self.extract("-l", "long.zip").body
        self.assertIn("   " + "n" * 256 + "\n", listing)
        self.assertNotIn("n" * 257, listing)


class OverwriteQuestion(ExtractorCase):
    QUESTION = "The file %s exists. Overwrite ? [y]es, [n]o, [A]ll: "

    def prepare(self, names):
        self.zip("o.zip", [(name, b"new " + name.encode()) for name in names])
        for name in names:
            with open(os.path.join(self.work, name), "wb") as old:
                old.write(b"old")

    def test_answers(self):
        for answer, replaced in (("y", True), ("Y", True), ("n", False), ("N", False), ("a", True), ("A", True),
                                 ("x\ny", True)):
            with self.subTest(answer=answer):
                self.prepare(["f.txt"])
                result = self.extract("o.zip", stdin=(answer + "\n").encode())
                self.assertEqual(result.returncode, 0, result.out)
                self.assertEqual(self.read("f.txt"), b"new f.txt" if replaced else b"old")
                self.assertEqual(result.body.count(self.QUESTION % "f.txt"), 1 + answer.count("\n"))

    def test_yes_answers_the_first_question_and_feeds_the_next(self):
        self.prepare(["a.txt", "b.txt"])
        result = self.extract("o.zip", stdin=b"yes\nn\n")
        self.assertEqual(self.read("a.txt"), b"new a.txt")
        self.assertEqual(self.read("b.txt"), b"old")
        # e and s are read by the second question, which repeats until n arrives.
        self.assertEqual(result.body.count(self.QUESTION % "b.txt"), 3)
        self.assertEqual(result.returncode, 0)

    def test_all_holds_for_the_rest_of_the_request(self):
        self.prepare(["a.txt", "b.txt", "c.txt"])
        result = self.extract("o.zip", stdin=b"A\n")
        self.assertEqual(result.body.count("Overwrite ?"), 1)
        for name in ("a.txt", "b.txt", "c.txt"):
            self.assertEqual(self.read(name), b"new " + name.encode())

    def test_no_answer_ends_the_process_with_status_1(self):
        self.prepare(["a.txt", "b.txt"])
        result = self.extract("o.zip", stdin=b"")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.body.endswith(self.QUESTION % "a.txt"), result.body)
        self.assertEqual(self.read("a.txt"), b"old")

    def test_overwrite_flag_asks_nothing(self):
        self.prepare(["a.txt"])
        result = self.extract("-o", "o.zip", stdin=b"")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.read("a.txt"), b"new a.txt")


class Listing(ExtractorCase):
    HEADER = ("  Length  Method     Size Ratio   Date    Time   CRC-32     Name\n"
              "  ------  ------     ---- -----   ----    ----   ------     ----\n")

    def test_table(self):
        path = self.zip("l.zip", [
            ("empty.txt", b"", zipfile.ZIP_STORED),
            ("stored.txt", b"0123456789", zipfile.ZIP_STORED),
            ("grown.bin", b"q"),
            ("normal.txt", b"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
            ("max.txt", b"m" * 100),
            ("fast.txt", b"f" * 100),
            ("faster.txt", b"f" * 100),
            ("secret.bin", b"s", zipfile.ZIP_STORED),
            ("huge.bin", b"h", zipfile.ZIP_STORED),
            ("y2k.txt", b"2000", zipfile.ZIP_STORED),
            ("bz.bin", b"bz", zipfile.ZIP_STORED),
            ("odd.bin", b"od", zipfile.ZIP_STORED),
            ("dir/", b""),
        ])
        patch_entry(path, "max.txt", central_only=True, flag=2)
        patch_entry(path, "fast.txt", central_only=True, flag=4)
        patch_entry(path, "faster.txt", central_only=True, flag=6)
        patch_entry(path, "secret.bin", central_only=True, flag=1)
        patch_entry(path, "huge.bin", central_only=True, usize=123456789)
        patch_entry(path, "y2k.txt", central_only=True, date=(20 << 9) | (1 << 5) | 2, time=(23 << 11) | (59 << 5))
        patch_entry(path, "bz.bin", central_only=True, method=12)
        patch_entry(path, "odd.bin", central_only=True, method=99)
        infos = {info.filename: info for info in zipfile.ZipFile(path).infolist()}
        result = self.extract("-l", "l.zip")
        self.assertEqual(result.returncode, 0)
        lines = result.body.split("\n")
        self.assertEqual(lines[0], "l.zip opened")
        self.assertEqual("\n".join(lines[1:3]) + "\n", self.HEADER)
        rows = {line[60:]: line for line in lines[3:] if line}
        self.assertEqual(rows["stored.txt"],
                         "      10  Stored       10 100%  06-15-21  13:45  " + "%08x" % infos["stored.txt"].CRC
                         + "   stored.txt")
        self.assertEqual(rows["empty.txt"][:31], "       0  Stored        0   0% ")
        self.assertEqual(rows["grown.bin"][10:16], "Defl:N")
        self.assertGreater(int(rows["grown.bin"][26:29]), 100)
        self.assertEqual(rows["normal.txt"][10:17], "Defl:N ")
        self.assertEqual(rows["max.txt"][10:16], "Defl:X")
        self.assertEqual(rows["fast.txt"][10:16], "Defl:F")
        self.assertEqual(rows["faster.txt"][10:16], "Defl:F")
        self.assertEqual(rows["secret.bin"][10:17], "Stored*")
        self.assertEqual(rows["bz.bin"][10:17], "BZip2  ")
        self.assertEqual(rows["odd.bin"][10:17], "Unkn.  ")
        self.assertEqual(rows["y2k.txt"][32:47], "01-02-00  23:59")
        self.assertEqual(rows["dir/"][10:16], "Stored")
        huge = [line for line in lines if line.endswith("huge.bin")][0]
        self.assertTrue(huge.startswith("123456789  Stored        1   0%  "), huge)
        self.assertEqual(len(huge), 61 + len("huge.bin"))

    def test_archive_without_entries(self):
        # With a stub in front, as a self-extracting archive would carry (the bare 22-byte
        # archive is a case of its own among the broken archives).
        path = self.zip("none.zip", [])
        with open(path, "rb") as empty:
            data = empty.read()
        with open(path, "wb") as stubbed:
            stubbed.write(b"stub" + data)
        self.assertEqual(self.extract("-l", "none.zip").body, "none.zip opened\n" + self.HEADER)


def cut(path, count):
    """The archive with its last bytes cut off, as a broken download leaves it."""
    with open(path, "rb") as archive:
        data = archive.read()
    with open(path, "wb") as archive:
        archive.write(data[:-count])


def duplicate_central_entry(path, name, new_name):
    """A second central directory entry, named new_name, over the data of the entry name: the
    classic zip bomb, many directory entries sharing one stretch of data."""
    with open(path, "rb") as archive:
        data = bytearray(archive.read())
    end = data.rindex(b"PK\x05\x06")
    count, size, start = struct.unpack_from("<HII", data, end + 10)
    at = start
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        record = bytes(data[at:at + 46 + name_len + extra_len + comment_len])
        if data[at + 46:at + 46 + name_len].decode() == name:
            copy = record[:46] + new_name.encode() + record[46 + name_len:]
            break
        at += len(record)
    central = data[start:start + size] + copy
    tail = bytearray(data[end:end + 22])
    struct.pack_into("<HHII", tail, 8, count + 1, count + 1, len(central), start)
    with open(path, "wb") as archive:
        archive.write(bytes(data[:start]) + central + bytes(tail))


class BrokenArchives(ExtractorCase):
    """Archives that a careless tool, a broken download or an attacker makes: each is an error
    with a message and status 1 (or, for the sound but unusual ones, handled as sound)."""

    def test_damaged_directories_are_errors(self):
        def cut_end_record(path):
            cut(path, 5)

        def cut_inside_the_end_record(path):
            cut(path, 18)

        def more_entries_than_the_directory_holds(path):
            with open(path, "rb") as archive:
                data = bytearray(archive.read())
            end = data.rindex(b"PK\x05\x06")
            struct.pack_into("<HH", data, end + 8, 40, 40)
            with open(path, "wb") as archive:
                archive.write(data)

        def end_record(count=None, size_delta=0):
            def damage(path):
                with open(path, "rb") as archive:
                    data = bytearray(archive.read())
                end = data.rindex(b"PK\x05\x06")
                entries, size = struct.unpack_from("<HI", data, end + 10)
                if count is not None:
                    struct.pack_into("<HH", data, end + 8, count, count)
                struct.pack_into("<I", data, end + 12, size + size_delta)
                struct.pack_into("<I", data, end + 16, struct.unpack_from("<I", data, end + 16)[0] - size_delta)
                with open(path, "wb") as archive:
                    archive.write(data)
            return damage

        cases = [("end record cut off", cut_end_record, "is damaged: the end of its central directory is cut off"),
                 ("only the signature left", cut_inside_the_end_record, "is damaged"),
                 ("more entries counted than held", more_entries_than_the_directory_holds, "is damaged"),
                 ("fewer entries counted than held", end_record(count=1), "end record counts 1 entries"),
                 ("no entry counted", end_record(count=0), "counts no entries"),
                 ("directory size too large", end_record(size_delta=10), "")]
        requests = [("-l", "b.zip"), ("b.zip",), ("b.zip", "x.txt")]
        for label, damage, message in cases:
            # One named entry is found by its name: a count that only undercounts says nothing there.
            named_ok = label in ("fewer entries counted than held",)
            for request in requests if not named_ok else requests[:2]:
                with self.subTest(label, request=request):
                    damage(self.zip("b.zip", [("x.txt", b"x" * 100), ("y.txt", b"y")]))
                    result = self.extract(*request)
                    self.assertEqual(result.returncode, 1, result.out)
                    self.assertIn(message, result.body)
                    if message:  # (the library itself may find the damage once it is open)
                        self.assertNotIn("opened", result.body)
                    self.assertEqual(os.listdir(self.work), ["b.zip"])

    def test_empty_archive_of_22_bytes(self):
        path = self.zip("none.zip", [])
        self.assertEqual(os.path.getsize(path), 22)
        listed = self.extract("-l", "none.zip")
        self.assertEqual((listed.returncode, listed.body), (0, "none.zip opened\n" + Listing.HEADER))
        extracted = self.extract("none.zip")
        self.assertEqual((extracted.returncode, extracted.body), (0, "none.zip opened\n"))
        named = self.extract("none.zip", "x.txt")
        self.assertEqual((named.returncode, named.body), (2, "none.zip opened\nfile x.txt not found in the zipfile\n"))
        self.assertEqual(os.listdir(self.work), ["none.zip"])

    def test_directory_whose_parents_are_not_listed(self):
        self.zip("d.zip", [("a/b/c/", b""), ("z.txt", b"z")])
        result = self.extract("d.zip")
        self.assertEqual(result.returncode, 0, result.out)
        self.assertTrue(os.path.isdir(os.path.join(self.work, "a", "b", "c")))
        self.assertEqual(self.read("z.txt"), b"z")

    def test_invalid_date_leaves_the_file_time_alone(self):
        path = self.zip("t.zip", [("month0.txt", b"m"), ("hour31.txt", b"h")])
        patch_entry(path, "month0.txt", date=(41 << 9) | (0 << 5) | 15)
        patch_entry(path, "hour31.txt", time=(31 << 11))
        before = time.time()
        result = self.extract("t.zip")
        self.assertEqual(result.returncode, 0, result.out)
        for name in ("month0.txt", "hour31.txt"):
            self.assertGreaterEqual(os.path.getmtime(os.path.join(self.work, name)), before - 5, name)

    def test_encrypted_entries_are_refused_by_name(self):
        path = self.zip("e.zip", [("plain.txt", b"p"), ("stored.bin", b"CIPHERTEXT", zipfile.ZIP_STORED),
                                  ("deflated.bin", b"d" * 100)])
        patch_entry(path, "stored.bin", flag=1)
        patch_entry(path, "deflated.bin", flag=1)
        result = self.extract("e.zip")
        self.assertEqual(result.returncode, 1, result.out)
        for name in ("stored.bin", "deflated.bin"):
            self.assertIn("skipping entry %s: it is encrypted" % name, result.body)
            self.assertFalse(self.exists(name))
        self.assertEqual(self.read("plain.txt"), b"p")
        named = self.extract("-o", "e.zip", "stored.bin")
        self.assertEqual(named.returncode, 1)
        self.assertFalse(self.exists("stored.bin"))

    def test_overlapping_entries_are_refused(self):
        path = self.zip("bomb.zip", [("a.txt", b"a" * 100000)])
        duplicate_central_entry(path, "a.txt", "b.txt")
        self.assertEqual(len(zipfile.ZipFile(path).namelist()), 2)
        result = self.extract("bomb.zip")
        self.assertEqual(result.returncode, 1, result.out)
        self.assertIn("the data of b.txt overlaps another entry's", result.body)
        self.assertFalse(self.exists("b.txt"))
