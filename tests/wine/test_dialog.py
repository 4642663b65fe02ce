"""The main dialog under Wine: title and introductory line, the folder box
and its defaults, Browse, the Unzip command with its refusals, status line,
Meter, overwrite and abort questions, Help and About."""

import os
import shutil
import subprocess
import time
import zipfile

import harness

CAPTION = 'Vorpax Self-Extractor'
INTRO = 'To unzip all files in %s to the specified folder press the Unzip button.'
HELP = ('To unzip all files in %s press the "Unzip" button. Files will be unzipped to the '
        'folder specified in the "Unzip To Folder" field. This folder will be created if it '
        'does not exist.\n\nYou can also unzip this file with a standard zip utility like '
        'Vorpax or PKUNZIP.')
ABOUT_FIRST_LINE = 'This self-extracting Zip file was created by'
NO_FOLDER = 'No folder specified.'
UNSUPPORTED = ('The selected folder contains unsupported\n'
               'characters, please choose a different folder.')
SUCCESS = '%d file(s) unzipped successfully'
ABORT_QUESTION = 'Abort unzip operation?'
OVERWRITE_QUESTION = 'File %s already exists.  Overwrite file?'

INTRO_LINE, OVERWRITE, FOLDER, STATUS, BROWSE, METER = 101, 102, 106, 109, 115, 201
UNZIP, CLOSE, HELP_BUTTON, ABOUT = 1, 2, 104, 112
METER_GET_RANGE, METER_GET_POSITION = 0x401, 0x403
DM_GETDEFID = 0x400
VK_ESCAPE, VK_SPACE = 0x1B, 0x20

FLAG_OVERWRITE, FLAG_KEEP_TITLE, FLAG_AUTO, FLAG_TITLE_DIALOG = 0x2, 0x10, 0x200, 0x40000


def make_zip(path, entries):
    """entries: (name, data) pairs, deflated."""
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)


def wine_reg(*args):
    subprocess.run(['wine', 'reg'] + list(args), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=harness.scaled(120), check=True)


class DialogTestCase(harness.WineTestCase):

    def build(self, name, entries=(('a.txt', b'alpha\n'),), **options):
        """Builds name (an .exe in the work folder) around a zip of entries."""
        zip_path = self.path(name + '.zip')
        make_zip(zip_path, entries)
        exe = self.path(name)
        self.printed = harness.build_image(zip_path, exe, **options)
        return exe

    def open_dialog(self, exe, args=(), driver=None):
        driver = driver or self.driver
        driver.start(exe, args)
        return driver.wait_dialog()

    def box(self, dialog, driver=None):
        """The next message box, which the dialog owns."""
        box = (driver or self.driver).wait_box(exclude=[dialog])
        self.assertEqual(box['owner'], dialog['hwnd'])
        return box

    def text(self, dialog, control, driver=None):
        return (driver or self.driver).get_text(dialog, control)

    def visible(self, dialog, control):
        return self.driver.control(dialog, control)['visible']

    def close_and_exit(self, dialog, driver=None):
        driver = driver or self.driver
        driver.press(dialog, CLOSE)
        self.assertEqual(driver.exit_code(), 0)

    def shot(self, name):
        harness.Driver.screenshot(self.path(name + '.png'))


class TitleAndIntro(DialogTestCase):

    def test_title_and_intro_line(self):
        name24 = 'abcdefghijklmnopqrst.exe'          # 24 characters: shown
        name25 = 'abcdefghijklmnopqrstu.exe'         # 25: replaced
        cases = [
            # name, options, title, name in the introductory line
            (name24, {}, '%s - %s' % (CAPTION, name24), name24),
            (name25, {}, '%s - %s' % (CAPTION, name25), 'this self-extractor file'),
            ('kept.exe', {'flags': FLAG_TITLE_DIALOG | FLAG_KEEP_TITLE, 'title': 'Install Tools'},
             'Install Tools', 'kept.exe'),
            # Without 0x10 the title text is never kept.
            # (A title given to the builder sets 0x10 too, unless the flags are set exactly.)
            ('notkept.exe', {'set': {'SettingsFlags': FLAG_TITLE_DIALOG}, 'title': 'Install Tools'}, 'Setup',
             'notkept.exe'),
            ('empty.exe', {'flags': FLAG_TITLE_DIALOG | FLAG_KEEP_TITLE, 'title': ''}, 'Setup', 'empty.exe'),
            # The overwrite default ticks the box.
            ('over.exe', {'flags': FLAG_OVERWRITE}, '%s - over.exe' % CAPTION, 'over.exe'),
        ]
        for name, options, title, intro_name in cases:
            with self.subTest(name=name):
                dialog = self.open_dialog(self.build(name, **options))
                self.assertEqual(dialog['caption'], title)
                self.assertEqual(self.text(dialog, INTRO_LINE), INTRO % intro_name)
                self.assertEqual(self.text(dialog, STATUS), '')
                self.assertFalse(self.visible(dialog, METER))
                self.assertFalse(self.visible(dialog, 111))
                self.assertEqual(self.driver.get_check(dialog, OVERWRITE),
                                 1 if options.get('flags', 0) & FLAG_OVERWRITE else 0)
                if name == name24:
                    self.shot('main-dialog')
                self.close_and_exit(dialog)


class FolderBox(DialogTestCase):

    def test_folder_from_settings(self):
        own = harness.windows_path(self.work)
        cases = [
            ('.', own),
            ('.\\', '.\\'),
            ('sub\\dir', 'sub\\dir'),
            ('C:\\Given\\', 'C:\\Given\\'),
        ]
        for index, (given, shown) in enumerate(cases):
            with self.subTest(folder=given):
                dialog = self.open_dialog(self.build('folder%d.exe' % index, folder=given))
                self.assertEqual(self.text(dialog, FOLDER), shown)
                self.close_and_exit(dialog)

    def test_default_folder_from_environment(self):
        # Wine takes TMP and TEMP from its registry when a process starts
        # from Unix, so the stub is started through cmd, which sets them.
        windows_temp = 'C:\\windows\\TEMP'
        cases = [
            # TMP, TEMP, folder shown
            ('C:\\tmpdir\\', 'C:\\tempdir', 'C:\\tmpdir'),
            ('F:\\', 'C:\\tempdir', 'F:\\'),
            ('C:\\two\\\\', None, 'C:\\two\\\\'),
            (None, 'C:\\tempdir\\', 'C:\\tempdir'),
            (None, None, windows_temp),
            # 260 characters fit the read; a longer value is passed over.
            ('C:\\' + 'x' * 257, 'C:\\tempdir', 'C:\\' + 'x' * 257),
            ('C:\\' + 'x' * 258, 'C:\\tempdir', 'C:\\tempdir'),
        ]
        for index, (tmp, temp, shown) in enumerate(cases):
            with self.subTest(tmp=tmp and tmp[:20], length=tmp and len(tmp), temp=temp):
                exe = self.build('env%d.exe' % index, no_text_block=True)
                settings = ''.join('set %s=%s&&' % (name, value or '')
                                   for name, value in (('TMP', tmp), ('TEMP', temp)))
                self.driver.start(self.cmd(),
                                  '/c "%s%s"' % (settings, harness.windows_path(exe)))
                dialog = self.driver.wait_dialog(caption='%s - env%d.exe' % (CAPTION, index), pid='any')
                self.assertEqual(self.text(dialog, FOLDER), shown)
                self.driver.press(dialog, CLOSE)
                self.assertEqual(self.driver.exit_code(), 0)

    def cmd(self):
        return harness.unix_path('C:\\windows\\system32\\cmd.exe')


class BrowseButton(DialogTestCase):

    def test_browse_follows_the_windows_version(self):
        # nt351: an NT system below version 4 runs on without Browse.
        for version, kept in (('nt351', False), ('nt40', True)):
            with self.subTest(version=version):
                name = 'browse_%s.exe' % version
                key = 'HKCU\\Software\\Wine\\AppDefaults\\' + name
                wine_reg('add', key, '/v', 'Version', '/d', version, '/f')
                self.addCleanup(wine_reg, 'delete', key, '/f')
                dialog = self.open_dialog(self.build(name, folder='C:\\Kept'))
                ids = [c['id'] for c in self.driver.controls(dialog)]
                self.assertEqual(BROWSE in ids, kept)
                if kept:
                    # Cancelling the browser leaves the folder box alone.
                    self.driver.press(dialog, BROWSE)
                    browser = self.driver.wait_dialog(caption='Browse for Folder')
                    self.driver.press(browser, 2)
                    self.driver.wait_gone(browser)
                    self.assertEqual(self.text(dialog, FOLDER), 'C:\\Kept')
                    # OK with nothing chosen is the desktop, which has a path.
                    self.driver.press(dialog, BROWSE)
                    browser = self.driver.wait_dialog(caption='Browse for Folder')
                    self.driver.press(browser, 1)
                    self.driver.wait_gone(browser)
                    self.assertRegex(self.text(dialog, FOLDER), r'^C:\\users\\[^\\]+\\Desktop$')
                self.close_and_exit(dialog)


class UnzipRefusals(DialogTestCase):

    def test_empty_folder_is_refused_and_enter_then_closes(self):
        dialog = self.open_dialog(self.build('nofolder.exe'))
        self.driver.set_text(dialog, FOLDER, '')
        self.driver.press(dialog, UNZIP)
        box = self.box(dialog)
        self.assertEqual((box['caption'], box['text'], box['icon'], box['owner']),
                         (CAPTION, NO_FOLDER, 'hand', dialog['hwnd']))
        self.shot('no-folder-box')
        self.driver.answer(box, 'IDOK')
        self.driver.wait_gone(box)
        self.assertTrue(self.driver.control(dialog, UNZIP)['enabled'])
        self.assertEqual(self.text(dialog, STATUS), '')
        # From the first press on Close is the default button.
        self.assertEqual(self.driver.send(dialog, DM_GETDEFID) & 0xFFFF, CLOSE)
        self.driver.post(dialog, harness.WM_KEYDOWN, 0x0D, 0, control_id=FOLDER)
        self.assertEqual(self.driver.exit_code(), 0)

    def test_double_byte_separator_is_refused_on_code_page_932(self):
        driver = self.make_driver({'LANG': 'ja_JP.UTF-8'})
        dialog = self.open_dialog(self.build('dbcs.exe'), driver=driver)
        # U+8868 is 0x95 0x5C in code page 932: its second byte is a backslash.
        driver.set_text(dialog, FOLDER, 'C:\\\u8868')
        driver.press(dialog, UNZIP)
        box = self.box(dialog, driver)
        self.assertEqual((box['text'], box['icon']), (UNSUPPORTED, 'hand'))
        self.shot('dbcs-refusal')
        driver.answer(box, 'IDOK')
        driver.wait_gone(box)
        # The double-byte font goes to the introductory and status lines only.
        fonts = {c: driver.control(dialog, c)['font'] for c in (INTRO_LINE, STATUS, FOLDER)}
        self.assertEqual((fonts[INTRO_LINE]['name'], fonts[INTRO_LINE]['charset']), ('Helv', 128))
        self.assertEqual(fonts[STATUS]['name'], 'Helv')
        self.assertEqual(fonts[FOLDER]['name'], 'MS Sans Serif')
        self.close_and_exit(dialog, driver)

    def test_escape_and_close_box_act_as_close(self):
        cases = [
            ('escape', lambda d: self.driver.post(d, harness.WM_KEYDOWN, VK_ESCAPE, 0, control_id=FOLDER)),
            ('close box', lambda d: self.driver.close_window(d)),
        ]
        for index, (how, close) in enumerate(cases):
            with self.subTest(how=how):
                dialog = self.open_dialog(self.build('close%d.exe' % index))
                close(dialog)
                self.assertEqual(self.driver.exit_code(), 0)


class HelpAndAbout(DialogTestCase):

    def test_help_names_the_file_and_about_shows_its_text(self):
        dialog = self.open_dialog(self.build('helpme.exe'))
        self.driver.press(dialog, HELP_BUTTON)
        box = self.box(dialog)
        self.assertEqual((box['caption'], box['text'], box['icon'], box['owner']),
                         (CAPTION, HELP % 'helpme.exe', 'none', dialog['hwnd']))
        self.shot('help-box')
        self.driver.answer(box, 'IDOK')
        self.driver.wait_gone(box)
        self.driver.press(dialog, ABOUT)
        box = self.box(dialog)
        self.assertEqual((box['caption'], box['icon']), (CAPTION, 'none'))
        self.assertTrue(box['text'].startswith(ABOUT_FIRST_LINE + '\n'), box['text'])
        self.shot('about-box')
        self.driver.answer(box, 'IDOK')
        self.driver.wait_gone(box)
        self.close_and_exit(dialog)

    def test_help_cuts_a_name_too_long_for_its_buffer(self):
        # The help text is formatted into 500 bytes; a 245-character name
        # (the longest that fits a path in C:\\) leaves room for only part.
        name = 'h' * 241 + '.exe'
        exe = harness.unix_path('C:\\' + name)
        self.addCleanup(lambda: os.path.exists(exe) and os.remove(exe))
        make_zip(self.path('long.zip'), [('a.txt', b'a')])
        harness.build_image(self.path('long.zip'), exe)
        self.driver.call('start', 'C:\\' + name, '"C:\\%s"' % name)
        dialog = self.driver.wait_dialog()
        self.assertEqual(dialog['caption'], '%s - %s' % (CAPTION, name))
        self.driver.press(dialog, HELP_BUTTON)
        box = self.box(dialog)
        room = 499 - (len(HELP) - 2)
        self.assertEqual(box['text'], HELP % name[:room])
        self.driver.answer(box, 'IDOK')
        self.driver.wait_gone(box)
        self.close_and_exit(dialog)


BIG = 20 << 20   # zeros from a tiny archive: a run of 0.2 s to seconds under Wine


class UnzipRuns(DialogTestCase):

    def build_run(self, name, entries, existing=(), **options):
        """An image that unzips into a fresh folder (C:\\ui_<name>, short
        enough for long entry names), where the files named in existing are
        already present (holding b'old')."""
        folder = 'C:\\ui_' + name
        out = harness.unix_path(folder)
        shutil.rmtree(out, ignore_errors=True)
        self.addCleanup(shutil.rmtree, out, True)
        os.makedirs(out, exist_ok=True)
        for existing_name in existing:
            with open(os.path.join(out, existing_name), 'wb') as f:
                f.write(b'old')
        return self.build(name, entries, folder=folder, **options), out

    def read(self, out, name):
        with open(os.path.join(out, name), 'rb') as f:
            return f.read()

    def overwrite_question(self, dialog):
        box = self.box(dialog)
        self.assertEqual(box['caption'], CAPTION)
        self.assertTrue(box['text'].startswith('File ') and
                        box['text'].endswith('already exists.  Overwrite file?'), box['text'])
        self.assertEqual([b['name'] for b in box['buttons']], ['IDYES', 'IDNO', 'IDCANCEL'])
        return box

    def success(self, dialog, count):
        box = self.box(dialog)
        self.assertEqual((box['text'], box['icon']), (SUCCESS % count, 'none'))
        return box

    def test_status_line_and_overwrite_answers(self):
        entries = [('docs/a.txt', b'new a'), ('b.txt', b'new b')]
        cases = [
            # answer, files counted, b.txt afterwards
            ('IDYES', 2, b'new b'),
            ('IDNO', 1, b'old'),
            ('IDCANCEL', None, b'old'),
        ]
        for answer, count, b_after in cases:
            with self.subTest(answer=answer):
                # A total below 3 keeps the timer from ever showing the Meter.
                exe, out = self.build_run('over_%s.exe' % answer, entries, existing=['b.txt'],
                                          set={'TotalUncompressedSize': 2})
                dialog = self.open_dialog(exe)
                self.driver.press(dialog, UNZIP)
                box = self.overwrite_question(dialog)
                # The entry before names only its file, not its folder.
                self.assertEqual(self.text(dialog, STATUS), 'Unzipping a.txt')
                self.assertFalse(self.driver.control(dialog, UNZIP)['enabled'])
                self.assertFalse(self.visible(dialog, METER))
                self.driver.answer(box, answer)
                if count is None:
                    # Cancel aborts the run, and the dialog closes without a box.
                    self.assertEqual(self.driver.exit_code(), 0)
                else:
                    done = self.success(dialog, count)
                    self.assertEqual(self.text(dialog, STATUS), SUCCESS % count)
                    self.driver.answer(done, 'IDOK')
                    self.driver.wait_gone(done)
                    self.assertTrue(self.driver.control(dialog, UNZIP)['enabled'])
                    self.close_and_exit(dialog)
                self.assertEqual(self.read(out, 'docs/a.txt'), b'new a')
                self.assertEqual(self.read(out, 'b.txt'), b_after)

    def test_meter_shown_at_once_for_a_large_archive(self):
        # An end record at or beyond 0x80000 shows the Meter from the start.
        # The second name is longer than the Meter's text has room for: the
        # Meter paints it cut while the question about it is open.
        long_name = 'b' * 146 + '.txt'
        entries = [('a.bin', os.urandom(600 << 10)), (long_name, b'new b')]
        exe, out = self.build_run('large.exe', entries, existing=[long_name])
        self.assertGreaterEqual(int(self.printed['EndRecordOffset']), 0x80000)
        dialog = self.open_dialog(exe)
        self.driver.press(dialog, UNZIP)
        box = self.overwrite_question(dialog)
        self.assertTrue(self.visible(dialog, METER))
        self.assertFalse(self.visible(dialog, STATUS))
        self.assertEqual(self.driver.send(dialog, METER_GET_RANGE, control_id=METER), 100)
        # The question brings the Meter up to date: all of a.bin's full
        # chunks out of the total.
        total = int(self.printed['TotalUncompressedSize'])
        self.assertEqual(self.driver.send(dialog, METER_GET_POSITION, control_id=METER),
                         (600 << 10) * 100 // total)
        self.shot('meter-at-once')
        self.driver.answer(box, 'IDYES')
        done = self.success(dialog, 2)
        # After the run the status line is back with the final text.
        self.assertFalse(self.visible(dialog, METER))
        self.assertTrue(self.visible(dialog, STATUS))
        self.assertEqual(self.text(dialog, STATUS), SUCCESS % 2)
        self.assertEqual(self.driver.send(dialog, METER_GET_POSITION, control_id=METER), 100)
        self.driver.answer(done, 'IDOK')
        self.close_and_exit(dialog)

    def test_meter_shown_by_the_timer_in_a_long_run(self):
        entries = [('a.txt', b'new a'), ('big.bin', bytes(BIG)), ('z.txt', b'new z')]
        cases = [
            # settings, Meter shown at the question about z.txt.  With a
            # total this large the run is still in its first third when the
            # timer fires.
            ({'TotalUncompressedSize': 0x7FFFFFFF}, True),
            # The timer finds the run past a third of this total.
            ({'TotalUncompressedSize': 2}, False),
        ]
        for index, (settings, shown) in enumerate(cases):
            with self.subTest(settings=settings):
                exe, out = self.build_run('timer%d.exe' % index, entries, existing=['a.txt', 'z.txt'],
                                          set=settings or None)
                self.assertLess(int(self.printed['EndRecordOffset']), 0x80000)
                dialog = self.open_dialog(exe)
                self.driver.press(dialog, UNZIP)
                # A fast machine unzips big.bin within the timer's half
                # second, so the program is held at the question about
                # a.txt, answered, until a tick has come due: the answer
                # comes first, and the tick then finds the run going.
                box = self.overwrite_question(dialog)
                self.driver.suspend(dialog)
                self.driver.press(box, harness.BUTTON_IDS['IDNO'])
                time.sleep(1.0)
                self.driver.resume(dialog)
                self.driver.wait_gone(box)
                box = self.overwrite_question(dialog)
                self.assertIn('z.txt', box['text'])
                self.assertEqual(self.visible(dialog, METER), shown)
                self.assertEqual(self.visible(dialog, STATUS), not shown)
                if shown:
                    self.shot('meter-by-timer')
                else:
                    self.assertEqual(self.text(dialog, STATUS), 'Unzipping big.bin')
                self.driver.answer(box, 'IDNO')
                done = self.success(dialog, 1)
                self.assertTrue(self.visible(dialog, STATUS))
                self.assertFalse(self.visible(dialog, METER))
                self.driver.answer(done, 'IDOK')
                self.close_and_exit(dialog)

    def test_auto_mode_unzips_and_closes_without_a_box(self):
        exe, out = self.build_run('auto.exe', [('a.txt', b'auto a'), ('sub/b.txt', b'auto b')],
                                  flags=FLAG_AUTO)
        self.driver.start(exe)
        self.assertEqual(self.driver.exit_code(), 0)
        self.assertEqual(self.read(out, 'a.txt'), b'auto a')
        self.assertEqual(self.read(out, 'sub/b.txt'), b'auto b')

    def test_abort_question_during_a_run(self):
        # Large enough that the input arrives long before big.bin is done,
        # however fast the machine writes.
        size = 5 * BIG
        entries = [('first.txt', b'new'), ('big.bin', bytes(size))]
        cases = [
            # how, answer, run completes
            ('posted key', 'IDYES', False),
            ('posted key', 'IDNO', True),
            ('real click on Close', 'IDYES', False),
            ('character without bit 31', None, True),
        ]
        for index, (how, answer, completes) in enumerate(cases):
            with self.subTest(how=how, answer=answer):
                exe, out = self.build_run('abort%d.exe' % index, entries, existing=['first.txt'],
                                          set={'TotalUncompressedSize': 2})
                dialog = self.open_dialog(exe)
                self.driver.press(dialog, UNZIP)
                # The question about first.txt holds the run until big.bin,
                # which takes seconds, is next.
                box = self.overwrite_question(dialog)
                self.driver.answer(box, 'IDYES')
                self.driver.wait_gone(box)
                if how == 'posted key':
                    self.driver.post(dialog, harness.WM_KEYDOWN, VK_SPACE, 0x00390001, control_id=FOLDER)
                elif how == 'real click on Close':
                    left, top, right, bottom = self.driver.rect(dialog, CLOSE)
                    subprocess.run(['xdotool', 'mousemove', str((left + right) // 2),
                                    str((top + bottom) // 2), 'click', '1'], check=True, timeout=harness.scaled(30))
                else:
                    self.driver.post(dialog, harness.WM_CHAR, ord('x'), 0x00010001, control_id=FOLDER)
                if answer:
                    question = self.box(dialog)
                    self.assertEqual((question['caption'], question['text'], question['icon']),
                                     (CAPTION, ABORT_QUESTION, 'question'))
                    self.assertEqual([b['name'] for b in question['buttons']], ['IDYES', 'IDNO'])
                    self.shot('abort-question')
                    self.driver.answer(question, answer)
                if completes:
                    done = self.success(dialog, 2)
                    self.driver.answer(done, 'IDOK')
                    self.driver.wait_gone(done)
                    # Neither the key nor the character reached the folder box.
                    self.assertEqual(self.text(dialog, FOLDER), 'C:\\ui_abort%d.exe' % index)
                    self.close_and_exit(dialog)
                    self.assertEqual(os.path.getsize(os.path.join(out, 'big.bin')), size)
                else:
                    self.assertEqual(self.driver.exit_code(), 0)
                    # The run stopped at the next write: big.bin is missing or
                    # partly written (what was written stays).
                    big = os.path.join(out, 'big.bin')
                    self.assertFalse(os.path.exists(big) and os.path.getsize(big) == size)


if __name__ == '__main__':
    harness.main()
