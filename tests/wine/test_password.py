"""Encrypted archives: the password dialog and traditional decryption.

Archives come from real tools (zip -P, also written to a pipe, and 7zz with
ZipCrypto); what the stub extracts is compared with what `unzip -P` extracts
from the same archive.
"""

import filecmp
import os
import struct
import subprocess
import zlib

import harness

ASK_PASSWORD = 0x100
PASSWORD_CAPTION = 'Vorpax Self-Extractor - Password'
PASSWORD_PROMPT = 'This self-extracting Zip file is password protected.\n\nPlease type the &password:'
UNZIP, CLOSE = 1, 2                 # main dialog buttons
FOLDER, STATUS = 106, 109
PASSWORD_EDIT, OK, CANCEL = 402, 1, 2

# Deflates well and spans many 2048-byte refills.
BIG_TEXT = b''.join(b'line %05d: the archive refill decrypts every block in place\r\n' % i
                    for i in range(700))
SMALL_BINARY = bytes((i * 37 + 11) % 256 for i in range(3000))


def run_tool(command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)


# ---- the cipher, for the one-in-256 wrong password ---------------------------

def _crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


_TABLE = _crc_table()


def decrypt(password, data):
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(b):
        keys[0] = (keys[0] >> 8) ^ _TABLE[(keys[0] ^ b) & 0xFF]
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = (keys[2] >> 8) ^ _TABLE[(keys[2] ^ (keys[1] >> 24)) & 0xFF]

    for b in password:
        update(b)
    out = bytearray()
    for c in data:
        t = (keys[2] | 2) & 0xFFFF
        p = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
        out.append(p)
        update(p)
    return bytes(out)


def first_local_header(zip_path):
    """Flags, time, CRC-32, compressed size and data of the first entry."""
    with open(zip_path, 'rb') as f:
        data = f.read()
    assert data[:4] == b'PK\x03\x04'
    _, flags, _, time, _, crc, size, _, name_length, extra_length = struct.unpack('<HHHHHIIIHH', data[4:30])
    start = 30 + name_length + extra_length
    return flags, time, crc, size, data[start:start + size]


class PasswordTests(harness.WineTestCase):

    # ---- fixtures ----------------------------------------------------------

    def write_files(self, folder, files):
        os.makedirs(self.path(folder), exist_ok=True)
        for name, content in files:
            with open(self.path(folder, name), 'wb') as f:
                f.write(content)
        return self.path(folder)

    def zip_archive(self, name, files, password, kind='zip'):
        """files: (name, content, encrypted) in archive order."""
        source = self.write_files('src-' + name, [(n, c) for n, c, _ in files])
        archive = self.path(name + '.zip')
        if kind == 'pipe':
            assert all(e for _, _, e in files)
            # Written to a pipe, zip cannot go back to fill in the local
            # headers: sizes and CRC are only in the data descriptors.
            result = subprocess.run(['zip', '-q', '-n', '.bin', b'-P' + password, '-']
                                    + [n for n, _, _ in files],
                                    cwd=source, check=True, stdout=subprocess.PIPE)
            with open(archive, 'wb') as f:
                f.write(result.stdout)
        elif kind == '7zz':
            assert all(e for _, _, e in files)
            run_tool(['7zz', 'a', '-tzip', '-mem=ZipCrypto', b'-p' + password, archive]
                     + [n for n, _, _ in files], cwd=source)
        else:
            for entry, content, encrypted in files:
                command = ['zip', '-q', '-n', '.bin']
                if encrypted:
                    command.append(b'-P' + password)
                run_tool(command + [archive, entry], cwd=source)
        return archive

    def reference(self, archive, password):
        folder = self.path('reference-' + os.path.basename(archive))
        run_tool(['unzip', '-q', b'-P' + password, '-d', folder, archive])
        return folder

    def assert_same_tree(self, expected, actual):
        comparison = filecmp.dircmp(expected, actual)
        self.assertEqual(comparison.left_only + comparison.right_only, [])
        names = sorted(os.listdir(expected))
        _, mismatch, errors = filecmp.cmpfiles(expected, actual, names, shallow=False)
        self.assertEqual(mismatch + errors, [])

    def image(self, archive, flags=ASK_PASSWORD, raw=False):
        out = self.path(os.path.basename(archive)[:-4] + '.exe')
        harness.build_image(archive, out, flags=flags, no_text_block=True, raw=raw)
        return out

    # ---- driving the stub --------------------------------------------------

    def start(self, image):
        self.driver.start(image)
        self.main = self.driver.wait_dialog()
        return self.main

    def press_unzip(self, folder):
        self.driver.set_text(self.main, FOLDER, harness.windows_path(folder))
        self.driver.press(self.main, UNZIP)

    def wait_password_dialog(self):
        dialog = self.driver.wait_dialog(caption=PASSWORD_CAPTION, exclude=[self.main])
        self.assertEqual(dialog['owner'], self.main['hwnd'])
        return dialog

    def type_password(self, dialog, password):
        self.driver.set_text(dialog, PASSWORD_EDIT, password)
        self.driver.press(dialog, OK)
        self.driver.wait_gone(dialog)

    def wait_result_box(self):
        return self.driver.wait_box(exclude=[self.main])

    def finish_successful_run(self, box, files):
        self.assertEqual(box['text'], '%d file(s) unzipped successfully' % files)
        self.driver.answer(box, 'IDOK')
        self.driver.wait_gone(box)

    def close_and_exit(self):
        self.driver.press(self.main, CLOSE)
        self.assertEqual(self.driver.exit_code(), 0)

    def assert_run_ends_with_box(self, text):
        """A fatal box; OK ends the run, and the dialog closes as aborted."""
        box = self.wait_result_box()
        self.assertEqual(box['text'], text)
        self.assertEqual(box['icon'], 'hand')
        self.assertEqual(box['owner'], self.main['hwnd'])
        self.driver.answer(box, 'IDOK')
        self.driver.wait_gone(self.main)
        self.assertEqual(self.driver.exit_code(), 0)

    # ---- tests ---------------------------------------------------------------

    def test_right_password_extracts_what_unzip_extracts(self):
        both = [('big.txt', BIG_TEXT, True), ('small.bin', SMALL_BINARY, True)]
        long_password = b'L' * 254
        cases = [
            # name, tool, password, what is typed, check byte from
            ('zipfile', 'zip', b'secret', 'secret', 'time'),
            ('zippipe', 'pipe', b'secret', 'secret', 'time'),
            ('sevenzip', '7zz', b'secret', 'secret', 'crc'),
            # Typed in the ANSI code page 1252 and used byte for byte.
            ('highbytes', 'zip', 'p\u00e4ss\u00fc\u00ff'.encode('cp1252'), 'p\u00e4ss\u00fc\u00ff', 'time'),
            # Only the first 254 characters typed count.
            ('longest', '7zz', long_password, 'L' * 300, 'crc'),
        ]
        for name, tool, password, typed, check in cases:
            with self.subTest(name):
                archive = self.zip_archive(name, both, password, tool)
                flags, _, _, size, _ = first_local_header(archive)
                self.assertEqual(bool(flags & 8), check == 'time')
                if tool == 'pipe':
                    self.assertEqual(size, 0, 'the pipe case needs headers without sizes')
                expected = self.reference(archive, password)
                out = self.path('out-' + name)
                self.start(self.image(archive))
                self.press_unzip(out)
                dialog = self.wait_password_dialog()
                if name == 'zipfile':
                    self.check_dialog_and_screenshot(dialog)
                self.type_password(dialog, typed)
                self.finish_successful_run(self.wait_result_box(), 2)
                self.assert_same_tree(expected, out)
                self.close_and_exit()

    def check_dialog_and_screenshot(self, dialog):
        texts = {c['id']: (c['class'], c['text']) for c in self.driver.controls(dialog)}
        self.assertEqual(texts, {401: ('Static', PASSWORD_PROMPT), 402: ('Edit', ''),
                                 OK: ('Button', 'OK'), CANCEL: ('Button', 'Cancel')})
        # Centred on the screen whatever the main dialog's place.
        info = self.driver.info()
        left, top, right, bottom = dialog['rect']
        self.assertEqual(left, (info['screen_width'] - (right - left)) // 2)
        self.assertEqual(top, (info['screen_height'] - (bottom - top)) // 2)
        shot = self.path('password_dialog.png')
        if harness.Driver.screenshot(shot):
            print('\npassword dialog: %s' % shot)

    def test_edit_box_alone_takes_the_double_byte_font(self):
        archive = self.zip_archive('font', [('big.txt', BIG_TEXT, True)], b'secret')
        image = self.image(archive)
        for locale, double_byte in [('ja_JP.UTF-8', True), ('C.UTF-8', False)]:
            with self.subTest(locale):
                driver = self.make_driver({'LANG': locale})
                driver.start(image)
                self.main = driver.wait_dialog()
                driver.set_text(self.main, FOLDER, harness.windows_path(self.path('out')))
                driver.press(self.main, UNZIP)
                dialog = driver.wait_dialog(caption=PASSWORD_CAPTION, exclude=[self.main])
                fonts = {c['id']: c['font'] for c in driver.controls(dialog)}
                driver.press(dialog, CANCEL)
                driver.press(self.main, CLOSE)
                self.assertEqual(driver.exit_code(), 0)
                if not all(isinstance(f, dict) and 'name' in f for f in fonts.values()):
                    self.skipTest('fonts cannot be read here: %r' % fonts)
                template = (fonts[401]['name'], fonts[401]['height'])
                self.assertEqual(template[0], 'MS Sans Serif')
                for control in (OK, CANCEL):
                    self.assertEqual((fonts[control]['name'], fonts[control]['height']), template)
                edit = fonts[PASSWORD_EDIT]
                if double_byte:
                    self.assertNotEqual((edit['name'], edit['height']), template)
                    self.assertEqual(edit['charset'], 128)
                else:
                    self.assertEqual((edit['name'], edit['height']), template)

    def test_wrong_password_stops_before_the_entry(self):
        archive = self.zip_archive('wrong', [('big.txt', BIG_TEXT, True)], b'secret')
        out = self.path('out')
        self.start(self.image(archive))
        self.press_unzip(out)
        self.type_password(self.wait_password_dialog(), 'Secret')
        self.assert_run_ends_with_box('Incorrect password specified')
        self.assertFalse(os.path.exists(os.path.join(out, 'big.txt')))

    def test_encrypted_entry_without_asking_for_a_password(self):
        archive = self.zip_archive('unasked', [('big.txt', BIG_TEXT, True)], b'secret')
        # The builder asks for the password of an encrypted archive by
        # itself; packed unchecked, the image does not.
        self.start(self.image(archive, flags=0, raw=True))
        self.press_unzip(self.path('out'))
        self.assert_run_ends_with_box('No password specified')

    def test_empty_box_and_cancel_start_no_run(self):
        archive = self.zip_archive('cancel', [('big.txt', BIG_TEXT, True)], b'secret')
        out = self.path('out')
        self.start(self.image(archive))
        self.press_unzip(out)
        dialog = self.wait_password_dialog()
        # OK with nothing typed leaves the dialog open.
        self.driver.press(dialog, OK)
        self.driver.press(dialog, CANCEL)
        self.driver.wait_gone(dialog)
        self.assertEqual([w['hwnd'] for w in self.driver.windows()], [self.main['hwnd']])
        self.assertTrue(self.driver.control(self.main, UNZIP)['enabled'])
        self.assertFalse(os.path.exists(os.path.join(out, 'big.txt')))
        # The next press asks again.
        self.driver.press(self.main, UNZIP)
        self.type_password(self.wait_password_dialog(), 'secret')
        self.finish_successful_run(self.wait_result_box(), 1)
        self.close_and_exit()

    def test_second_press_asks_again_only_after_an_encrypted_last_entry(self):
        plain = ('plain.txt', b'not encrypted\r\n' * 50, False)
        secret = ('secret.txt', BIG_TEXT, True)
        for name, files, asks_again in [('encryptedlast', [plain, secret], True),
                                        ('plainlast', [secret, plain], False)]:
            with self.subTest(name):
                archive = self.zip_archive(name, files, b'secret')
                expected = self.reference(archive, b'secret')
                self.start(self.image(archive))
                self.press_unzip(self.path(name + '-1'))
                self.type_password(self.wait_password_dialog(), 'secret')
                self.finish_successful_run(self.wait_result_box(), 2)
                self.assert_same_tree(expected, self.path(name + '-1'))

                self.press_unzip(self.path(name + '-2'))
                window = self.driver.wait_window(exclude=[self.main])
                if asks_again:
                    self.assertEqual(window['caption'], PASSWORD_CAPTION)
                    self.type_password(window, 'secret')
                    window = self.wait_result_box()
                # Otherwise the stored password serves the run.
                self.finish_successful_run(window, 2)
                self.assert_same_tree(expected, self.path(name + '-2'))
                self.close_and_exit()

    def test_empty_encrypted_stored_file(self):
        files = [('empty.txt', b'', True), ('after.txt', b'after the empty one\r\n', True)]
        archive = self.zip_archive('empty', files, b'secret')
        _, _, _, _, data = first_local_header(archive)
        self.assertEqual(len(data), 12, 'only the encryption header')
        out = self.path('out')
        self.start(self.image(archive))
        self.press_unzip(out)
        self.type_password(self.wait_password_dialog(), 'secret')
        self.finish_successful_run(self.wait_result_box(), 2)
        self.assert_same_tree(self.reference(archive, b'secret'), out)
        self.assertEqual(os.path.getsize(os.path.join(out, 'empty.txt')), 0)
        self.close_and_exit()

    def test_encrypted_entry_shorter_than_its_header_is_a_read_error(self):
        # The 12-byte encryption header counts in the compressed size, so 5
        # bytes cannot hold it: reported like a header cut short.
        name, data = b'tiny.txt', b'12345'
        crc = zlib.crc32(data)
        local = b'PK\x03\x04' + struct.pack('<HHHHHIIIHH', 20, 1, 0, 0, 0x21, crc, 5, 5,
                                            len(name), 0) + name + data
        central = b'PK\x01\x02' + struct.pack('<HHHHHHIIIHHHHHII', 20, 20, 1, 0, 0, 0x21, crc, 5, 5,
                                              len(name), 0, 0, 0, 0, 0, 0) + name
        end = b'PK\x05\x06' + struct.pack('<HHHHIIH', 0, 0, 1, 1, len(central), len(local), 0)
        archive = self.path('tiny.zip')
        with open(archive, 'wb') as f:
            f.write(local + central + end)
        image = self.path('tiny.exe')
        harness.build_image(archive, image, flags=ASK_PASSWORD, no_text_block=True, raw=True)
        self.start(image)
        self.press_unzip(self.path('out'))
        self.type_password(self.wait_password_dialog(), 'secret')
        self.assert_run_ends_with_box(
            'Error reading %s.  Possible cause: bad disk or file transfer error. <14>'
            % harness.windows_path(image))

    def test_wrong_password_that_passes_the_check_byte_ends_with_bad_crc(self):
        archive = self.zip_archive('lucky', [('secret.bin', SMALL_BINARY, True)], b'secret')
        flags, time, crc, _, data = first_local_header(archive)
        check = (time >> 8) if flags & 8 else (crc >> 24)
        # About one wrong password in 256 passes the one-byte check.
        wrong = next(p for p in (b'wrong%d' % i for i in range(100000))
                     if decrypt(p, data[:12])[11] == check)
        computed = zlib.crc32(decrypt(wrong, data)[12:])
        out = self.path('out')
        self.start(self.image(archive))
        self.press_unzip(out)
        self.type_password(self.wait_password_dialog(), wrong.decode())
        path = harness.windows_path(os.path.join(out, 'secret.bin'))
        self.assert_run_ends_with_box(
            'ZIP damaged: file %s: Bad CRC %08x (should be %08x).  '
            'Possible cause: file transfer error.' % (path, computed, crc))


if __name__ == '__main__':
    harness.main()
