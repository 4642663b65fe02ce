"""Spanned sets on removable disks.

Each "disk" is a folder with a .windows-label file; setdisk.exe makes a
folder the removable drive S: through Wine's mount manager, which is how a
test changes disks while the stub runs.  The stub is started from S:, so
that is the drive it asks for disks in.
"""

import filecmp
import glob
import os
import shutil
import struct
import subprocess
import zipfile
import zlib

import harness

DRIVE = 'S'
STUB = DRIVE + ':\\SETUP.exe'
UNZIP, CLOSE, FOLDER = 1, 2, 106

BAD_LABEL = ('The disk in the drive appears to be\nmissing or has an incorrect label.\n'
             'Insert disk number %d.')
READ_ERROR = 'Error reading %s.  Possible cause: bad disk or file transfer error. <%d>'


def insert_text(disk):
    return 'Please insert disk %d in drive %s:.' % (disk, DRIVE)


def payload():
    """Three files whose data runs over the disk boundaries."""
    text = b''.join(b'%06d spanned over removable disks\r\n' % i for i in range(1500))
    noise = bytes((i * 7919 + (i >> 5)) % 251 for i in range(40000))
    return [('first.bin', noise), ('second.txt', text), ('third.bin', noise[::-1])]


class SpannedSetTests(harness.WineTestCase):

    def setUp(self):
        super().setUp()
        self.base = self.work

    def fresh(self, name):
        """A folder of its own for each case of a table."""
        self.base = self.path(name)
        os.makedirs(self.base)

    def at(self, *parts):
        return os.path.join(self.base, *parts)

    # ---- disks -----------------------------------------------------------

    def insert(self, folder):
        setdisk = os.path.join(harness.env_path('EXTRACTOR_TOOLS'), 'setdisk.exe')
        subprocess.run(['wine', setdisk, DRIVE, os.path.abspath(folder)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=harness.scaled(120))

    @staticmethod
    def label(folder, text):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, '.windows-label')
        if text is None:
            if os.path.exists(path):
                os.remove(path)
            return
        with open(path, 'w') as f:
            f.write(text + '\n')

    def copy_disk(self, disk, name, label):
        """Another folder with disk `disk`'s files under another label."""
        folder = self.at(name)
        shutil.copytree(self.disk(disk), folder)
        self.label(folder, label)
        return folder

    def disk(self, number):
        return self.at('span', 'disk%d' % number)

    def make_set(self, naming='exe'):
        source = self.at('source')
        os.makedirs(source)
        names = []
        for name, content in payload():
            with open(os.path.join(source, name), 'wb') as f:
                f.write(content)
            names.append(name)
        archive = self.at('set.zip')
        subprocess.run(['zip', '-q', archive] + names, cwd=source, check=True)
        printed = harness.build_image(archive, self.at('SETUP.exe'), span=3,
                                      span_dir=self.at('span'), span_naming=naming,
                                      no_text_block=True)
        for number in (1, 2, 3):
            self.label(self.disk(number), 'PKBACK# %03d' % number)
        return source, printed

    # ---- driving the stub ----------------------------------------------------

    def start_from_drive(self):
        self.driver.pid = self.driver.call('start', STUB, STUB)['pid']

    def wait_main(self):
        self.main = self.driver.wait_dialog()
        return self.main

    def press_unzip(self, out='out'):
        self.out = self.at(out)
        self.driver.set_text(self.main, FOLDER, harness.windows_path(self.out))
        self.driver.press(self.main, UNZIP)

    def next_box(self, owner=True):
        box = self.driver.wait_box(exclude=[self.main] if owner else [])
        self.assertEqual(box['owner'], self.main['hwnd'] if owner else 0)
        self.assertEqual(box['caption'], 'Vorpax Self-Extractor')
        return box

    def assert_insert_prompt(self, box, disk):
        self.assertEqual(box['text'], insert_text(disk))
        self.assertEqual([b['name'] for b in box['buttons']], ['IDOK', 'IDCANCEL'])
        self.assertEqual(box['icon'], 'none')

    def assert_label_prompt(self, box, disk):
        self.assertEqual(box['text'], BAD_LABEL % disk)
        self.assertEqual([b['name'] for b in box['buttons']], ['IDABORT', 'IDRETRY', 'IDIGNORE'])
        self.assertEqual(box['icon'], 'question')

    def answer(self, box, button):
        self.driver.answer(box, button)
        self.driver.wait_gone(box)

    def insert_and_answer(self, box, folder, button='IDOK'):
        self.insert(folder)
        self.answer(box, button)

    def finish(self, source):
        box = self.next_box()
        self.assertEqual(box['text'], '3 file(s) unzipped successfully')
        self.answer(box, 'IDOK')
        for name, _ in payload():
            self.assertTrue(filecmp.cmp(os.path.join(source, name), os.path.join(self.out, name),
                                        shallow=False), name)
        self.driver.press(self.main, CLOSE)
        self.assertEqual(self.driver.exit_code(), 0)

    def assert_aborted(self):
        """The run ends without a further box and the dialog closes."""
        self.driver.wait_gone(self.main)
        self.assertEqual(self.driver.exit_code(), 0)

    # ---- tests ---------------------------------------------------------------

    def test_three_disks_of_each_naming_extract_byte_identical(self):
        for naming in ('exe', 'zip'):
            with self.subTest(naming):
                self.fresh(naming)
                source, printed = self.make_set(naming)
                self.assertEqual(printed['SpanDisks'], '3')
                self.insert(self.disk(1))
                self.start_from_drive()
                # Disk 1 is in the drive: neither start-up nor the run asks
                # for it; the first question is for disk 2.
                self.wait_main()
                self.press_unzip()
                for number in (2, 3):
                    box = self.next_box()
                    self.assert_insert_prompt(box, number)
                    self.insert_and_answer(box, self.disk(number))
                self.finish(source)

    def test_info_zip_split_archive_is_a_set_of_zip_files(self):
        # The pieces of a split archive written by Info-ZIP zip, in order,
        # are the disks of a set of .ZIP files; disk 1 also holds the stub.
        source = self.at('source')
        os.makedirs(source)
        files = [('a.bin', os.urandom(90000)),
                 ('b.txt', b''.join(b'line %05d of a split archive\r\n' % i for i in range(3000))),
                 ('c.bin', os.urandom(70000))]
        for name, content in files:
            with open(os.path.join(source, name), 'wb') as f:
                f.write(content)
        split = self.at('split.zip')
        subprocess.run(['zip', '-q', '-s', '64k', split] + [name for name, _ in files],
                       cwd=source, check=True)
        pieces = sorted(glob.glob(self.at('split.z[0-9][0-9]'))) + [split]
        self.assertGreaterEqual(len(pieces), 3)
        joined = self.at('joined.zip')
        subprocess.run(['zip', '-q', '-s', '0', split, '--out', joined], check=True)
        harness.build_image(joined, self.at('SETUP.exe'), span=len(pieces),
                            span_dir=self.at('span'), span_naming='zip', no_text_block=True)
        for number, piece in enumerate(pieces, 1):
            shutil.copyfile(piece, os.path.join(self.disk(number), 'SETUP.ZIP'))
            self.label(self.disk(number), 'PKBACK# %03d' % number)

        self.insert(self.disk(1))
        self.start_from_drive()
        self.wait_main()
        self.press_unzip()
        for number in range(2, len(pieces) + 1):
            box = self.next_box()
            self.assert_insert_prompt(box, number)
            self.insert_and_answer(box, self.disk(number))
        box = self.next_box()
        self.assertEqual(box['text'], '3 file(s) unzipped successfully')
        self.answer(box, 'IDOK')
        for name, _ in files:
            self.assertTrue(filecmp.cmp(os.path.join(source, name), os.path.join(self.out, name),
                                        shallow=False), name)
        self.driver.press(self.main, CLOSE)
        self.assertEqual(self.driver.exit_code(), 0)

    def test_disks_ending_inside_the_central_directory_and_at_the_end_record(self):
        # Central headers with comments as long as the files' data put disk
        # boundaries between central headers, and an archive comment puts
        # one right at the end record.  The stub reads up to the first
        # central header: it asks for the disks up to the one where the
        # directory starts, and never for the later ones.
        cases = [
            # naming, disks, archive comment, where a disk ends
            ('exe', 3, b'', 'inside the directory'),
            ('zip', 4, b'archive comment ' * 4000, 'at the end record'),
        ]
        for naming, disks, comment, boundary in cases:
            with self.subTest(boundary):
                self.fresh(naming)
                source = self.at('source')
                os.makedirs(source)
                archive = self.at('set.zip')
                with zipfile.ZipFile(archive, 'w') as z:
                    for name, content in payload():
                        with open(os.path.join(source, name), 'wb') as f:
                            f.write(content)
                        info = zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10))
                        info.comment = (b'%s comment ' % name.encode()) * (len(content) // 20)
                        z.writestr(info, content)
                    z.comment = comment
                printed = harness.build_image(archive, self.at('SETUP.exe'), span=disks,
                                              span_dir=self.at('span'), span_naming=naming,
                                              no_text_block=True)
                # Offsets in the spanned archive: the spanning signature in front.
                with open(archive, 'rb') as f:
                    data = f.read()
                end = data.rfind(b'PK\x05\x06')
                directory = struct.unpack('<I', data[end + 16:end + 20])[0] + 4
                end += 4
                starts = [int(printed['Disk%dPartOffset' % k]) for k in range(1, disks + 1)]
                if boundary == 'at the end record':
                    self.assertEqual(starts[-1], end)
                else:
                    self.assertTrue(any(directory < start < end for start in starts), starts)
                directory_disk = max(k for k in range(1, disks + 1) if starts[k - 1] <= directory)
                self.assertLess(directory_disk, disks)
                for number in range(1, disks + 1):
                    self.label(self.disk(number), 'PKBACK# %03d' % number)

                self.insert(self.disk(1))
                self.start_from_drive()
                self.wait_main()
                self.press_unzip()
                for number in range(2, directory_disk + 1):
                    box = self.next_box()
                    self.assert_insert_prompt(box, number)
                    self.insert_and_answer(box, self.disk(number))
                self.finish(source)

    def test_wrong_disk_asks_again(self):
        source, _ = self.make_set()
        self.insert(self.disk(1))
        self.start_from_drive()
        self.wait_main()
        self.press_unzip()
        box = self.next_box()
        self.assert_insert_prompt(box, 2)
        self.answer(box, 'IDOK')                     # disk 1 still in the drive
        box = self.next_box()
        self.assert_insert_prompt(box, 2)
        self.insert_and_answer(box, self.disk(3))    # the wrong one
        box = self.next_box()
        self.assert_insert_prompt(box, 2)
        self.insert_and_answer(box, self.disk(2))
        box = self.next_box()
        self.assert_insert_prompt(box, 3)
        self.insert_and_answer(box, self.disk(3))
        self.finish(source)

    def test_unusable_label_asks_until_ignore_accepts_the_disk(self):
        source, _ = self.make_set()
        unlabelled = self.copy_disk(2, 'unlabelled2', None)
        lower_case = self.copy_disk(2, 'lowercase2', 'pkback# 002')
        no_separator = self.copy_disk(2, 'noseparator2', 'PKBACK#002')
        self.insert(self.disk(1))
        self.start_from_drive()
        self.wait_main()
        self.press_unzip()
        box = self.next_box()
        self.assert_insert_prompt(box, 2)
        self.insert_and_answer(box, unlabelled)
        for folder in (lower_case, no_separator, None):
            box = self.next_box()
            self.assert_label_prompt(box, 2)
            if folder:
                self.insert_and_answer(box, folder, 'IDRETRY')
        # Ignore takes the disk in the drive as disk 2 whatever its label.
        self.answer(box, 'IDIGNORE')
        box = self.next_box()
        self.assert_label_prompt(box, 3)             # the same unusable label
        self.insert_and_answer(box, self.disk(3), 'IDRETRY')
        self.finish(source)

    def test_cancel_and_abort_end_the_run(self):
        for button in ('IDCANCEL', 'IDABORT'):
            with self.subTest(button):
                self.fresh(button)
                self.make_set()
                self.insert(self.disk(1))
                self.start_from_drive()
                self.wait_main()
                self.press_unzip()
                box = self.next_box()
                if button == 'IDABORT':
                    self.insert_and_answer(box, self.copy_disk(2, 'unlabelled2', None))
                    box = self.next_box()
                    self.assert_label_prompt(box, 2)
                self.driver.answer(box, button)
                self.assert_aborted()

    def test_start_up_asks_for_disk_one(self):
        cases = [
            # label of the disk the stub starts from, prompt, answer, goes on
            ('PKBACK# 002', 'insert', 'IDCANCEL', False),
            (None, 'label', 'IDABORT', False),
            ('PKBACK# 002', 'insert', 'IDOK', True),
            (None, 'label', 'IDIGNORE', True),
        ]
        for label, prompt, button, goes_on in cases:
            with self.subTest(label=label, button=button):
                self.fresh(button)
                self.make_set()
                start = self.copy_disk(1, 'start', label)
                self.insert(start)
                self.start_from_drive()
                # No main dialog yet: the question has no owner.
                self.main = {'hwnd': 0}
                box = self.next_box(owner=False)
                if prompt == 'insert':
                    self.assert_insert_prompt(box, 1)
                    self.insert(self.disk(1))
                else:
                    self.assert_label_prompt(box, 1)
                self.driver.answer(box, button)
                if goes_on:
                    self.wait_main()
                    self.driver.press(self.main, CLOSE)
                # Otherwise the program ends with no main dialog.
                self.assertEqual(self.driver.exit_code(), 0)

    def test_read_errors_name_the_stubs_own_path(self):
        _, printed = self.make_set()
        disk1_part = int(printed['Disk1PartSize'])
        parts = []
        for number in (1, 2, 3):
            with open(os.path.join(self.disk(number), 'SETUP.exe'), 'rb') as f:
                parts.append(f.read())
        parts[0] = parts[0][int(printed['ArchiveOffset']):]
        self.assertEqual(len(parts[0]), disk1_part)
        spanned = b''.join(parts)
        self.assertEqual(spanned[:4], b'PK\x07\x08')
        # The first local header that begins on disk 2: disk 2 is cut short
        # there, at a record's signature or inside its local header, and
        # disk 3 cannot make up for it.
        header = 4
        while header <= disk1_part:
            self.assertEqual(spanned[header:header + 4], b'PK\x03\x04')
            _, _, _, _, _, _, size, _, name_length, extra_length = struct.unpack(
                '<HHHHHIIIHH', spanned[header + 4:header + 30])
            header += 30 + name_length + extra_length + size
        self.assertEqual(spanned[header:header + 4], b'PK\x03\x04')
        cases = [
            # disk 2 ends at, disk 3 holds, read-error code
            (header, b'', 8),
            (header + 10, spanned[header + 10:header + 20], 3),
        ]
        for cut, third, code in cases:
            with self.subTest(code=code):
                second_folder = self.copy_disk(2, 'short2-%d' % code, 'PKBACK# 002')
                with open(os.path.join(second_folder, 'SETUP.exe'), 'wb') as f:
                    f.write(spanned[disk1_part:cut])
                third_folder = self.copy_disk(3, 'short3-%d' % code, 'PKBACK# 003')
                with open(os.path.join(third_folder, 'SETUP.exe'), 'wb') as f:
                    f.write(third)
                self.insert(self.disk(1))
                self.start_from_drive()
                self.wait_main()
                self.press_unzip('out-%d' % code)
                for number, folder in ((2, second_folder), (3, third_folder)):
                    box = self.next_box()
                    self.assert_insert_prompt(box, number)
                    self.insert_and_answer(box, folder)
                box = self.next_box()
                self.assertEqual(box['text'], READ_ERROR % (STUB, code))
                self.assertEqual(box['icon'], 'hand')
                self.driver.answer(box, 'IDOK')
                self.assert_aborted()
                self.assertTrue(filecmp.cmp(os.path.join(self.at('source'), 'first.bin'),
                                            os.path.join(self.out, 'first.bin'), shallow=False))

    def test_entry_passed_over_while_its_data_runs_on_to_the_next_disk(self):
        # A set of .ZIP files written here: the excluded entry's data runs
        # from disk 1 onto disk 2.  The walk's seek goes past the end of
        # disk 1's file, the next signature read comes up short and asks
        # for disk 2, and the rest of the data is read four bytes at a time
        # (400 bytes: whole words) until the next record.
        def local(name, data):
            return (b'PK\x03\x04' + struct.pack('<HHHHHIIIHH', 20, 0, 0, 0x3A2B, 0x30C5,
                                                zlib.crc32(data) & 0xFFFFFFFF, len(data), len(data),
                                                len(name), 0) + name + data)
        skipped = b'.' * 1000
        kept = b'kept after the disk change\r\n' * 10
        whole = (b'PK\x07\x08' + local(b'../skipped.txt', skipped) + local(b'kept.txt', kept) +
                 b'PK\x01\x02')
        cut = 4 + 30 + len(b'../skipped.txt') + 600
        # The builder makes the stub and the disks; the set's files are
        # then replaced by the pieces above.
        archive = self.at('whole.zip')
        with zipfile.ZipFile(archive, 'w') as z:
            z.writestr('kept.txt', kept)
        harness.build_image(archive, self.at('SETUP.exe'), span=2, span_dir=self.at('span'),
                            span_naming='zip', no_text_block=True)
        for number, piece in ((1, whole[:cut]), (2, whole[cut:])):
            with open(os.path.join(self.disk(number), 'SETUP.ZIP'), 'wb') as f:
                f.write(piece)
            self.label(self.disk(number), 'PKBACK# %03d' % number)
        self.insert(self.disk(1))
        self.start_from_drive()
        self.wait_main()
        self.press_unzip()
        box = self.next_box()
        self.assert_insert_prompt(box, 2)
        self.insert_and_answer(box, self.disk(2))
        box = self.next_box()
        self.assertEqual(box['text'], '1 file(s) unzipped successfully')
        self.answer(box, 'IDOK')
        self.assertEqual(sorted(os.listdir(self.out)), ['kept.txt'])
        with open(os.path.join(self.out, 'kept.txt'), 'rb') as f:
            self.assertEqual(f.read(), kept)
        self.driver.press(self.main, CLOSE)
        self.assertEqual(self.driver.exit_code(), 0)


if __name__ == '__main__':
    harness.main()
