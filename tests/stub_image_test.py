"""The built stub as a file: a PE32 GUI program for i386 that imports only
the system's own DLLs, with exactly one copy of the settings marker (the
record) and no whole ZIP signature anywhere, so that the image builder and
the stub itself can never mistake a byte of the stub for the record or an
archive header."""

import os
import struct
import subprocess
import sys
import unittest

STUB = os.environ['EXTRACTOR_STUB']
OBJDUMP = os.environ.get('EXTRACTOR_OBJDUMP', 'i686-w64-mingw32-objdump')
SYSTEM_DLLS = {'KERNEL32.DLL', 'USER32.DLL', 'GDI32.DLL', 'ADVAPI32.DLL'}


class StubImage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with open(STUB, 'rb') as stub:
            cls.data = stub.read()
        print('\nstub size: %d bytes' % len(cls.data))

    def test_pe32_gui_program_for_i386(self):
        lfanew = struct.unpack_from('<I', self.data, 60)[0]
        self.assertEqual(self.data[lfanew:lfanew + 4], b'PE\0\0')
        machine = struct.unpack_from('<H', self.data, lfanew + 4)[0]
        magic, = struct.unpack_from('<H', self.data, lfanew + 24)
        subsystem, = struct.unpack_from('<H', self.data, lfanew + 24 + 68)
        self.assertEqual((machine, magic, subsystem), (0x14C, 0x10B, 2))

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
