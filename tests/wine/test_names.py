"""Entry names and unzip folders end to end: whatever the name or the folder,
nothing appears outside the unzip folder, and what is passed over or
refused shows in the run's count or its message.

The stub runs from drive T:, a letter mapped to a scratch folder of its
own, so that "the current drive" and its root are that folder: a listing
of the whole drive before and after each run shows everything the run
made.  Drive C: (the prefix's) is listed as well.
"""

import os
import shutil
import struct
import subprocess
import zipfile
import zlib

import harness

UNZIP, CLOSE, OVERWRITE, FOLDER = 1, 2, 102, 106
DRIVE = 'T'

SUCCESS = '%d file(s) unzipped successfully'
CANNOT_CREATE_FILE = "Can't create output file: %s"
CANNOT_CREATE_FOLDER = 'Could not create "%s" - unzip operation cancelled.'
WRITE_ERROR = 'Error writing to %s.  Possible cause: disk full.'
SEEK_ERROR = 'I/O error on file.  Possible cause: file transfer error.'

# Shift JIS names whose second byte is 0x5C, the backslash.
HYO, HYOJI, SOFUTO, NORYOKU = '\u8868', '\u8868\u793a', '\u30bd\u30d5\u30c8', '\u80fd\u529b'


def local(name, data=b'', method=0):
    """A local header with its name as bytes (a NUL included), and data."""
    packed = data
    if method == 8:
        z = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = z.compress(data) + z.flush()
    return (b'PK\x03\x04' + struct.pack('<HHHHHIIIHH', 20, 0, method, 0x3A2B, 0x30C5,
                                        zlib.crc32(data) & 0xFFFFFFFF, len(packed), len(data),
                                        len(name), 0) + name + packed)


def archive(*records):
    """Local records, an empty central directory and the end record."""
    body = b''.join(records)
    return body + b'PK\x05\x06' + struct.pack('<HHHHIIH', 0, 0, 0, 0, 0, len(body), 0)


def listing(root):
    """Every file and folder below root, with each file's content."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            found[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found[os.path.relpath(path, root)] = 'link'
                continue
            with open(path, 'rb') as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


class NameTests(harness.WineTestCase):

    @classmethod
    def setUpClass(cls):
        # One folder behind T: for the whole run, emptied for each test: a
        # drive that changes its folder between programs is not what is
        # tested here.
        cls.drive = os.path.join(harness.env_path('EXTRACTOR_WORK'), 'drive-t')
        os.makedirs(cls.drive, exist_ok=True)
        cls.link = os.path.join(harness.env_path('WINEPREFIX'), 'dosdevices', DRIVE.lower() + ':')
        if os.path.lexists(cls.link):
            os.remove(cls.link)
        os.symlink(cls.drive, cls.link)

    @classmethod
    def tearDownClass(cls):
        os.remove(cls.link)

    def setUp(self):
        super().setUp()
        for name in os.listdir(self.drive):
            path = os.path.join(self.drive, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        self.drive_c = os.path.join(harness.env_path('WINEPREFIX'), 'drive_c')

    def on_drive(self, *parts):
        return os.path.join(self.drive, *parts)

    def stub(self, data, where='bin\\setup.exe', raw=True, **options):
        """The self-extractor for `data` at `where` on drive T:; raw=False
        lets the builder normalise the archive."""
        source = self.path('archive.zip')
        with open(source, 'wb') as f:
            f.write(data)
        target = self.on_drive(*where.split('\\'))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        harness.build_image(source, target, no_text_block=True, raw=raw, **options)
        return DRIVE + ':\\' + where

    def run_stub(self, exe, folder, driver=None, overwrite=True, arguments=''):
        """One run: the folder typed into the dialog and Unzip pressed (or
        the arguments alone, for auto mode); answers the text of the run's
        last box, or None when auto mode closed without one."""
        driver = driver or self.driver
        line = exe + (' ' + arguments if arguments else '')
        driver.pid = driver.call('start', exe, line)['pid']
        if arguments:
            driver.exit_code(timeout=120)
            return None
        main = driver.wait_dialog()
        driver.set_text(main, FOLDER, folder)
        driver.set_check(main, OVERWRITE, harness.BST_CHECKED if overwrite else harness.BST_UNCHECKED)
        driver.press(main, UNZIP)
        box = driver.wait_box(exclude=[main])
        driver.answer(box, 'IDOK')
        if box['text'].endswith('unzipped successfully'):
            driver.press(main, CLOSE)
        else:
            driver.wait_gone(main)
        self.assertEqual(driver.exit_code(), 0)
        return box['text']

    def assert_only_added(self, before_t, before_c, expected):
        """Drive T: holds what it held before and `expected` (relative
        path: content, None for a folder); drive C: is unchanged."""
        after = listing(self.drive)
        added = {path: content for path, content in after.items() if path not in before_t}
        self.assertEqual(added, expected)
        for path, content in before_t.items():
            self.assertEqual(after.get(path), content, path)
        self.assertEqual(listing(self.drive_c).keys(), before_c.keys())

    # ---- the faults -----------------------------------------------------

    def test_nul_names_and_root_folders_stay_inside(self):
        outside = self.path('outside')
        os.makedirs(outside)
        unix = '//?/unix' + outside + '/written.txt'
        hostile = [
            # A NUL inside the name: folder entries that were taken for
            # files with no folder in front, and a file taken for a folder.
            b'x/y/z\0/', b'\\evil\\sub\0/', b'\\\\srv\\shr\\newdir\\leaf\0/', b'dir/\0x', b'\0/',
            # A device of the Windows 95 family.
            b'clock$', b'd/CLOCK$.txt',
            # Two separators left at the start under a root folder.
            b'//srv/shr/x.txt', unix.encode(), b'//./pipe/x', b'/??/UNC/srv/shr/y',
        ]
        kept = [(b'after.txt', b'after'), (b'sub/inner.txt', b'inner'), (b'/lead.txt', b'lead')]

        def stub_of(names, where):
            return self.stub(archive(*[local(name, b'' if name.endswith(b'/') else b'hidden')
                                       for name in names],
                                     *[local(name, content, 8) for name, content in kept]), where)

        # Under a folder with a name of its own the second group lands
        # inside (a doubled separator there is harmless) or stops the run
        # where Windows refuses the name, so it goes only with root folders.
        everywhere = stub_of(hostile[:7], 'bin\\setup.exe')
        at_root = stub_of(hostile, 'bin\\root.exe')
        cases = [
            # stub, folder typed (or given after -auto), where the kept files land
            (everywhere, 'T:\\out', 'out'),
            (everywhere, 'rel', 'bin/rel'),
            (at_root, '\\', ''),
            (at_root, '/', ''),
            (at_root, '-auto \\', ''),
        ]
        for exe, folder, where in cases:
            with self.subTest(folder):
                for leftover in ('out', 'bin/rel', 'after.txt', 'sub', 'lead.txt'):
                    shutil.rmtree(self.on_drive(leftover), ignore_errors=True)
                    if os.path.isfile(self.on_drive(leftover)):
                        os.remove(self.on_drive(leftover))
                before_t, before_c = listing(self.drive), listing(self.drive_c)
                if folder.startswith('-auto'):
                    self.assertIsNone(self.run_stub(exe, None, arguments=folder))
                else:
                    self.assertEqual(self.run_stub(exe, folder), SUCCESS % len(kept))
                prefix = where + '/' if where else ''
                expected = {prefix + 'after.txt': b'after', prefix + 'sub': None,
                            prefix + 'sub/inner.txt': b'inner', prefix + 'lead.txt': b'lead'}
                if where:
                    expected[where] = None
                self.assert_only_added(before_t, before_c, expected)
                self.assertEqual(os.listdir(outside), [])

    def test_double_byte_names_on_code_page_932(self):
        driver = self.make_driver(env={'LANG': 'ja_JP.UTF-8'})
        names = [
            (HYO + '/a.txt', b'a'), ('dir/' + HYOJI + '.txt', b'hyoji'), (SOFUTO + '/', b''),
            (SOFUTO + '/' + NORYOKU + '.txt', b'noryoku'), (HYOJI + '.txt', b'plain'),
            ('end\u30bd', b'end so'),
        ]
        data = archive(*[local(name.encode('cp932'), content, 8 if content else 0) for name, content in names])
        # The stub's own name and folder hold such characters too: start-up
        # takes its long name, its folder becomes the current folder, and a
        # relative unzip folder lands there.
        exe = self.stub(data, where=SOFUTO + '\\' + HYOJI + '.exe')
        before_t, before_c = listing(self.drive), listing(self.drive_c)
        driver.pid = driver.call('start', exe, exe)['pid']
        main = driver.wait_dialog()
        self.assertEqual(main['caption'], 'Vorpax Self-Extractor - ' + HYOJI + '.exe')
        driver.set_text(main, FOLDER, 'rel')
        driver.press(main, UNZIP)
        box = driver.wait_box(exclude=[main])
        self.assertEqual(box['text'], SUCCESS % 5)
        driver.answer(box, 'IDOK')
        driver.press(main, CLOSE)
        self.assertEqual(driver.exit_code(), 0)
        rel = SOFUTO + '/rel/'
        self.assert_only_added(before_t, before_c, {
            SOFUTO + '/rel': None, rel + HYO: None, rel + HYO + '/a.txt': b'a', rel + 'dir': None,
            rel + 'dir/' + HYOJI + '.txt': b'hyoji', rel + SOFUTO: None,
            rel + SOFUTO + '/' + NORYOKU + '.txt': b'noryoku', rel + HYOJI + '.txt': b'plain',
            rel + 'end\u30bd': b'end so',
        })

    def test_wildcards_ask_about_no_other_file(self):
        # "ab" exists; "a?" and "a*" would find it through FindFirstFileA.
        # No question is asked, and Windows refuses the name.
        exe = self.stub(archive(local(b'a?', b'q'), local(b'a*', b's')))
        os.makedirs(self.on_drive('out'))
        with open(self.on_drive('out', 'ab'), 'wb') as f:
            f.write(b'keep')
        before_t, before_c = listing(self.drive), listing(self.drive_c)
        self.assertEqual(self.run_stub(exe, 'T:\\out', overwrite=False), CANNOT_CREATE_FILE % 'T:\\out\\a?')
        self.assert_only_added(before_t, before_c, {})

    def test_failed_seek_to_the_archive_is_message_37(self):
        exe = self.stub(archive(local(b'a.txt', b'a')), no_crc=True,
                        set={'ArchiveOffset': 0xFFFFFFFF, 'EndRecordOffset': 0})
        self.assertEqual(self.run_stub(exe, 'T:\\out'), SEEK_ERROR)
        self.assertFalse(os.path.exists(self.on_drive('out')))

    # ---- names as Windows reads them, and folders that hold no entry ----------------

    def test_names_judged_by_the_characters_of_the_code_page(self):
        # The same bytes are a device on one code page and a letter on
        # another; a lead byte that the code page does not pair with the
        # byte after it is no character (Windows would read '?').  Either
        # way the run goes on to the entries behind.
        cases = [
            # locale, names passed over, names unzipped (as Windows stores them)
            ('ko_KR.UTF-8', [b'COM\xa9\xf6', b'lpt\xa9\xf7.txt', b'\x81\x5cx.txt', b'd\xb0\x5c/x.txt'],
             {'\uac00.txt': '\xb0\xa1.txt'}),
            ('pl_PL.UTF-8', [], {'COM\u0105.txt': 'COM\xb9.txt', 'LPT\u0142': 'LPT\xb3'}),
            ('ru_RU.UTF-8', [], {'COM\u2116': 'COM\xb9', 'LPT\u0456.txt': 'LPT\xb3.txt'}),
            (None, [b'COM\xb9', b'LPT\xb2.log'], {}),
        ]
        for locale, passed_over, unzipped in cases:
            with self.subTest(locale):
                shutil.rmtree(self.on_drive('out'), ignore_errors=True)
                driver = self.make_driver(env={'LANG': locale}) if locale else self.driver
                records = [local(name, b'hidden') for name in passed_over]
                records += [local(raw.encode('latin-1'), name.encode()) for name, raw in unzipped.items()]
                exe = self.stub(archive(*records, local(b'after.txt', b'after')))
                before_t, before_c = listing(self.drive), listing(self.drive_c)
                self.assertEqual(self.run_stub(exe, 'T:\\out', driver=driver), SUCCESS % (len(unzipped) + 1))
                expected = {'out': None, 'out/after.txt': b'after'}
                expected.update({'out/' + name: name.encode() for name in unzipped})
                self.assert_only_added(before_t, before_c, expected)

    def test_passed_over_entry_never_stops_the_run(self):
        # Under a long unzip folder these folder and file entries make paths
        # too long for Windows, but the rule passes them over first.
        folder = 'T:\\' + 'f' * 150
        exe = self.stub(archive(local(b'../' + b'a' * 150 + b'/'), local(b'd/../' + b'b' * 150 + b'/'),
                                local(b'x/../../' + b'c' * 150 + b'.txt', b'c'), local(b'ok.txt', b'ok')))
        before_t, before_c = listing(self.drive), listing(self.drive_c)
        self.assertEqual(self.run_stub(exe, folder), SUCCESS % 1)
        self.assert_only_added(before_t, before_c, {'f' * 150: None, 'f' * 150 + '/ok.txt': b'ok'})

    def test_folder_short_of_its_root_fails_the_run(self):
        # A server without its share, or a namespace prefix alone, would
        # take the rest of its root from every name: the run fails at the
        # first entry to be written instead of passing every entry over.
        # After "\\.\" Windows reads "T:\.." as "\\.\" alone, where the
        # name's first piece would be a device.
        exe = self.stub(archive(local(b'../skipped.txt', b's'), local(b'a.txt', b'a'), local(b'b.txt', b'b')))
        for folder in ('\\\\server', '\\\\', '\\\\?\\', '\\\\.\\', '\\\\.\\T:\\..'):
            with self.subTest(folder):
                before_t, before_c = listing(self.drive), listing(self.drive_c)
                expected = folder + ('' if folder.endswith('\\') else '\\') + 'a.txt'
                self.assertEqual(self.run_stub(exe, folder), CANNOT_CREATE_FILE % expected)
                self.assert_only_added(before_t, before_c, {})

    def test_empty_server_or_share_piece_is_a_missing_one(self):
        # Windows collapses a run of separators after the server, so the
        # entry's first piece would be taken for the share: a file entry
        # fails as under a server alone, a folder entry (a separator alone
        # included) as the folder it would make.
        cases = [
            ('\\\\server\\\\', b'd/a.txt', CANNOT_CREATE_FILE % '\\\\server\\\\d\\a.txt'),
            ('//server//', b'a.txt', CANNOT_CREATE_FILE % '\\\\server\\\\a.txt'),
            ('\\\\\\server\\share', b'a.txt', CANNOT_CREATE_FILE % '\\\\\\server\\share\\a.txt'),
            ('\\\\server\\\\', b'd/', CANNOT_CREATE_FOLDER % '\\\\server\\\\d'),
            ('\\\\server', b'/', CANNOT_CREATE_FOLDER % '\\\\server\\'),
        ]
        for folder, name, message in cases:
            with self.subTest(folder=folder, name=name):
                exe = self.stub(archive(local(b'../skipped.txt', b's'), local(name, b''), local(b'b.txt', b'b')))
                before_t, before_c = listing(self.drive), listing(self.drive_c)
                self.assertEqual(self.run_stub(exe, folder), message)
                self.assert_only_added(before_t, before_c, {})

    def test_dot_entries_under_a_drive_root(self):
        # bsdtar writes "./" in front of every name, so under a drive root
        # the first folder on the way is "R:\.", the root itself (behind
        # "\\.\" the volume): the walk does not ask about it and goes on.
        # After "\\?\" and "\??\" nothing normalises the "." away: the
        # search finds a folder's own "." entry (a drive's root has none),
        # but no file or folder can be made through it, so the run ends with
        # the message of the first entry that needs to: a folder's or a
        # file's.  bsdtar stores a folder's entries in the order the system
        # lists them, so both orders are made here, by name.
        tree = self.path('tree')
        files = {'top.txt': b'top', 'a/b/c.txt': b'deep ' * 100}
        for name, content in files.items():
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), 'wb') as f:
                f.write(content)
        folders_first = ['.', './a', './a/b', './a/b/c.txt', './top.txt']
        file_first = ['.', './top.txt', './a', './a/b', './a/b/c.txt']
        exes = {}
        for order in (folders_first, file_first):
            made = self.path('dots.zip')
            subprocess.run(['bsdtar', '-cf', made, '--format', 'zip', '-n', '-C', tree] + order, check=True,
                           timeout=harness.scaled(600))
            with zipfile.ZipFile(made) as z:
                self.assertEqual(z.namelist(), [n + '/' if '.txt' not in n else n for n in order])
            with open(made, 'rb') as f:
                # bsdtar's sizes are in data descriptors
                exes[order[1]] = self.stub(f.read(), where='bin\\dots-%d.exe' % len(exes), raw=False)
        root = self.path('drive-r')
        os.makedirs(root)
        link = os.path.join(harness.env_path('WINEPREFIX'), 'dosdevices', 'r:')
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(root, link)
        self.addCleanup(os.remove, link)

        # Auto mode closes without a message when every entry is unzipped.
        for first, exe in exes.items():
            for folder in ('R:\\', '\\\\.\\R:\\'):
                with self.subTest(folder=folder, first=first):
                    shutil.rmtree(root)
                    os.makedirs(root)
                    self.driver.pid = self.driver.call('start', exe, exe + ' -auto ' + folder)['pid']
                    self.assertEqual(self.driver.exit_code(timeout=120), 0)
                    self.assertEqual(listing(root),
                                     {'top.txt': b'top', 'a': None, 'a/b': None, 'a/b/c.txt': files['a/b/c.txt']})

        cases = [
            ('./a', '\\\\?\\R:\\', CANNOT_CREATE_FOLDER % '\\\\?\\R:\\.', {}),
            ('./top.txt', '\\\\?\\R:\\', CANNOT_CREATE_FOLDER % '\\\\?\\R:\\.', {}),
            ('./a', '\\\\?\\R:\\out', CANNOT_CREATE_FOLDER % '\\\\?\\R:\\out\\.\\a', {'out': None}),
            ('./top.txt', '\\\\?\\R:\\out', CANNOT_CREATE_FILE % '\\\\?\\R:\\out\\.\\top.txt', {'out': None}),
            ('./a', '\\??\\R:\\out', CANNOT_CREATE_FOLDER % '\\??\\R:\\out\\.\\a', {'out': None}),
            ('./top.txt', '\\??\\R:\\out', CANNOT_CREATE_FILE % '\\??\\R:\\out\\.\\top.txt', {'out': None}),
        ]
        for first, folder, message, left in cases:
            with self.subTest(folder=folder, first=first):
                shutil.rmtree(root)
                os.makedirs(root)
                self.assertEqual(self.run_stub(exes[first], folder), message)
                self.assertEqual(listing(root), left)

    def test_folder_entry_where_a_file_is(self):
        # A folder entry makes folders only: when a file has the name of its
        # last folder, the run ends as when that folder cannot be made.  A
        # file entry under the file still fails with its own creation, a
        # deeper folder entry with that folder's.
        cases = [
            (b'a/', CANNOT_CREATE_FOLDER % 'T:\\out\\a'),
            (b'a/./', CANNOT_CREATE_FOLDER % 'T:\\out\\a'),
            (b'a/b.txt', CANNOT_CREATE_FILE % 'T:\\out\\a\\b.txt'),
            (b'a/c/', CANNOT_CREATE_FOLDER % 'T:\\out\\a\\c'),
        ]
        os.makedirs(self.on_drive('out'))
        with open(self.on_drive('out', 'a'), 'wb') as f:
            f.write(b'a file')
        for name, message in cases:
            with self.subTest(name=name):
                exe = self.stub(archive(local(name, b'' if name.endswith(b'/') else b'data'),
                                        local(b'after.txt', b'after')))
                before_t, before_c = listing(self.drive), listing(self.drive_c)
                self.assertEqual(self.run_stub(exe, 'T:\\out'), message)
                self.assert_only_added(before_t, before_c, {})

    def test_folder_with_parent_pieces_makes_only_its_way(self):
        # Windows resolves ".." by the text alone, so "T:\a\..\x" is T:\x
        # whether T:\a exists or not: the walk makes T:\x and leaves no
        # folder a behind, also behind "\\.\".
        exe = self.stub(archive(local(b'd/e.txt', b'e'), local(b'top.txt', b'top')))
        for folder in ('T:\\a\\..\\x', '\\\\.\\T:\\a\\b\\..\\..\\x\\.'):
            with self.subTest(folder):
                shutil.rmtree(self.on_drive('x'), ignore_errors=True)
                before_t, before_c = listing(self.drive), listing(self.drive_c)
                self.assertEqual(self.run_stub(exe, folder), SUCCESS % 2)
                self.assert_only_added(before_t, before_c,
                                       {'x': None, 'x/d': None, 'x/d/e.txt': b'e', 'x/top.txt': b'top'})

    # ---- behaviours without a test so far -----------------------------------------

    def test_folder_data_shorter_overwrite_and_full_device(self):
        # A folder entry with data is passed over to the next record; an
        # existing longer file ends at the new entry's length; a file that
        # is a link to /dev/full takes no byte: message 35.
        exe = self.stub(archive(local(b'dir/', b'PK\x03\x04 not a record, data of a folder entry'),
                                local(b'dir/short.txt', b'new', 8),
                                local(b'full.bin', bytes(range(256)) * 40)))
        os.makedirs(self.on_drive('out', 'dir'))
        with open(self.on_drive('out', 'dir', 'short.txt'), 'wb') as f:
            f.write(b'old and much longer content' * 100)
        os.symlink('/dev/full', self.on_drive('out', 'full.bin'))
        self.assertEqual(self.run_stub(exe, 'T:\\out'), WRITE_ERROR % 'T:\\out\\full.bin')
        with open(self.on_drive('out', 'dir', 'short.txt'), 'rb') as f:
            self.assertEqual(f.read(), b'new')
        self.assertEqual(sorted(os.listdir(self.on_drive('out'))), ['dir', 'full.bin'])


if __name__ == '__main__':
    harness.main()
