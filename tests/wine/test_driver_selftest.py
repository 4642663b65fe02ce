"""The test driver and harness, exercised on boxdemo.exe.

boxdemo FLAGS CAPTION TEXT shows MessageBoxA(NULL, TEXT, CAPTION, FLAGS),
then "Demo Dialog" (edit 100 holding "start", check box 101, OK, Cancel);
OK echoes the edit's text in a box captioned "Echo" (information icon)
owned by the dialog.  Exit code: the box's answer + 16 if the dialog ended
with OK + 32 if ticked.  On request it stops reading its messages for a
while or for good (see boxdemo.cpp).
"""

import concurrent.futures
import os
import time

import harness

MB_OK, MB_OKCANCEL, MB_ABORTRETRYIGNORE, MB_YESNOCANCEL, MB_YESNO = 0, 1, 2, 3, 4
MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONASTERISK = 0x10, 0x20, 0x30, 0x40

EDIT, CHECK = 100, 101
BOX_TEXT, BOX_ICON = 0xFFFF, 1088

BM_GETCHECK, DM_GETDEFID = 0x00F0, 0x0400
DC_HASDEFID = 0x534B
# boxdemo's own messages: a stall, which it answers and then stops reading
# its messages, and boxes whose icons never paint.
STALL, UNPAINTED_ICONS = 0x8001, 0x8002
FOR_GOOD = 0xFFFFFFFF
# Windows, and Wine, count a thread as hung once it has not looked at its
# messages for 5 s; the request is sent REQUEST_AFTER s into a stall, past
# that, and the stall goes on STALL_LEFT s more (scaled for slow machines),
# which the request waits out.
REQUEST_AFTER, STALL_LEFT = 8.0, 12.0


def boxdemo():
    return os.path.join(harness.env_path('EXTRACTOR_TOOLS'), 'boxdemo.exe')


class MessageBoxes(harness.WineTestCase):

    def test_box_is_read_and_answered(self):
        cases = [
            # flags, buttons in order, icon, answer, exit code
            (MB_OK | MB_ICONHAND, ['IDOK'], 'hand', 'IDOK', 1),
            (MB_YESNO | MB_ICONQUESTION, ['IDYES', 'IDNO'], 'question', 'IDNO', 7),
            (MB_OKCANCEL | MB_ICONEXCLAMATION, ['IDOK', 'IDCANCEL'], 'exclamation', 'IDCANCEL', 2),
            (MB_ABORTRETRYIGNORE | MB_ICONASTERISK, ['IDABORT', 'IDRETRY', 'IDIGNORE'], 'asterisk', 'IDRETRY', 4),
            (MB_YESNOCANCEL, ['IDYES', 'IDNO', 'IDCANCEL'], 'none', 'IDYES', 6),
        ]
        for flags, buttons, icon, answer, code in cases:
            with self.subTest(flags=hex(flags)):
                caption, text = 'Caption %d' % flags, 'Line one\nLine "two" 100%'
                self.driver.start(boxdemo(), [str(flags), caption, text])
                box = self.driver.wait_box()
                self.assertEqual(box['caption'], caption)
                self.assertEqual(box['text'], text)
                self.assertEqual(box['owner'], 0)
                self.assertEqual([b['name'] for b in box['buttons']], buttons)
                self.assertEqual(box['icon'], icon)
                self.driver.answer(box, answer)
                self.driver.wait_gone(box)
                dialog = self.driver.wait_dialog(caption='Demo Dialog')
                self.driver.press(dialog, 2)
                self.assertEqual(self.driver.exit_code(), code)

    def test_round_trip_time(self):
        # Not a limit: printed so that slow set-ups show in the log.
        self.driver.start(boxdemo(), ['0', 'Timing', 'Timing'])
        started = time.monotonic()
        box = self.driver.wait_box()
        shown = time.monotonic()
        self.driver.answer(box, 'IDOK')
        self.driver.wait_dialog(caption='Demo Dialog')
        answered = time.monotonic()
        print('\nbox shown %.2f s after start; answer to next window %.2f s'
              % (shown - started, answered - shown))


class Dialogs(harness.WineTestCase):

    def open_dialog(self, *args):
        self.driver.start(boxdemo(), list(args) or ['0', 'Hello', 'Hello'])
        self.driver.answer(self.driver.wait_box(), 'IDOK')
        return self.driver.wait_dialog(caption='Demo Dialog')

    def test_controls_are_listed(self):
        dialog = self.open_dialog()
        self.assertFalse(dialog['is_box'])
        controls = {c['id']: c for c in self.driver.controls(dialog)}
        self.assertEqual(sorted(controls), [1, 2, EDIT, CHECK, 102])
        self.assertEqual((controls[EDIT]['class'], controls[EDIT]['text']), ('Edit', 'start'))
        self.assertEqual((controls[1]['class'], controls[1]['text']), ('Button', 'OK'))
        self.assertEqual(controls[102]['text'], 'Type something:')
        self.assertTrue(all(c['visible'] and c['enabled'] for c in controls.values()))
        left, top, right, bottom = self.driver.rect(dialog)
        self.assertGreater(right - left, 0)
        self.assertGreater(bottom - top, 0)
        # 8 points at 96 dots per inch, as the template asks.
        for control in controls.values():
            font = control['font']
            self.assertEqual((font['system'], font['name'], font['height']), (False, 'MS Shell Dlg', -11))

    def test_box_controls_read_in_the_boxs_process(self):
        self.driver.start(boxdemo(), ['0x10', 'Fonts', 'Fonts'])
        box = self.driver.wait_box()
        fonts = {c['id']: c['font'] for c in self.driver.controls(box)}
        self.assertEqual(fonts[1088], {'system': True})
        self.assertFalse(fonts[0xFFFF]['system'])
        self.assertEqual(fonts[0xFFFF]['name'], fonts[1]['name'])

    def test_edit_and_check_reach_the_program(self):
        dialog = self.open_dialog()
        self.driver.set_text(dialog, EDIT, 'typed by the driver')
        self.assertEqual(self.driver.get_text(dialog, EDIT), 'typed by the driver')
        self.driver.set_check(dialog, CHECK)
        self.assertEqual(self.driver.get_check(dialog, CHECK), harness.BST_CHECKED)
        self.driver.press(dialog, 1)
        echo = self.driver.wait_box(exclude=[dialog])
        self.assertEqual((echo['caption'], echo['text']), ('Echo', 'typed by the driver'))
        self.assertEqual(echo['owner'], dialog['hwnd'])
        self.assertEqual(len(self.driver.windows()), 2)
        self.driver.answer(echo, 'IDOK')
        self.assertEqual(self.driver.exit_code(), 1 + 16 + 32)

    def test_posted_messages_arrive(self):
        dialog = self.open_dialog()
        # A click on the check box, then WM_CLOSE: the dialog ends as Cancel.
        self.driver.click(dialog, CHECK)
        harness.wait_until(lambda: self.driver.get_check(dialog, CHECK) == harness.BST_CHECKED,
                           'the click to tick the check box')
        self.driver.post(dialog, harness.WM_CLOSE)
        self.assertEqual(self.driver.exit_code(), 1 + 32)

    def test_a_suspended_program_meets_posted_messages_when_resumed(self):
        dialog = self.open_dialog()
        self.driver.suspend(dialog)
        self.driver.press(dialog, 2)
        # Cancel ends it at once, once it reads the message.
        time.sleep(1.0)
        self.assertTrue(self.driver.running())
        self.driver.resume(dialog)
        self.assertEqual(self.driver.exit_code(), 1)

    def test_texts_in_code_page_932(self):
        driver = self.make_driver(env={'LANG': 'ja_JP.UTF-8'})
        self.assertEqual(driver.info()['acp'], 932)
        text = '\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8'
        driver.start(boxdemo(), ['0', '\u30bf\u30a4\u30c8\u30eb', text])
        box = driver.wait_box()
        self.assertEqual((box['caption'], box['text']), ('\u30bf\u30a4\u30c8\u30eb', text))
        driver.answer(box, 'IDOK')
        dialog = driver.wait_dialog(caption='Demo Dialog')
        driver.set_text(dialog, EDIT, text)
        driver.press(dialog, 1)
        self.assertEqual(driver.wait_box(exclude=[dialog])['text'], text)


def echo_shown(driver):
    """boxdemo with its dialog and, over it, the Echo box: a program with a
    message box and a dialog's edit and check box at the same time."""
    driver.start(boxdemo(), ['0', 'Slow', 'Slow'])
    driver.answer(driver.wait_box(), 'IDOK')
    dialog = driver.wait_dialog(caption='Demo Dialog')
    driver.press(dialog, 1)
    return dialog, driver.wait_box(exclude=[dialog])


def set_and_read_text(driver, dialog, echo, timeout):
    driver.set_text(dialog, EDIT, 'typed slowly', timeout=timeout)
    return driver.get_text(dialog, EDIT)


def set_and_read_check(driver, dialog, echo, timeout):
    driver.set_check(dialog, CHECK, timeout=timeout)
    return driver.get_check(dialog, CHECK)


# Each kind of request, what it answers once a program that had stopped is
# back, and how it fails when the program never comes back.  The request's
# first message is the one that meets the stopped program.
WINDOW = r'window 0x[0-9a-f]+'
SLOW_REQUESTS = [
    ('send',
     lambda d, dialog, echo, t: d.send(dialog, DM_GETDEFID, timeout=t), DC_HASDEFID << 16 | 1,
     r'^send: could not send message 0x400 to %s: no answer within ' % WINDOW),
    ('text of a window',
     lambda d, dialog, echo, t: d.get_text(echo, timeout=t), 'Echo',
     r'^get_text: could not read the text of %s: no answer within ' % WINDOW),
    ('text of a control',
     lambda d, dialog, echo, t: d.get_text(echo, BOX_TEXT, timeout=t), 'start',
     r'^get_text: could not read the text of %s \(control 65535\): no answer within ' % WINDOW),
    ('set text', set_and_read_text, 'typed slowly',
     r'^set_text: could not set the text of %s \(control 100\): no answer within ' % WINDOW),
    ('get check',
     lambda d, dialog, echo, t: d.get_check(dialog, CHECK, timeout=t), harness.BST_UNCHECKED,
     r'^get_check: could not read the check of %s \(control 101\): no answer within ' % WINDOW),
    ('set check', set_and_read_check, harness.BST_CHECKED,
     r'^set_check: could not set the check of %s \(control 101\): no answer within ' % WINDOW),
    ('icon of a box',
     lambda d, dialog, echo, t: d.describe(echo, timeout=t)['icon'], 'asterisk',
     r'^describe: could not read the icon of %s \(control 1088\): no answer within ' % WINDOW),
    ('font of a control',
     lambda d, dialog, echo, t: d.control(dialog, EDIT, timeout=t)['font']['name'], 'MS Shell Dlg',
     r'^control: could not read the font of %s \(control 100\): no answer within ' % WINDOW),
    ('window by its caption',
     lambda d, dialog, echo, t: d.wait_window(caption='Echo', exclude=[dialog], timeout=t)['text'], 'start',
     r'^wait_window: could not read the text of %s: no answer within ' % WINDOW),
]


class SlowPrograms(harness.WineTestCase):

    def ask_each_when_stopped(self, stall_ms, limit):
        """For each kind of request, side by side: a program of its own
        stops reading its messages for stall_ms, and REQUEST_AFTER s later,
        once Windows counts it as hung, the request is made with limit.  Answers,
        for each, (driver, dialog, stalls that met a message before,
        the answer or the DriverError, seconds the request took)."""

        def stop_and_ask(case):
            _, request, _, _ = case
            driver = self.make_driver()
            dialog, echo = echo_shown(driver)
            met = driver.send(dialog, STALL, 0, stall_ms)
            time.sleep(REQUEST_AFTER)
            start = time.monotonic()
            try:
                outcome = request(driver, dialog, echo, limit)
            except harness.DriverError as error:
                outcome = error
            return driver, dialog, met, outcome, time.monotonic() - start

        with concurrent.futures.ThreadPoolExecutor(len(SLOW_REQUESTS)) as pool:
            return list(pool.map(stop_and_ask, SLOW_REQUESTS))

    def test_requests_wait_for_a_program_that_has_stopped(self):
        stall_ms = int((REQUEST_AFTER + STALL_LEFT * harness.timeout_scale()) * 1000)
        outcomes = self.ask_each_when_stopped(stall_ms, None)
        for (name, _, answer, _), (driver, dialog, met, outcome, _) in zip(SLOW_REQUESTS, outcomes):
            with self.subTest(request=name):
                self.assertEqual(outcome, answer)
                self.assertEqual(driver.send(dialog, STALL, 0, 0), met + 1,
                                 'no message of the request was waiting when the stall ended')

    def test_requests_fail_clearly_when_a_program_stops_for_good(self):
        # Short, as a limit that is meant to run out.
        limit = 15.0
        outcomes = self.ask_each_when_stopped(FOR_GOOD, limit)
        for (name, _, _, error), (_, _, _, outcome, took) in zip(SLOW_REQUESTS, outcomes):
            with self.subTest(request=name):
                self.assertRegex(str(outcome), error + r'[0-9.]+ s$')
                # It waited for the whole limit, not giving up on a thread
                # that merely looked hung.
                self.assertGreaterEqual(took, limit * harness.timeout_scale() - 0.5)


class Failures(harness.WineTestCase):

    def test_waits_time_out(self):
        self.driver.start(boxdemo(), ['0', 'Stays', 'Stays'])
        box = self.driver.wait_box()
        with self.assertRaisesRegex(harness.DriverError, 'timeout'):
            self.driver.wait_window(timeout=0.5, exclude=[box])
        with self.assertRaisesRegex(harness.DriverError, 'timeout'):
            self.driver.wait_gone(box, timeout=0.5)
        result = self.driver.wait_exit(timeout=0.5)
        self.assertEqual((result['exited'], result['killed']), (False, True))
        self.assertFalse(self.driver.running())

    def test_closed_driver_leaves_nothing_running(self):
        first = self.make_driver()
        first.start(boxdemo(), ['0', 'Orphan test', 'Orphan test'])
        first.wait_box()
        first.close()
        survivors = [w for w in self.driver.windows(pid='any') if w['caption'] == 'Orphan test']
        self.assertEqual(survivors, [])

    def test_requests_to_a_window_that_has_gone_say_so(self):
        self.driver.start(boxdemo(), ['0', 'Gone', 'Gone'])
        box = self.driver.wait_box()
        self.driver.answer(box, 'IDOK')
        dialog = self.driver.wait_dialog(caption='Demo Dialog')
        self.driver.press(dialog, 2)
        self.assertEqual(self.driver.exit_code(), 1)
        gone = r'no such window 0x%x \(or it is gone\)$'
        for command, call, window in [
                ('describe', lambda: self.driver.describe(box), box),
                ('get_text', lambda: self.driver.get_text(dialog, EDIT), dialog),
                ('send', lambda: self.driver.send(dialog, 0), dialog)]:
            with self.subTest(request=command):
                with self.assertRaisesRegex(harness.DriverError, '^%s: ' % command + gone % window['hwnd']):
                    call()

    def test_an_icon_not_painted_in_time_is_an_error(self):
        # Short, as a limit that is meant to run out.
        limit = 15.0
        self.driver.start(boxdemo(), ['0', 'Unpainted', 'Unpainted'])
        self.driver.answer(self.driver.wait_box(), 'IDOK')
        dialog = self.driver.wait_dialog(caption='Demo Dialog')
        self.driver.send(dialog, UNPAINTED_ICONS)
        self.driver.press(dialog, 1)
        start = time.monotonic()
        with self.assertRaisesRegex(harness.DriverError, r'^wait_window: could not read the icon of %s '
                                    r'\(control 1088\): no system icon on the screen within [0-9.]+ s$' % WINDOW):
            self.driver.wait_box(exclude=[dialog], timeout=limit)
        self.assertGreaterEqual(time.monotonic() - start, limit * harness.timeout_scale() - 0.5)

    def test_bad_requests_are_refused(self):
        for args in [('nonsense',), ('press', 12345, 1), ('wait_exit', 10)]:
            with self.subTest(request=args[0]):
                with self.assertRaises(harness.DriverError):
                    self.driver.call(*args)


if __name__ == '__main__':
    harness.main()
