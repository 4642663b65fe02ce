"""Run archiver under Wine: the registered open command is cut at its first
blank and started on our own path; a missing registration or a held Shift
key shows the not-found text, a failed start leaves the dialog as it was."""

import os
import shutil
import subprocess
import time

import harness
from test_dialog import CAPTION, DialogTestCase

RUN_ARCHIVER = 113
KEY = 'HKCR\\vorpax\\shell\\open\\command'
NOT_FOUND_FIRST_LINE = 'Vorpax not found on your system.'


def wine_reg(*args, check=True):
    return subprocess.run(['wine', 'reg'] + list(args), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=harness.scaled(120), check=check).returncode


class RunArchiver(DialogTestCase):

    def setUp(self):
        super().setUp()
        wine_reg('delete', 'HKCR\\vorpax', '/f', check=False)
        self.addCleanup(wine_reg, 'delete', 'HKCR\\vorpax', '/f', check=False)

    def recorder(self, folder):
        """recordargs.exe copied into folder; answers its Windows path and the
        Unix path of the file it writes."""
        os.makedirs(folder, exist_ok=True)
        exe = os.path.join(folder, 'recordargs.exe')
        shutil.copy(os.path.join(harness.env_path('EXTRACTOR_TOOLS'), 'recordargs.exe'), exe)
        return harness.windows_path(exe), os.path.join(folder, 'recordargs.txt')

    def register(self, value):
        wine_reg('add', KEY, '/ve', '/d', value, '/f')

    def recorded(self, record):
        harness.wait_until(lambda: os.path.exists(record), 'the registered program to write ' + record)
        with open(record, 'rb') as f:
            return f.read().decode('latin-1')

    def assert_stays_without_box(self, dialog):
        # Give a box time to appear; none may, and the dialog stays.
        time.sleep(2.0 * harness.timeout_scale())
        windows = self.driver.windows()
        self.assertEqual([w['hwnd'] for w in windows], [dialog['hwnd']])
        self.assertTrue(self.driver.running())

    def test_registered_command_is_started_on_our_path(self):
        rec, record = self.recorder(self.path('rec'))
        cases = [
            ('program and placeholder', '%s "%%1"' % rec),
            ('program alone', rec),
            ('program with further arguments', '%s /open "%%1"' % rec),
        ]
        for index, (what, value) in enumerate(cases):
            with self.subTest(what=what):
                if os.path.exists(record):
                    os.remove(record)
                self.register(value)
                exe = self.build('run%d.exe' % index)
                dialog = self.open_dialog(exe)
                self.driver.press(dialog, RUN_ARCHIVER)
                # Started: the dialog ends.
                self.assertEqual(self.driver.exit_code(), 0)
                self.assertEqual(self.recorded(record), '%s "%s"' % (rec, harness.windows_path(exe)))

    def test_commands_that_do_not_start_leave_the_dialog(self):
        quoted_rec, quoted_record = self.recorder(self.path('rec dir'))
        cases = [
            # A quoted path is cut at its blank too, inside the quotes: the
            # start fails, with no message.
            ('quoted path with a blank', '"%s" "%%1"' % quoted_rec),
            ('missing program', 'Z:\\nonexistent\\nothing.exe "%1"'),
            # Nothing before the first blank: nothing is started.
            ('empty value', ''),
        ]
        for index, (what, value) in enumerate(cases):
            with self.subTest(what=what):
                self.register(value)
                dialog = self.open_dialog(self.build('fail%d.exe' % index))
                self.driver.press(dialog, RUN_ARCHIVER)
                if value:
                    self.assert_stays_without_box(dialog)
                else:
                    self.assert_not_found(dialog)
                self.close_and_exit(dialog)
        self.assertFalse(os.path.exists(quoted_record))

    def assert_not_found(self, dialog, shot=None):
        box = self.box(dialog)
        self.assertEqual((box['caption'], box['icon']), (CAPTION, 'none'))
        self.assertTrue(box['text'].startswith(NOT_FOUND_FIRST_LINE + '\n\n'), box['text'])
        if shot:
            self.shot(shot)
        self.driver.answer(box, 'IDOK')
        self.driver.wait_gone(box)
        self.assertTrue(self.driver.running())

    def test_no_registration_shows_the_not_found_text(self):
        dialog = self.open_dialog(self.build('none.exe'))
        self.driver.press(dialog, RUN_ARCHIVER)
        self.assert_not_found(dialog, shot='not-found-box')
        self.close_and_exit(dialog)

    def test_shift_held_shows_the_not_found_text(self):
        rec, record = self.recorder(self.path('rec'))
        self.register('%s "%%1"' % rec)
        dialog = self.open_dialog(self.build('shift.exe'))
        left, top, right, bottom = self.driver.rect(dialog, RUN_ARCHIVER)
        self.addCleanup(subprocess.run, ['xdotool', 'keyup', 'shift'], timeout=harness.scaled(30))
        # A real click with Shift down: the key state comes with the input.
        subprocess.run(['xdotool', 'mousemove', str((left + right) // 2), str((top + bottom) // 2),
                        'keydown', 'shift', 'click', '1', 'keyup', 'shift'], check=True, timeout=harness.scaled(30))
        self.assert_not_found(dialog)
        self.close_and_exit(dialog)
        self.assertFalse(os.path.exists(record))


if __name__ == '__main__':
    harness.main()
