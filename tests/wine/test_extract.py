"""Extraction end to end: archives written by real tools come out as
`unzip` extracts them; cut archives stop with the read error of the place
where they were cut; the run's fatal messages; clamped file times; and entry
names that try to leave the unzip folder or reach a device.

Every run presses Unzip in the main dialog and ends with one box: the
success text, or an error box after which the dialog closes.
"""

import calendar
import filecmp
import io
import os
import shutil
import struct
import subprocess
import time
import zipfile
import zlib

import harness

UNZIP, CLOSE = 1, 2
OVERWRITE, FOLDER = 102, 106
OVERWRITE_DEFAULT = 0x2

READ_ERROR = 'Error reading %s.  Possible cause: bad disk or file transfer error. <%d>'
INVALID_HEADER = 'Invalid ZIP header.  Possible cause: file transfer error.'
NAME_TOO_LONG = ('Zip contains filenames longer than are allowed by\nWindows. '
                 'Vorpax Self-Extractor cannot process this\nZip file.')
UNSUPPORTED_METHOD = 'Unsupported compression method'
BAD_CRC = 'ZIP damaged: file %s: Bad CRC %08x (should be %08x).  Possible cause: file transfer error.'
CANNOT_CREATE_FILE = "Can't create output file: %s"
CANNOT_CREATE_FOLDER = 'Could not create "%s" - unzip operation cancelled.'
INVALID_DRIVE = 'Drive %s is not a valid drive, unzip operation cancelled.'
OVERWRITE_QUESTION = 'File %s already exists.  Overwrite file?'
SUCCESS = '%d file(s) unzipped successfully'

# A fixed DOS time for made archives: 2004-05-06 07:08:10.
FIXED_TIME = (2004, 5, 6, 7, 8, 10)


def pseudo_random(n, seed):
    out, x = bytearray(), seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(x >> 16 & 0xFF)
    return bytes(out)


# Files of the peer tree: empty, exactly one output chunk and one byte more,
# text that deflates well over several windows, and bytes that do not
# deflate; an empty folder.
PEER_FILES = {
    'empty.txt': b'',
    'chunk2048.bin': pseudo_random(2048, 1),
    'chunk2049.bin': pseudo_random(2049, 2),
    'text/big.txt': b''.join(b'line %06d of a text that deflates well\r\n' % i for i in range(6000)),
    'text/deep/nested/noise.bin': pseudo_random(150000, 3),
}
PEER_FOLDERS = ['emptydir', 'text/deep']


def run_tool(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE,
                          env=dict(os.environ, TZ='UTC'), **kwargs).stdout


def zip_bytes(entries, comment=b''):
    """entries: (name, data, method) or (name, data, method, extra); a name
    ending in '/' is a folder.  Sizes stand in the local headers."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, 'w') as archive:
        for entry in entries:
            name, data, method = entry[:3]
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = method
            if len(entry) > 3:
                info.extra = entry[3]
            archive.writestr(info, data)
        archive.comment = comment
    return buffer.getvalue()


def insert_bytes(data, at, extra):
    """Inserts extra at offset `at`, moving the central directory's offsets
    behind it, so that the archive stays well formed for the builder."""
    data = bytearray(data)
    end = data.rindex(b'PK\x05\x06')
    central = struct.unpack_from('<I', data, end + 16)[0]
    if central >= at:
        struct.pack_into('<I', data, end + 16, central + len(extra))
    p = central
    while data[p:p + 4] == b'PK\x01\x02':
        local = struct.unpack_from('<I', data, p + 42)[0]
        if local >= at:
            struct.pack_into('<I', data, p + 42, local + len(extra))
        n, e, c = struct.unpack_from('<HHH', data, p + 28)
        p += 46 + n + e + c
    data[at:at] = extra
    return bytes(data)


def local_headers(data):
    """(offset, name length, extra length, compressed size) of each local
    header, and the offsets of the central directory and the end record."""
    end = data.rindex(b'PK\x05\x06')
    central = struct.unpack('<I', data[end + 16:end + 20])[0]
    headers, at = [], 0
    while data[at:at + 4] == b'PK\x03\x04':
        size, _, name_length, extra_length = struct.unpack('<IIHH', data[at + 18:at + 30])
        headers.append((at, name_length, extra_length, size))
        at += 30 + name_length + extra_length + size
    return headers, central, end


def patch_local(data, index, offset, fmt, value):
    """Sets one field of local header `index` (offset within the header)."""
    data = bytearray(data)
    at = local_headers(bytes(data))[0][index][0] + offset
    struct.pack_into(fmt, data, at, value)
    return bytes(data)


def patch_central(data, index, offset, fmt, value):
    """Sets one field of central directory header `index`."""
    data = bytearray(data)
    at = local_headers(bytes(data))[1]
    for _ in range(index):
        n, e, c = struct.unpack_from('<HHH', data, at + 28)
        at += 46 + n + e + c
    struct.pack_into(fmt, data, at + offset, value)
    return bytes(data)


def end_payload_section_in_file(image, printed):
    """The loader refuses a section whose raw data runs past the end of
    the file, so the payload section of a cut image is made to end, in
    whole file-alignment units, within what is left; the archive's bytes
    behind it stay in the file, where the stub reads them."""
    with open(image, 'r+b') as f:
        data = bytearray(f.read())
        nt = int(printed['NtHeadersOffset'])
        payload = int(printed['PayloadSectionOffset'])
        sections = struct.unpack_from('<H', data, nt + 6)[0]
        alignment = struct.unpack_from('<I', data, nt + 24 + 36)[0]
        table = int(printed['SectionTableOffset'])
        for i in range(sections):
            header = table + 40 * i
            if struct.unpack_from('<I', data, header + 20)[0] == payload:
                room = (len(data) - payload) // alignment * alignment
                struct.pack_into('<I', data, header + 16, room)
                break
        else:
            raise AssertionError('no payload section')
        f.seek(0)
        f.write(data)


def tree(folder):
    """{relative path: content or None for a folder} below folder."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), folder)] = None
        for name in files:
            with open(os.path.join(root, name), 'rb') as f:
                found[os.path.relpath(os.path.join(root, name), folder)] = f.read()
    return found


def file_times(folder):
    return {path: int(os.stat(os.path.join(folder, path)).st_mtime)
            for path, content in tree(folder).items() if content is not None}


class ExtractTests(harness.WineTestCase):

    # ---- fixtures --------------------------------------------------------------

    def write_zip(self, name, data):
        path = self.path(name + '.zip')
        with open(path, 'wb') as f:
            f.write(data)
        return path

    def image(self, archive, **options):
        out = self.path(os.path.basename(archive)[:-4] + '.exe')
        printed = harness.build_image(archive, out, no_text_block=True, **options)
        return out, printed

    def peer_source(self):
        source = self.path('src')
        if os.path.isdir(source):
            return source
        for path in PEER_FOLDERS:
            os.makedirs(os.path.join(source, path), exist_ok=True)
        stamp = calendar.timegm((2003, 4, 5, 6, 7, 8))
        for i, (path, content) in enumerate(sorted(PEER_FILES.items())):
            full = os.path.join(source, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'wb') as f:
                f.write(content)
            # Even seconds: DOS times step by two.
            os.utime(full, (stamp + 7200 * i, stamp + 7200 * i))
        return source

    def peer_archive(self, tool):
        source = self.peer_source()
        archive = self.path(tool + '.zip')
        top = sorted(os.listdir(source))
        if tool == 'zip-stored':
            run_tool(['zip', '-q', '-r', '-0', archive] + top, cwd=source)
        elif tool == 'zip-deflated':
            run_tool(['zip', '-q', '-r', '-9', archive] + top, cwd=source)
        elif tool == '7zz':
            run_tool(['7zz', 'a', '-tzip', archive] + top, cwd=source)
        elif tool == 'python':
            with zipfile.ZipFile(archive, 'w') as z:
                for root, dirs, files in sorted(os.walk(source)):
                    for name in sorted(dirs) + sorted(files):
                        full = os.path.join(root, name)
                        method = zipfile.ZIP_DEFLATED if name.endswith('.txt') else zipfile.ZIP_STORED
                        z.write(full, os.path.relpath(full, source), compress_type=method)
        elif tool == 'python-stream':
            # Written to a pipe, zipfile puts sizes and CRC into data
            # descriptors only.
            script = ('import os, sys, zipfile\n'
                      'class Pipe:\n'
                      '    def __init__(self, f): self.f = f\n'
                      '    def write(self, b): return self.f.write(b)\n'
                      '    def flush(self): self.f.flush()\n'
                      'with zipfile.ZipFile(Pipe(sys.stdout.buffer), "w", zipfile.ZIP_DEFLATED) as z:\n'
                      '    for root, dirs, files in sorted(os.walk(".")):\n'
                      '        for name in sorted(dirs) + sorted(files):\n'
                      '            z.write(os.path.join(root, name)[2:])\n')
            data = run_tool(['python3', '-c', script], cwd=source)
            with open(archive, 'wb') as f:
                f.write(data)
        elif tool == 'jar':
            run_tool(['jar', 'cf', archive] + top, cwd=source)
        elif tool == 'bsdtar':
            data = run_tool(['bsdtar', '--format', 'zip', '-cf', '-'] + top, cwd=source)
            with open(archive, 'wb') as f:
                f.write(data)
        elif tool == 'zip-pipe':
            data = run_tool(['zip', '-q', '-r', '-', '.'], cwd=source)
            with open(archive, 'wb') as f:
                f.write(data)
        else:
            raise ValueError(tool)
        return archive

    def reference(self, archive):
        folder = self.path('reference-' + os.path.basename(archive)[:-4])
        run_tool(['unzip', '-q', '-o', archive, '-d', folder])
        return folder

    # ---- driving the stub ------------------------------------------------------

    def start(self, image):
        self.driver.start(image)
        return self.driver.wait_dialog()

    def press_unzip(self, main, folder, overwrite=False):
        self.driver.set_text(main, FOLDER, folder)
        self.driver.set_check(main, OVERWRITE, harness.BST_CHECKED if overwrite else harness.BST_UNCHECKED)
        self.driver.press(main, UNZIP)

    def finish(self, main, box):
        """Closes the run's last box; answers its text.  After an error the
        dialog closes by itself, after success Close ends the program."""
        self.driver.answer(box, 'IDOK')
        if box['text'].endswith('file(s) unzipped successfully'):
            self.driver.press(main, CLOSE)
        else:
            self.driver.wait_gone(main)
        self.assertEqual(self.driver.exit_code(), 0)
        return box['text']

    def extract(self, image, folder, overwrite=False):
        """One run into folder (a Unix path, or a Windows path as it
        stands); answers the text of its last box."""
        main = self.start(image)
        if not folder[1:2] == ':':
            folder = harness.windows_path(folder)
        self.press_unzip(main, folder, overwrite)
        return self.finish(main, self.driver.wait_box(exclude=[main]))

    # ---- archives from real tools ------------------------------------------------

    def test_peer_archives_extract_as_unzip_does(self):
        tools = ['zip-stored', 'zip-deflated', '7zz', 'python',
                 'python-stream', 'jar', 'bsdtar', 'zip-pipe']
        for tool in tools:
            with self.subTest(tool):
                archive = self.peer_archive(tool)
                expected = self.reference(archive)
                image, printed = self.image(archive)
                out = self.path('out-' + tool)
                files = sum(1 for content in tree(expected).values() if content is not None)
                self.assertEqual(self.extract(image, out), SUCCESS % files)
                self.assertEqual(tree(out), tree(expected))
                self.assertEqual(file_times(out), file_times(expected))

    def test_streamed_archives_packed_as_they_are_stop_at_an_invalid_header(self):
        for tool in ['python-stream', 'jar', 'bsdtar', 'zip-pipe']:
            with self.subTest(tool):
                archive = self.peer_archive(tool)
                image, printed = self.image(archive, raw=True)
                self.assertEqual(printed.get('Normalised'), '0')
                self.assertEqual(self.extract(image, self.path('out-' + tool)), INVALID_HEADER)

    # ---- read errors ---------------------------------------------------------------

    def test_every_cut_gives_the_read_error_of_its_place(self):
        stored = pseudo_random(3000, 4)     # two refills
        noise = pseudo_random(6000, 5)      # deflates to more than 2048 bytes
        data = zip_bytes([('a.txt', stored, zipfile.ZIP_STORED, b'\xfe\xca\x04\x00abcd'),
                          ('dir/', b'', zipfile.ZIP_STORED),
                          ('dir/b.bin', noise, zipfile.ZIP_DEFLATED)],
                         comment=b'the end record comment')
        (first, n1, e1, s1), (second, n2, e2, _), (third, n3, e3, s3) = local_headers(data)[0]
        _, central, end = local_headers(data)
        first_data = first + 30 + n1 + e1
        third_data = third + 30 + n3 + e3
        archive = self.write_zip('cut', data)
        cases = [
            # name, bytes of the archive kept, read error (0: the run succeeds)
            ('empty archive', 0, 9),
            ('in a signature', 2, 9),
            ('in a local header', first + 4 + 10, 4),
            ('local header whole, name missing', first + 30, 1),
            ('in a name', first + 30 + 2, 1),
            # The seek past the extra field goes beyond the end: the data comes up short.
            ('in an extra field', first + 30 + n1 + 3, 2),
            ('in stored data', first_data + 100, 2),
            ('stored data after the first refill', first_data + 2500, 2),
            ('at a record boundary', second, 9),
            ('in deflated data', third_data + s3 // 2, 2),
            ('at the central directory', central, 9),
            ('in a central directory header', central + 4 + 20, 6),
            ('in a central directory name', central + 46 + 1, 1),
            ('in the end record', end + 4 + 8, 7),
            ('in the end record comment', end + 22 + 5, 0),
        ]
        image = self.path('cut.exe')
        # The start-up checks of the end record and of the prefix would see
        # the cut first.
        options = dict(no_text_block=True, no_crc=True, set={'EndRecordOffset': 0})
        printed = harness.build_image(archive, image, **options)
        offset = int(printed['ArchiveOffset'])
        for name, kept, code in cases:
            with self.subTest(name):
                size = offset + kept
                harness.build_image(archive, image, truncate=size, **options)
                self.assertEqual(os.path.getsize(image), size)
                end_payload_section_in_file(image, printed)
                text = self.extract(image, self.path('out-%d' % kept))
                if code:
                    self.assertEqual(text, READ_ERROR % (harness.windows_path(image), code))
                else:
                    self.assertEqual(text, SUCCESS % 2)

    # ---- fatal messages --------------------------------------------------------------

    def test_walk_outcomes_and_fatal_messages(self):
        text = b'text that extracts\r\n' * 40
        plain = zip_bytes([('first.txt', text, zipfile.ZIP_DEFLATED),
                           ('second.txt', text, zipfile.ZIP_STORED)])
        real_crc = zlib.crc32(text)
        (first, n, e, size), _ = local_headers(plain)[0]
        # General flag bit 3 with a descriptor that lacks its signature.
        short_descriptor = insert_bytes(patch_local(plain, 0, 6, '<H', 8), first + 30 + n + e + size,
                                        struct.pack('<III', real_crc, size, len(text)))
        out = self.path('out')
        out_win = harness.windows_path(out)
        short = 'C:\\x' + str(os.getpid() % 1000)
        cases = [
            # name, archive bytes, builder options, folder, existing, overwrite, text, files left
            ('only an end record', zip_bytes([]), {}, out, {}, False, SUCCESS % 0, {}),
            ('PK00 marker before the first header', insert_bytes(plain, 0, b'PK00'), {'raw': True},
             out, {}, False, SUCCESS % 2, {'first.txt': text, 'second.txt': text}),
            ('signature damaged', plain, {'flip': 'archive+1'}, out, {}, False, INVALID_HEADER, {}),
            ('descriptor of 12 bytes leaves the walk inside the next header', short_descriptor,
             {'raw': True}, out, {}, False, INVALID_HEADER, {'first.txt': text}),
            # {'raw': True} below: an archive the builder refuses, packed unchecked.
            ('method 12 leaves an empty file',
             zip_bytes([('bz.txt', text, zipfile.ZIP_BZIP2)]), {'raw': True}, out, {}, False,
             UNSUPPORTED_METHOD, {'bz.txt': b''}),
            ('bad CRC leaves the file complete',
             patch_local(plain, 0, 14, '<I', real_crc ^ 0x01020304), {'raw': True}, out, {}, False,
             BAD_CRC % (out_win + '\\first.txt', real_crc, real_crc ^ 0x01020304),
             {'first.txt': text}),
            ('a folder stands where the file goes', plain, {}, out, {'first.txt': None}, True,
             CANNOT_CREATE_FILE % (out_win + '\\first.txt'), {'first.txt': None}),
            ('a file stands where a folder goes',
             zip_bytes([('d/f.txt', text, zipfile.ZIP_STORED)]), {}, out, {'d': b'file'}, False,
             CANNOT_CREATE_FILE % (out_win + '\\d\\f.txt'), {'d': b'file'}),
            ('a folder Windows cannot name',
             zip_bytes([('a|b/f.txt', text, zipfile.ZIP_STORED)]), {}, out, {}, False,
             CANNOT_CREATE_FOLDER % (out_win + '\\a|b'), {}),
            ('unmapped drive letter', plain, {}, 'Q:\\out', {}, False, INVALID_DRIVE % 'Q', None),
            ('name of 201 bytes',
             zip_bytes([('n' * 201, text, zipfile.ZIP_STORED)]), {'raw': True}, out, {}, False, NAME_TOO_LONG, {}),
            ('name of 200 bytes',
             zip_bytes([('n' * 200, text, zipfile.ZIP_STORED)]), {}, short, {}, False, SUCCESS % 1, None),
        ]
        # Output paths at the length limits, under a folder deep enough that
        # every name stays below 200 bytes, so that the path's length alone
        # decides: the ANSI calls take 260 characters, the engine's buffer
        # 263, and a folder entry's path counts its final separator.  Narrow
        # letters keep the message box, whose text is one long line, within
        # the screen, where the driver reads its icon.
        pad = 'l' * max(1, 99 - len(out_win))
        deep = os.path.join(out, pad)
        deep_win = harness.windows_path(deep)
        for length, folder_entry, expected in [
                (260, False, SUCCESS % 1), (261, False, CANNOT_CREATE_FILE), (263, False, CANNOT_CREATE_FILE),
                (264, False, NAME_TOO_LONG),
                (260, True, SUCCESS % 0), (262, True, CANNOT_CREATE_FOLDER), (263, True, NAME_TOO_LONG)]:
            name = 'i' * (length - len(deep_win) - 1)
            entry = (name + '/', b'') if folder_entry else (name, text)
            left = {} if expected == NAME_TOO_LONG else {pad: None}
            if expected.endswith('successfully'):
                left[os.path.join(pad, name)] = None if folder_entry else text
            elif '%s' in expected:
                expected = expected % (deep_win + '\\' + name)
            cases.append(('%s path of %d characters' % ('folder' if folder_entry else 'file', length),
                          zip_bytes([entry + (zipfile.ZIP_STORED,)]), {}, deep, {}, False, expected, left))
        for name, data, options, folder, existing, overwrite, expected, left in cases:
            with self.subTest(name):
                archive = self.write_zip('fatal', data)
                image, _ = self.image(archive, **options)
                if folder.startswith(out):
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    for path, content in existing.items():
                        if content is None:
                            os.makedirs(os.path.join(out, path))
                        else:
                            with open(os.path.join(out, path), 'wb') as f:
                                f.write(content)
                self.assertEqual(self.extract(image, folder, overwrite), expected)
                if left is not None:
                    self.assertEqual(tree(out), left)
        created = os.path.join(harness.unix_path(short), 'n' * 200)
        with open(created, 'rb') as f:
            self.assertEqual(f.read(), text)
        shutil.rmtree(harness.unix_path(short))

    def test_bad_crc_file_is_stamped(self):
        text = b'stamped even so\r\n' * 10
        data = patch_local(zip_bytes([('f.txt', text, zipfile.ZIP_STORED)]), 0, 14, '<I', 0x12345678)
        # The builder refuses a local CRC that differs from the directory's.
        image, _ = self.image(self.write_zip('crc', data), raw=True)
        out = self.path('out')
        self.assertEqual(self.extract(image, out),
                         BAD_CRC % (harness.windows_path(out) + '\\f.txt', zlib.crc32(text), 0x12345678))
        self.assertEqual(os.stat(os.path.join(out, 'f.txt')).st_mtime, calendar.timegm(FIXED_TIME))

    def test_overwrite_question(self):
        data = zip_bytes([('a.txt', b'new a', zipfile.ZIP_STORED),
                          ('b.txt', b'new b', zipfile.ZIP_DEFLATED)])
        image, _ = self.image(self.write_zip('overwrite', data))
        cases = [
            # answer, final box text, a.txt, b.txt after the run
            ('IDNO', SUCCESS % 1, b'old a', b'new b'),
            ('IDYES', SUCCESS % 2, b'new a', b'new b'),
            ('IDCANCEL', None, b'old a', None),
        ]
        for answer, final, a, b in cases:
            with self.subTest(answer):
                out = self.path('out-' + answer)
                os.makedirs(out)
                with open(os.path.join(out, 'a.txt'), 'wb') as f:
                    f.write(b'old a')
                main = self.start(image)
                self.press_unzip(main, harness.windows_path(out))
                question = self.driver.wait_box(exclude=[main])
                self.assertEqual(question['text'],
                                 OVERWRITE_QUESTION % (harness.windows_path(out) + '\\a.txt'))
                if answer == 'IDCANCEL':
                    self.driver.answer(question, answer)
                    self.driver.wait_gone(main)
                    self.assertEqual(self.driver.exit_code(), 0)
                else:
                    self.driver.answer(question, answer)
                    self.assertEqual(self.finish(main, self.driver.wait_box(exclude=[main])), final)
                with open(os.path.join(out, 'a.txt'), 'rb') as f:
                    self.assertEqual(f.read(), a)
                self.assertEqual(tree(out).get('b.txt'), b)

    # ---- file times ----------------------------------------------------------------

    def test_out_of_range_dos_times_are_clamped(self):
        def dos(year, month, day, hours=0, minutes=0, half_seconds=0):
            return (year - 1980) << 9 | month << 5 | day, hours << 11 | minutes << 5 | half_seconds

        cases = [
            # name, (date, time) words, expected UTC time (None: not converted)
            ('time all ones', (dos(2010, 6, 15)[0], 0xFFFF), (2010, 6, 15, 23, 59, 58)),
            ('day and month 0', dos(2004, 0, 0, 12, 0, 0), (2004, 1, 1, 12, 0, 0)),
            ('month 15', dos(2004, 15, 10), (2004, 12, 10, 0, 0, 0)),
            ('minutes 63 seconds 62', dos(2001, 2, 3, 4, 63, 31), (2001, 2, 3, 4, 59, 58)),
            ('hours 31', dos(2001, 2, 3, 31, 5, 3), (2001, 2, 3, 23, 5, 6)),
            ('31 April', dos(2011, 4, 31), None),
        ]
        entries = [('%d.txt' % i, b'time %d' % i, zipfile.ZIP_STORED) for i in range(len(cases))]
        data = zip_bytes(entries)
        for i, (_, (date, time_word), _) in enumerate(cases):
            # Both headers: the builder refuses times that differ between them.
            data = patch_local(data, i, 10, '<I', time_word | date << 16)
            data = patch_central(data, i, 12, '<I', time_word | date << 16)
        image, _ = self.image(self.write_zip('times', data))
        out = self.path('out')
        before = time.time()
        self.assertEqual(self.extract(image, out), SUCCESS % len(cases))
        for i, (name, _, expected) in enumerate(cases):
            with self.subTest(name):
                mtime = os.stat(os.path.join(out, '%d.txt' % i)).st_mtime
                if expected is None:
                    # The system refuses the date; the file keeps the time
                    # it was created at.
                    self.assertGreaterEqual(mtime, before - 5)
                else:
                    self.assertEqual(mtime, calendar.timegm(expected + (0, 0, 0)))

    # ---- hostile names ----------------------------------------------------------

    def test_hostile_names_land_inside_or_are_passed_over(self):
        passed_over = [
            '../up1.txt', 'a/../../up2.txt', '..', '...', '.../up3.txt', '.. ', '.. /up4.txt',
            '....', '. ./up5.txt', 'C:/drive1.txt', 'C:drive2.txt', 'x/C:/drive3.txt',
            'f.txt:stream', '\\\\?\\C:\\drive4.txt', '\\\\.\\C:\\drive5.txt',
            'CON', 'nul.txt', 'd/AUX', 'COM1', 'lpt1.log', 'NUL .txt', 'con.d/x.txt', 'conin$',
            '../updir/', '.../updir2/', 'C:/updir3/', 'nul/',
        ]
        inside = [
            # name, where it lands under the unzip folder
            ('/lead1.txt', 'lead1.txt'),
            ('\\lead2.txt', 'lead2.txt'),
            ('//lead3.txt', 'lead3.txt'),
            ('\\\\server\\share\\unc.txt', 'server/share/unc.txt'),
            ('trail.', 'trail'),
            ('blank ', 'blank'),
            ('dots./x.txt', 'dots/x.txt'),
            ('./here.txt', 'here.txt'),
            ('okdir/', 'okdir'),
            ('/abs/', 'abs'),
            ('ok.txt', 'ok.txt'),
        ]
        entries = [(name, b'' if name.endswith('/') else ('content of %r' % name).encode(),
                    zipfile.ZIP_STORED) for name in passed_over]
        entries += [(name, b'' if name.endswith('/') else ('content of %r' % name).encode(),
                     zipfile.ZIP_DEFLATED) for name, _ in inside]
        image, _ = self.image(self.write_zip('hostile', zip_bytes(entries)))
        root = self.path('root')
        out = os.path.join(root, 'out')
        os.makedirs(out)
        drive_c = os.path.join(os.environ['WINEPREFIX'], 'drive_c')
        before = set(os.listdir(drive_c))
        files = sum(1 for name, _ in inside if not name.endswith('/'))
        self.assertEqual(self.extract(image, out, overwrite=True), SUCCESS % files)
        self.assertEqual(os.listdir(root), ['out'])
        self.assertEqual(set(os.listdir(drive_c)), before)
        landed = tree(out)
        expected = {}
        for name, where in inside:
            parts = where.split('/')
            for i in range(1, len(parts)):
                expected['/'.join(parts[:i])] = None
            expected[where] = None if name.endswith('/') else ('content of %r' % name).encode()
        self.assertEqual(landed, expected)

    def test_names_windows_refuses_stop_the_run_inside_the_folder(self):
        for name in ['..\t', 'ctl\x01.txt']:
            with self.subTest(repr(name)):
                data = zip_bytes([(name, b'x', zipfile.ZIP_STORED), ('after.txt', b'y', zipfile.ZIP_STORED)])
                image, _ = self.image(self.write_zip('refused', data))
                root = self.path('root-%d' % len(name))
                out = os.path.join(root, 'out')
                os.makedirs(out)
                text = self.extract(image, out)
                self.assertEqual(text, CANNOT_CREATE_FILE % (harness.windows_path(out) + '\\' + name))
                self.assertEqual(os.listdir(root), ['out'])


if __name__ == '__main__':
    harness.main()
