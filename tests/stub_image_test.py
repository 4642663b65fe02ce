"""The built stub as a file: a PE32 GUI program for i386 that imports only
the system's own DLLs, with exactly one copy of the settings marker (the
record) and no whole ZIP signature anywhere, so that the image builder and
the stub itself can never mistake a byte of the stub for the record or an
archive header.  It is at most 32 KiB and keeps its base relocations, so
that the system may load it at any address."""

import os
import struct
import subprocess
import sys
import unittest

STUB = os.environ['EXTRACTOR_STUB']
OBJDUMP = os.environ.get('EXTRACTOR_OBJDUMP', 'i686-w64-mingw32-objdump')
SYSTEM_DLLS = {'KERNEL32.DLL', 'USER32.DLL', 'GDI32.DLL', 'ADVAPI32.DLL'}
SIZE_LIMIT = 32768
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
BASE_RELOCATION_DIRECTORY = 5


class StubImage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with open(STUB, 'rb') as stub:
            cls.data = stub.read()
        cls.nt = struct.unpack_from('<I', cls.data, 60)[0]
        print('\nstub size: %d bytes' % len(cls.data))
        for name, virtual_size, raw_size in cls.sections():
            print('  %-8s %6d bytes, %6d in the file' % (name, virtual_size, raw_size))

    @classmethod
    def sections(cls):
        count, = struct.unpack_from('<H', cls.data, cls.nt + 6)
        optional_size, = struct.unpack_from('<H', cls.data, cls.nt + 20)
        table = cls.nt + 24 + optional_size
        for i in range(count):
            name, virtual_size, _, raw_size = struct.unpack_from('<8sIII', cls.data, table + 40 * i)
            yield name.rstrip(b'\0').decode('latin-1'), virtual_size, raw_size

    def test_pe32_gui_program_for_i386(self):
        lfanew = struct.unpack_from('<I', self.data, 60)[0]
        self.assertEqual(self.data[lfanew:lfanew + 4], b'PE\0\0')
        machine = struct.unpack_from('<H', self.data, lfanew + 4)[0]
        magic, = struct.unpack_from('<H', self.data, lfanew + 24)
        subsystem, = struct.unpack_from('<H', self.data, lfanew + 24 + 68)
        self.assertEqual((machine, magic, subsystem), (0x14C, 0x10B, 2))

    def test_at_most_32_kib(self):
        self.assertLessEqual(len(self.data), SIZE_LIMIT)

    def test_keeps_its_relocations(self):
        characteristics, = struct.unpack_from('<H', self.data, self.nt + 22)
        dll_characteristics, = struct.unpack_from('<H', self.data, self.nt + 24 + 70)
        directory = self.nt + 24 + 96 + 8 * BASE_RELOCATION_DIRECTORY
        address, size = struct.unpack_from('<II', self.data, directory)
        self.assertFalse(characteristics & IMAGE_FILE_RELOCS_STRIPPED)
        self.assertTrue(dll_characteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE)
        self.assertNotEqual((address, size), (0, 0))
        relocations = [(virtual_size, raw_size) for name, virtual_size, raw_size in self.sections()
                       if name == '.reloc']
        self.assertEqual(len(relocations), 1)
        self.assertGreaterEqual(relocations[0][1], size)

    def test_imports_only_system_dlls(self):
        dump = subprocess.run([OBJDUMP, '-p', STUB], stdout=subprocess.PIPE, check=True,
                              universal_newlines=True).stdout
        dlls = {line.split(':', 1)[1].strip().upper() for line in dump.splitlines()
                if 'DLL Name:' in line}
        self.assertTrue(dlls)
        self.assertLessEqual(dlls, SYSTEM_DLLS)

    def test_one_marker_and_no_signature(self):
        self.assertEqual(self.data.count(b'XKT\x01sfx\x02'), 1)
        for signature in [b'PK\x03\x04', b'PK\x01\x02', b'PK\x05\x06', b'PK\x07\x08', b'PK00']:
            self.assertNotIn(signature, self.data, signature)


if __name__ == '__main__':
    unittest.main(verbosity=2)
