"""The Windows launcher as users receive it: a 64-bit GUI executable that imports only system
DLLs and carries its manifest, version and icon."""
import struct
import unittest

from carton_test import WINDOWS, program

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "comctl32.dll",
               "ole32.dll", "oleaut32.dll",
               "ws2_32.dll", "ntdll.dll",
               # updates: HTTP and the Authenticode signer
               "winhttp.dll", "crypt32.dll"}


class PortableExecutable:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0"
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, optional + 68)
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(16)]
        table = optional + optional_size
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]
        self.section_flags = [(data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode(),
                               struct.unpack_from("<I", data, table + 40 * i + 36)[0]) for i in range(sections)]

    def offset(self, rva):
        for virtual_size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise ValueError("rva outside every section")

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode()

    def imports(self):
        names, at = [], self.offset(self.directories[1][0])
        while True:
            name_rva = struct.unpack_from("<I", self.data, at + 12)[0]
            if name_rva == 0:
                return names
            names.append(self.string(name_rva))
            at += 20

    def resources(self):
        """{type id: [resource bytes, ...]} from the three-level resource tree."""
        base = self.offset(self.directories[2][0])

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)

        def leaves(target):
            if target & 0x80000000:
                for _, child in entries(target & 0x7FFFFFFF):
                    yield from leaves(child)
            else:
                rva, size = struct.unpack_from("<II", self.data, base + target)
                yield self.data[self.offset(rva):self.offset(rva) + size]

        return {kind: list(leaves(target)) for kind, target in entries(0)}


@unittest.skipUnless(WINDOWS, "the Windows executable")
class WindowsExecutable(unittest.TestCase):
    def setUp(self):
        with open(program("carton-launcher"), "rb") as exe:
            self.pe = PortableExecutable(exe.read())

    def test_64_bit_gui_executable_and_its_console_build(self):
        self.assertEqual(self.pe.machine, 0x8664)
        self.assertEqual(self.pe.magic, 0x20B)
        self.assertEqual(self.pe.subsystem, 2)
        with open(program("carton-launcher-console"), "rb") as exe:
            console = PortableExecutable(exe.read())
        self.assertEqual((console.machine, console.subsystem), (0x8664, 3))
        self.assertLessEqual({name.lower() for name in console.imports()}, SYSTEM_DLLS)

    def test_imports_only_system_dlls(self):
        imports = {name.lower() for name in self.pe.imports()}
        self.assertTrue(imports, "no import table read")
        self.assertLessEqual(imports, SYSTEM_DLLS)

    def test_manifest_version_and_icon(self):
        resources = self.pe.resources()
        manifest = resources[24][0].decode()
        self.assertIn('level="asInvoker"', manifest)
        self.assertIn("PerMonitorV2", manifest)
        self.assertIn("Microsoft.Windows.Common-Controls", manifest)

        version = resources[16][0]
        fixed = version.index(struct.pack("<I", 0xFEEF04BD))
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", version, fixed + 8)
        self.assertEqual((file_ms, file_ls), (0x00010000, 0x00000001))
        self.assertEqual((product_ms, product_ls), (0x00010000, 0x00000001))

        group = resources[14][0]
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((kind, count), (1, 5))
        sizes = [group[6 + 14 * i] or 256 for i in range(count)]  # 0 stands for 256
        self.assertEqual(sizes, [16, 24, 32, 48, 256])
        self.assertEqual(len(resources[3]), 5)
        for image, size in zip(resources[3], sizes):
            self.assertTrue(image.startswith(b"\x89PNG"))
            self.assertEqual(struct.unpack_from(">II", image, 16), (size, size))

    def test_terminal_server_aware_and_resources_read_only(self):
        self.assertTrue(self.pe.dll_characteristics & 0x8000)
        for name, characteristics in self.pe.section_flags:
            if name == ".rsrc":
                self.assertFalse(characteristics & 0x80000000)


if __name__ == "__main__":
    unittest.main()
