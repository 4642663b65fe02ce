"""Self-extractors as the image builder makes them, run under Wine: one
made from an encrypted archive exactly as the README shows, one cut short
as a broken download is, and one whose payload is as large as a
self-extractor may be."""

import os
import shutil
import struct
import subprocess
import zlib

import harness

UNZIP, CLOSE, FOLDER = 1, 2, 106
PASSWORD_CAPTION = 'Vorpax Self-Extractor - Password'
PASSWORD_EDIT = 402
DAMAGED = ('Zip file is damaged, truncated, or has been changed since it was created.   '
           'If you downloaded this file, try downloading again.')
SUCCESS = '%d file(s) unzipped successfully'
# The builder's limit: the self-extractor seeks with signed 32-bit offsets.
IMAGE_LIMIT = 0x7FFFFFFF


def builder(*arguments):
    """Runs the builder as a user does, without --print."""
    return subprocess.run([harness.env_path('EXTRACTOR_BUILDER')] + list(arguments),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                          timeout=harness.scaled(600))


def tree(folder):
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(root, name), 'rb') as f:
                found[os.path.relpath(os.path.join(root, name), folder)] = f.read()
    return found


def sparse_zip(path, size):
    """An archive of one stored entry of `size` zero bytes, written as a
    hole: it takes almost no disk."""
    name = b'zeros.bin'
    crc, chunk, left = 0, bytes(64 << 20), size
    while left:
        n = min(left, len(chunk))
        crc = zlib.crc32(memoryview(chunk)[:n], crc)
        left -= n
    local = b'PK\x03\x04' + struct.pack('<HHHHHIIIHH', 10, 0, 0, 0, 0x21, crc, size, size, len(name), 0) + name
    central = b'PK\x01\x02' + struct.pack('<HHHHHHIIIHHHHHII', 20, 10, 0, 0, 0, 0x21, crc, size, size,
                                          len(name), 0, 0, 0, 0, 0, 0) + name
    end = b'PK\x05\x06' + struct.pack('<HHHHIIH', 0, 0, 1, 1, len(central), len(local) + size, 0)
    with open(path, 'wb') as f:
        f.write(local)
        f.seek(len(local) + size)
        f.write(central + end)


class BuiltImages(harness.WineTestCase):

    def box_alone(self, exe):
        """Starts exe; answers the text of the one box it shows before any
        dialog, and checks that it then ends."""
        self.driver.start(exe)
        box = self.driver.wait_box()
        self.driver.answer(box, 'IDOK')
        self.assertEqual(self.driver.exit_code(), 0)
        return box['text']

    def test_encrypted_archive_as_the_readme_says(self):
        source = self.path('files')
        os.makedirs(os.path.join(source, 'docs'))
        files = {'readme.txt': b'read me first\r\n' * 50, 'docs/data.bin': os.urandom(30000)}
        for name, content in files.items():
            with open(os.path.join(source, name), 'wb') as f:
                f.write(content)
        subprocess.run(['zip', '-q', '-r', '-P', 'secret', '../files.zip', '.'], cwd=source, check=True)
        # The README's command, no further options.
        result = builder('--stub', harness.env_path('EXTRACTOR_STUB'), '--zip', self.path('files.zip'),
                         '--out', self.path('setup.exe'))
        self.assertEqual((result.returncode, result.stderr), (0, ''))

        out = self.path('out')
        self.driver.start(self.path('setup.exe'))
        main = self.driver.wait_dialog()
        self.driver.set_text(main, FOLDER, harness.windows_path(out))
        self.driver.press(main, UNZIP)
        password = self.driver.wait_dialog(caption=PASSWORD_CAPTION, exclude=[main])
        self.driver.set_text(password, PASSWORD_EDIT, 'secret')
        self.driver.press(password, 1)
        box = self.driver.wait_box(exclude=[main, password])
        self.assertEqual(box['text'], SUCCESS % len(files))
        self.driver.answer(box, 'IDOK')
        self.driver.press(main, CLOSE)
        self.assertEqual(self.driver.exit_code(), 0)
        self.assertEqual(tree(out), {os.path.normpath(k): v for k, v in files.items()})

    def test_cut_download_loads_and_reports_the_damage(self):
        source = self.path('files')
        os.makedirs(source)
        with open(os.path.join(source, 'noise.bin'), 'wb') as f:
            f.write(os.urandom(300000))
        subprocess.run(['zip', '-q', '-0', '../files.zip', 'noise.bin'], cwd=source, check=True)
        exe = self.path('setup.exe')
        printed = harness.build_image(self.path('files.zip'), exe, info='cut test')
        with open(exe, 'rb') as f:
            whole = f.read()
        # The loader maps the payload section's first page (its in-memory
        # size, the text block, rounded up) and needs that much of it in the
        # file; every cut behind it loads, and the stub reports it.
        page = int(printed['PayloadSectionOffset']) + 4096
        cuts = [
            # name, bytes kept
            ('the end record lost', int(printed['EndRecordOffset']) + 2),
            ('most of the entry lost', page + 1000),
            ('all but the first page of the payload lost', page),
        ]
        for name, kept in cuts:
            with self.subTest(name):
                cut = self.path('cut.exe')
                with open(cut, 'wb') as f:
                    f.write(whole[:kept])
                self.assertEqual(self.box_alone(cut), DAMAGED)

    def test_largest_payload_starts(self):
        # Room for the stub and the text block below the limit.
        size = IMAGE_LIMIT - (1 << 20)
        archive = self.path('zeros.zip')
        sparse_zip(archive, size)
        exe = self.path('large.exe')
        printed = harness.build_image(archive, exe, info='large')
        self.addCleanup(os.remove, exe)
        self.addCleanup(os.remove, archive)
        self.assertLessEqual(os.path.getsize(exe), IMAGE_LIMIT)
        self.assertGreater(int(printed['ArchiveSize']), size)
        self.driver.start(exe)
        main = self.driver.wait_dialog(caption='Vorpax Self-Extractor - large.exe', timeout=120)
        self.driver.press(main, CLOSE)
        self.assertEqual(self.driver.exit_code(), 0)

        # One more megabyte and the builder refuses, saying why.
        sparse_zip(archive, IMAGE_LIMIT)
        result = builder('--stub', harness.env_path('EXTRACTOR_STUB'), '--zip', archive, '--out', exe)
        self.assertEqual(result.returncode, 1)
        self.assertIn('must stay below 2 GiB, since it reads itself with signed 32-bit offsets', result.stderr)
        self.assertTrue(os.path.exists(exe))   # the earlier image, untouched


if __name__ == '__main__':
    harness.main()
