"""Start-up under Wine: image checks, the settings record and text block,
"-info", the Windows version, the introductory message and the dialog font.

Every refusal ends the program with exit code 0 after its box; every box
of start-up is captioned "Vorpax Self-Extractor" and has no owner.
"""

import os
import subprocess
import zipfile

import harness

CAPTION = 'Vorpax Self-Extractor'
HEADER_CORRUPT = ('Vorpax Self-Extractor header corrupt.  Possible cause:  '
                  'bad disk or file transfer error')
DAMAGED = ('Zip file is damaged, truncated, or has been changed since it was created.   '
           'If you downloaded this file, try downloading again.')
END_RECORD_READ_ERROR = 'Error reading %s.  Possible cause: bad disk or file transfer error. <7>'
INCOMPLETE = 'This is an incomplete self-extractor;\nplease re-create the file and try again.'
WIN32S = 'This 32-bit self-extracting Zip file requires Windows 95, 98 or NT'
INFO = 'Built for the start-up tests'
MAIN_DIALOG = CAPTION + ' - '


class StartupCase(harness.WineTestCase):

    def archive(self):
        path = self.path('payload.zip')
        with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as archive:
            archive.writestr('readme.txt', 'hello\n' * 100)
            archive.writestr('docs/notes.txt', 'notes\n')
        return path

    def image(self, name='sfx.exe', **options):
        options.setdefault('info', INFO)
        path = self.path(name)
        printed = harness.build_image(self.archive(), path, **options)
        return path, printed

    def run_to_box(self, exe, args=(), env=None):
        driver = self.make_driver(env) if env else self.driver
        driver.start(exe, list(args))
        return driver, driver.wait_box()

    def expect_only_box(self, exe, text, icon, args=(), caption=CAPTION, buttons=('IDOK',), env=None):
        """The program shows this one box, ownerless, and ends with 0 once it
        is answered."""
        driver, box = self.run_to_box(exe, args, env)
        self.assertEqual(box['caption'], caption)
        self.assertEqual(box['text'], text)
        self.assertEqual(box['icon'], icon)
        self.assertEqual(box['owner'], 0)
        self.assertEqual([b['name'] for b in box['buttons']], list(buttons))
        driver.answer(box, buttons[-1])
        self.assertEqual(driver.exit_code(), 0)

    def expect_main_dialog(self, exe, args=()):
        self.driver.start(exe, list(args))
        dialog = self.driver.wait_dialog(caption=MAIN_DIALOG + os.path.basename(exe))
        self.driver.press(dialog, 2)   # Close
        self.assertEqual(self.driver.exit_code(), 0)


class ImageChecks(StartupCase):

    def test_damage_is_refused_with_its_box(self):
        _, plain = self.image('plain.exe')
        # The last byte before the payload is padding of the stub's last
        # section: covered by the CRC, never executed.
        stub_byte = str(int(plain['PayloadSectionOffset']) - 1)
        end_record = int(plain['EndRecordOffset'])
        # (builder options, expected text)
        cases = [
            ('byte in the stub', dict(flip=stub_byte), HEADER_CORRUPT),
            ('byte in the record', dict(flip='record+25'), HEADER_CORRUPT),
            ('byte in the text block', dict(flip='text+3'), HEADER_CORRUPT),
            ('file cut before the archive', dict(truncate=str(int(plain['ArchiveOffset']) - 10)),
             HEADER_CORRUPT),
            ('CRC from the section table, byte in the stub',
             dict(flags=0x800, flip=stub_byte), HEADER_CORRUPT),
            ('wrong entry point', dict(set={'ExpectedEntryPoint': '0x1234'}), DAMAGED),
            ('wrong entry point, no CRC check',
             dict(no_crc=True, set={'ExpectedEntryPoint': '0x1234'}), DAMAGED),
            ('end record not where recorded',
             dict(set={'EndRecordOffset': str(end_record + 1)}), DAMAGED),
            ('end record cut off', dict(truncate=str(end_record + 2)), DAMAGED),
        ]
        for name, options, text in cases:
            with self.subTest(name):
                exe, _ = self.image(**options)
                # "-info" would be answered by an intact image: these must not get that far.
                self.expect_only_box(exe, text, 'hand', args=['-info'])

    def check_cut(self, archive, size, text, **options):
        """Runs the image of archive cut to size bytes in auto mode: text is
        the box expected, None when the loader refuses the file."""
        exe = self.path('cut.exe')
        harness.build_image(archive, exe, truncate=size, **options)
        self.assertEqual(os.path.getsize(exe), size)
        out = self.path('out-%d' % size)
        os.makedirs(out)
        if text is None:
            with self.assertRaisesRegex(harness.DriverError, 'CreateProcess failed: error 193'):
                self.driver.start(exe, ['-auto', harness.windows_path(out)])
            return
        self.driver.start(exe, ['-auto', harness.windows_path(out)])
        if text is END_RECORD_READ_ERROR:
            # The run's error box belongs to the dialog.
            main = self.driver.wait_dialog(caption=options.get('title', MAIN_DIALOG + 'cut.exe'))
            box = self.driver.wait_box(exclude=[main])
            self.assertEqual(box['text'], text % harness.windows_path(exe))
            with zipfile.ZipFile(archive) as made:
                for entry in made.namelist():
                    with open(os.path.join(out, entry), 'rb') as unzipped:
                        self.assertEqual(unzipped.read(), made.read(entry))
        else:
            box = self.driver.wait_box()
            self.assertEqual(box['text'], text)
            self.assertEqual(os.listdir(out), [])
        self.driver.answer(box, 'IDOK')
        self.assertEqual(self.driver.exit_code(), 0)

    def test_cut_downloads(self):
        # A payload section of more than 4 KiB.  The loader maps its first
        # 4 KiB (its in-memory size, a page) and refuses a file whose size,
        # rounded up to whole 512-byte units, does not reach their end.  A
        # file that loads says it is damaged, unless the cut leaves the end
        # record's signature: then every entry is unzipped before the end
        # record comes up short.
        archive = self.path('payload.zip')
        with zipfile.ZipFile(archive, 'w', zipfile.ZIP_STORED) as made:
            made.writestr('noise.bin', bytes((i * 7919 >> 3) & 0xFF for i in range(6000)))
            made.writestr('docs/notes.txt', 'notes\n')
        printed = harness.build_image(archive, self.path('whole.exe'))
        section = int(printed['PayloadSectionOffset'])
        end_record = int(printed['EndRecordOffset'])
        self.assertGreater(end_record - section, 4096)
        # (file cut to this many bytes, expected box; None: not started)
        cases = [
            ('in the PE headers', 300, None),
            ('3.5 KiB into the payload section', section + 3584, None),
            ('a byte more', section + 3585, DAMAGED),
            ('in the archive data', section + 4500, DAMAGED),
            ('3 bytes into the end record', end_record + 3, DAMAGED),
            ('4 bytes into the end record', end_record + 4, END_RECORD_READ_ERROR),
        ]
        for name, size, text in cases:
            with self.subTest(name):
                self.check_cut(archive, size, text)

    def test_cut_downloads_of_a_small_payload(self):
        # A payload section of 1 KiB, mapped whole: a file must reach into
        # its last 512-byte unit.  A long info text puts the archive behind
        # that point, so a cut there can end inside the text block: the
        # check of everything before the archive then reads short.  A file
        # that holds all of it, and not a byte of the archive, passes that
        # check and says the download is damaged.
        archive = self.path('payload.zip')
        with zipfile.ZipFile(archive, 'w', zipfile.ZIP_STORED) as made:
            made.writestr('a.txt', 'a' * 200)
        options = dict(info='i' * 500, title='Small payload')
        printed = harness.build_image(archive, self.path('whole.exe'), **options)
        section = int(printed['PayloadSectionOffset'])
        archive_offset = int(printed['ArchiveOffset'])
        end_record = int(printed['EndRecordOffset'])
        self.assertEqual(int(printed['PayloadSectionRawSize']), 1024)
        self.assertGreater(archive_offset - section, 513)
        cases = [
            ('512 bytes into the section', section + 512, None),
            ('513 bytes into the section', section + 513, HEADER_CORRUPT),
            ('a byte short of the archive', archive_offset - 1, HEADER_CORRUPT),
            ('all but the archive', archive_offset, DAMAGED),
            ('3 bytes into the end record', end_record + 3, DAMAGED),
            ('4 bytes into the end record', end_record + 4, END_RECORD_READ_ERROR),
        ]
        for name, size, text in cases:
            with self.subTest(name):
                self.check_cut(archive, size, text, **options)

    def test_incomplete_image(self):
        # Checked after "-info", which still answers.
        exe, _ = self.image(set={'BuildComplete': '0'})
        self.expect_only_box(exe, INCOMPLETE, 'hand')
        self.expect_only_box(exe, INFO, 'none', args=['-info'])

    def test_accepted_images_answer_info(self):
        cases = [
            ('intact', dict()),
            ('CRC from the section table, DOS header changed', dict(flags=0x800, flip='dos+2')),
            ('CRC from the section table, PE header changed', dict(flags=0x800, flip='pe+88')),
            ('no CRC check, text block changed', dict(no_crc=True, unused='abcdef', flip='text+3')),
            ('no end-record check', dict(set={'EndRecordOffset': '0'})),
        ]
        for name, options in cases:
            with self.subTest(name):
                exe, _ = self.image(**options)
                self.expect_only_box(exe, INFO, 'none', args=['-info'])

    def test_unbuilt_stub_refuses_to_run(self):
        stub = self.path('stub.exe')
        with open(harness.env_path('EXTRACTOR_STUB'), 'rb') as source, open(stub, 'wb') as copy:
            copy.write(source.read())
        # Nothing recorded: the entry point does not match the record's 0.
        self.expect_only_box(stub, DAMAGED, 'hand')


class InfoSwitch(StartupCase):

    def test_info_forms(self):
        exe, _ = self.image()
        for args, shown in [(['-info'], True), (['x-infox'], True), (['-auto', 'C:\\a-info'], True),
                            (['-INFO'], False), (['/info'], False)]:
            with self.subTest(args=args):
                if shown:
                    self.expect_only_box(exe, INFO, 'none', args=args)
                else:
                    self.expect_main_dialog(exe, args)

    def test_no_text_block_gives_an_empty_box(self):
        exe, printed = self.image(no_text_block=True)
        self.assertEqual(printed['TextBlockOffset'], '0')
        self.expect_only_box(exe, '', 'none', args=['-info'])

    def test_patched_record_field_is_read(self):
        # The stub finds its text block only through the record.
        exe, printed = self.image()
        cases = [
            ('no text block recorded', '0', ''),
            # one byte later the block no longer holds five strings
            ('text block moved', str(int(printed['TextBlockOffset']) + 1), HEADER_CORRUPT),
        ]
        for name, offset, shown in cases:
            with self.subTest(name):
                patched, _ = self.image('patched.exe', set={'TextBlockOffset': offset})
                icon = 'hand' if shown == HEADER_CORRUPT else 'none'
                self.expect_only_box(patched, shown, icon, args=['-info'])


class WindowsVersion(StartupCase):

    def set_version(self, exe, version):
        key = 'HKCU\\Software\\Wine\\AppDefaults\\' + os.path.basename(exe)
        subprocess.run(['wine', 'reg', 'add', key, '/v', 'Version', '/d', version, '/f'],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def test_win32s_is_refused_but_info_answers(self):
        exe, _ = self.image('win31.exe')
        self.set_version(exe, 'win31')
        self.expect_only_box(exe, WIN32S, 'none')
        self.expect_only_box(exe, INFO, 'none', args=['-info'])

    def test_nt351_and_win95_run(self):
        for version in ['nt351', 'win95']:
            with self.subTest(version):
                exe, _ = self.image(version + '.exe')
                self.set_version(exe, version)
                self.expect_main_dialog(exe)


class IntroductoryMessage(StartupCase):

    def test_buttons_caption_and_answers(self):
        intro = 'Welcome to the test.'
        # flags, title, buttons, caption, answer, dialog follows
        cases = [
            (0, '', ['IDOK'], CAPTION, 'IDOK', True),
            (0x100000, '', ['IDOK'], CAPTION, 'IDOK', True),
            (0x80000, '', ['IDYES', 'IDNO'], CAPTION, 'IDYES', True),
            (0x80000, '', ['IDYES', 'IDNO'], CAPTION, 'IDNO', False),
            (0x180000, '', ['IDOK', 'IDCANCEL'], CAPTION, 'IDCANCEL', False),
            (0x80010, 'My Title', ['IDYES', 'IDNO'], 'My Title', 'IDNO', False),
            (0x10, '', ['IDOK'], CAPTION, 'IDOK', True),
            (0x0, 'Ignored Title', ['IDOK'], CAPTION, 'IDOK', True),
            # auto mode still waits for the message
            (0x80200, '', ['IDYES', 'IDNO'], CAPTION, 'IDNO', False),
        ]
        for flags, title, buttons, caption, answer, dialog_follows in cases:
            with self.subTest(flags=hex(flags), answer=answer):
                # Exactly these flags: a title given to the builder would set its own.
                exe, _ = self.image(intro=intro, title=title, set={'SettingsFlags': flags})
                self.driver.start(exe, [])
                box = self.driver.wait_box()
                self.assertEqual((box['caption'], box['text'], box['icon'], box['owner']),
                                 (caption, intro, 'none', 0))
                self.assertEqual([b['name'] for b in box['buttons']], buttons)
                self.driver.answer(box, answer)
                if dialog_follows:
                    dialog = self.driver.wait_dialog(caption=MAIN_DIALOG + 'sfx.exe')
                    self.driver.press(dialog, 2)
                self.assertEqual(self.driver.exit_code(), 0)


class DialogFont(StartupCase):

    def intro_line_pixels(self, env):
        """The introductory line as drawn on the screen (raw RGB bytes)."""
        exe, _ = self.image()
        driver = self.make_driver(env)
        driver.start(exe, [])
        dialog = driver.wait_dialog(caption=MAIN_DIALOG + 'sfx.exe')
        font = driver.control(dialog, 101)['font']
        left, top, right, bottom = driver.rect(dialog, 101)
        pixels = subprocess.run(
            ['import', '-window', 'root', '-crop',
             '%dx%d+%d+%d' % (right - left, bottom - top, left, top), 'rgb:-'],
            stdout=subprocess.PIPE, check=True).stdout
        driver.press(dialog, 2)
        self.assertEqual(driver.exit_code(), 0)
        return font, pixels

    def test_code_page_932_uses_the_double_byte_font(self):
        font, japanese = self.intro_line_pixels({'LANG': 'ja_JP.UTF-8'})
        if font is not None and 'name' in font:
            self.assertEqual((font['name'], font['height'], font['charset']), ('Helv', 14, 128))
        # Font handles cannot always be read from another process under Wine;
        # what is drawn can: the line looks different in the double-byte font.
        _, western = self.intro_line_pixels({'LANG': 'C.UTF-8'})
        self.assertTrue(japanese and western)
        self.assertNotEqual(japanese, western)


if __name__ == '__main__':
    harness.main()
