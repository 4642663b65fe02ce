"""Helpers for end-to-end tests that run Win32 programs under Wine.

A test talks to testdriver.exe, which runs inside Wine beside the program
under test, through a line protocol: one request line, one JSON reply line.
The environment (set by CTest) names the programs and folders:

  EXTRACTOR_DRIVER   testdriver.exe
  EXTRACTOR_STUB     the stub
  EXTRACTOR_TOOLS    the folder of testdriver.exe and boxdemo.exe
  EXTRACTOR_BUILDER  the native image builder
  EXTRACTOR_WORK     scratch folder; every test gets its own subfolder
  WINEPREFIX         the prefix made by prefix.sh

Every request has a limit, and a Driver that is closed, or whose test
failed, kills the programs it started.  Limits are multiplied by
EXTRACTOR_TIMEOUT_SCALE (default 1) for slow machines.
"""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest

BUTTON_IDS = {
    'IDOK': 1, 'IDCANCEL': 2, 'IDABORT': 3, 'IDRETRY': 4,
    'IDIGNORE': 5, 'IDYES': 6, 'IDNO': 7,
}

WM_CLOSE = 0x0010
WM_KEYDOWN = 0x0100
WM_CHAR = 0x0102
WM_COMMAND = 0x0111
WM_LBUTTONDOWN = 0x0201
BST_UNCHECKED, BST_CHECKED = 0, 1

# Seconds.  Waits end as soon as what they wait for happens, so their
# limits only catch a hang and can be wide: under an emulated 32-bit CPU a
# program start costs about a second.  The longest waits measured: 8.7 s
# for the whole suite on two cores, each also running a busy loop; on
# eight cores, while the driver self-test starts nine drivers, each with
# its program, side by side, 35.6 s at a load of 15-19 and 8.9 s (a
# driver's start) at a load of 10-13.
# Every request gets this limit unless it names its own, also for the
# program's answer to each message: a program that the machine has not
# scheduled for a while is slow, not hung.
DEFAULT_TIMEOUT = 120.0
# Extra time, beyond a request's own limit, before the driver counts as
# hung: the driver's limit starts only once it has read the request.
REPLY_MARGIN = 60.0
# The driver's own start, the first Wine program of a test.
DRIVER_START_TIMEOUT = 120.0


def timeout_scale():
    """EXTRACTOR_TIMEOUT_SCALE, as CTest passes it with the limits it
    scaled itself: a positive number, 1 when unset."""
    text = os.environ.get('EXTRACTOR_TIMEOUT_SCALE', '') or '1'
    if not re.fullmatch(r'[0-9]+(\.[0-9]*)?', text) or float(text) <= 0:
        raise RuntimeError('EXTRACTOR_TIMEOUT_SCALE must be a positive number such as 3 or 2.5, not %r' % text)
    return float(text)


def scaled(seconds):
    """A limit in seconds for a tool the test runs (wine reg, bsdtar,
    xdotool), grown with the others on a slow machine."""
    return seconds * timeout_scale()


# The wait that came closest to its limit, printed when the tests end, so
# that a log shows how much room a slow or busy machine left.  Waits that
# are meant to run out (a test of the timeouts themselves) do not count.
_closest = {'share': 0.0}


def _note_wait(what, took, limit):
    if limit > 0 and took / limit > _closest['share']:
        _closest.update(share=took / limit, took=took, limit=limit, what=what)


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError('%s is not set; run the test through CTest' % name)
    return value


def windows_path(path):
    """The Wine path of a Unix path, through drive Z: (the Unix root)."""
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def unix_path(path):
    """The Unix path of a Wine path on drive Z:, or of a drive_c path."""
    drive, rest = path[:2].upper(), path[2:].replace('\\', '/')
    if drive == 'Z:':
        return rest or '/'
    if drive == 'C:':
        return os.path.join(env_path('WINEPREFIX'), 'drive_c') + rest
    raise ValueError('no Unix path for %r' % path)


def quote_argument(argument):
    """Quotes one argument the way the C runtime's parser splits it."""
    if argument and not re.search(r'[\s"]', argument):
        return argument
    out, backslashes = '"', 0
    for c in argument:
        if c == '\\':
            backslashes += 1
            continue
        if c == '"':
            out += '\\' * (2 * backslashes + 1) + '"'
        else:
            out += '\\' * backslashes + c
        backslashes = 0
    return out + '\\' * (2 * backslashes) + '"'


def _encode(value):
    """One protocol argument: numbers bare, everything else as JSON text."""
    if isinstance(value, bool):
        return '1' if value else '0'
    if isinstance(value, int):
        return str(value)
    if isinstance(value, (list, tuple)):
        return json.dumps(','.join(str(v) for v in value))
    return json.dumps(str(value))


def _handle(window):
    return window['hwnd'] if isinstance(window, dict) else int(window)


def wait_until(condition, what, timeout=None, interval=0.02):
    """Polls condition() until it returns a true value, which it returns;
    what names the awaited event for the failure ("the click to tick the
    check box").  For effects of posted messages (press, click, post),
    which the program handles after the request has returned, and of
    programs the stub starts."""
    limit = (DEFAULT_TIMEOUT if timeout is None else timeout) * timeout_scale()
    start = time.monotonic()
    while True:
        value = condition()
        if value:
            _note_wait(what, time.monotonic() - start, limit)
            return value
        if time.monotonic() > start + limit:
            raise DriverError('waited %g s for %s' % (limit, what))
        time.sleep(interval)


class DriverError(AssertionError):
    """The driver refused a request or it timed out (counts as a failure)."""


class Driver:
    """One testdriver.exe under Wine and the programs it starts."""

    def __init__(self, log_path=None, env=None):
        """env: variables to add for the driver and the programs it starts,
        e.g. {'LANG': 'ja_JP.UTF-8'} for the ANSI code page 932."""
        self._log = open(log_path or os.devnull, 'ab')
        self._buffer = b''
        self.proc = subprocess.Popen(
            ['wine', env_path('EXTRACTOR_DRIVER')],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._log,
            env=dict(os.environ, **(env or {})), start_new_session=True)
        start = time.monotonic()
        try:
            ready = self._read_reply(DRIVER_START_TIMEOUT * timeout_scale())
            _note_wait('the driver\'s start', time.monotonic() - start, DRIVER_START_TIMEOUT * timeout_scale())
        except BaseException:
            self.close()
            raise
        if not ready.get('ready'):
            self.close()
            raise DriverError('driver did not start: %r' % ready)
        self.pid = None

    # ---- protocol -----------------------------------------------------------

    def _read_reply(self, timeout):
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while b'\n' not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise DriverError('driver gave no reply in %.0f s' % timeout)
            readable, _, _ = select.select([fd], [], [], left)
            if readable:
                chunk = os.read(fd, 65536)
                if not chunk:
                    raise DriverError('driver ended (exit %r)' % self.proc.poll())
                self._buffer += chunk
        line, self._buffer = self._buffer.split(b'\n', 1)
        return json.loads(line.decode('ascii'))

    def call(self, command, *args, wait=0.0, **named):
        """Sends one request; returns the reply, raises DriverError if not ok.

        The request carries its limit, timeout= in ms, already scaled
        (DEFAULT_TIMEOUT when None or absent): the longest the driver waits
        for the program in it.  wait is the time (s) that the request may
        take besides (how long wait_exit lets the program run)."""
        if named.get('timeout') is None:
            named['timeout'] = self._ms(None)
        limit = wait + named['timeout'] / 1000
        parts = [command] + [_encode(a) for a in args]
        parts += ['%s=%s' % (k, _encode(v)) for k, v in named.items() if v is not None]
        start = time.monotonic()
        try:
            self.proc.stdin.write((' '.join(parts) + '\n').encode('ascii'))
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            raise DriverError('driver is gone')
        reply = self._read_reply(limit + REPLY_MARGIN * timeout_scale())
        if not reply.pop('ok', False):
            raise DriverError('%s: %s' % (command, reply.get('error')))
        if reply.get('exited') is not False:   # a wait_exit that ran out
            _note_wait(command, time.monotonic() - start, wait or limit)
        return reply

    @staticmethod
    def _ms(timeout):
        return int((DEFAULT_TIMEOUT if timeout is None else timeout) * timeout_scale() * 1000)

    # ---- processes ------------------------------------------------------------

    def start(self, exe, args=(), cwd=None):
        """Starts exe (a Unix path) with args (a list, quoted here, or a
        string used as it stands) in folder cwd; returns its Windows pid."""
        winexe = windows_path(exe)
        tail = args if isinstance(args, str) else ' '.join(quote_argument(a) for a in args)
        line = quote_argument(winexe) + (' ' + tail if tail else '')
        reply = self.call('start', winexe, line,
                          cwd=windows_path(cwd) if cwd else None)
        self.pid = reply['pid']
        return self.pid

    def wait_exit(self, timeout=None, pid=None):
        """{'exited', 'killed', 'code', 'ms'}; kills the process on timeout
        (and then waits up to DEFAULT_TIMEOUT for its end)."""
        ms = self._ms(timeout)
        return self.call('wait_exit', ms, pid=pid, wait=ms / 1000)

    def exit_code(self, timeout=None, pid=None):
        result = self.wait_exit(timeout, pid)
        if not result['exited']:
            raise DriverError('program did not exit within %.0f s and was killed' % (self._ms(timeout) / 1000))
        return result['code']

    def running(self, pid=None):
        return self.call('running', pid=pid)['running']

    def kill(self, pid=None):
        return self.call('kill', pid=pid)['was_running']

    def info(self):
        return self.call('info')

    # ---- windows --------------------------------------------------------------

    def wait_window(self, timeout=None, cls='#32770', caption=None, exclude=(), pid=None):
        """The first visible top-level window of the program that matches."""
        reply = self.call('wait_window', timeout=self._ms(timeout), **{
            'class': cls, 'caption': caption, 'pid': pid,
            'exclude': [_handle(w) for w in exclude] or None})
        return reply['window']

    def wait_box(self, timeout=None, exclude=(), pid=None):
        """The next message box: caption, text, icon, buttons, owner."""
        window = self.wait_window(timeout, exclude=exclude, pid=pid)
        if not window['is_box']:
            raise DriverError('expected a message box, got %r' % window['caption'])
        return window

    def wait_dialog(self, timeout=None, caption=None, exclude=(), pid=None):
        window = self.wait_window(timeout, caption=caption, exclude=exclude, pid=pid)
        if window['is_box']:
            raise DriverError('expected a dialog, got the box %r' % window['text'])
        return window

    def windows(self, pid=None, timeout=None):
        return self.call('windows', pid=pid, timeout=self._ms(timeout))['windows']

    def describe(self, window, timeout=None):
        return self.call('describe', _handle(window), timeout=self._ms(timeout))['window']

    def wait_gone(self, window, timeout=None):
        self.call('wait_gone', _handle(window), timeout=self._ms(timeout))

    def controls(self, window, timeout=None):
        """All child controls: id, class, text, visible, enabled, style,
        rect and font: {'system': True} for the system font, else
        {'system': False, 'name', 'height', 'weight', 'charset'} as the
        control's LOGFONT holds them."""
        return self.call('controls', _handle(window), timeout=self._ms(timeout))['controls']

    def control(self, window, control_id, timeout=None):
        return self.call('control', _handle(window), id=control_id, timeout=self._ms(timeout))['control']

    def answer(self, box, button, timeout=None):
        """Presses a message box button by name ('IDOK') or id, and waits
        until the box has gone, so that the next wait cannot find it half
        destroyed."""
        button_id = BUTTON_IDS[button] if isinstance(button, str) else button
        self.press(box, button_id)
        self.wait_gone(box, timeout)

    def press(self, window, control_id):
        """Posts the WM_COMMAND that a click on the button would send."""
        self.call('press', _handle(window), control_id)

    def click(self, window, control_id):
        """Posts BM_CLICK to the control: it acts as if clicked.  Like press
        and post, this returns before the program has handled it."""
        self.call('click', _handle(window), id=control_id)

    def suspend(self, window):
        """Stops the thread that reads the window's messages until resume:
        what is posted to it meanwhile, and its timers that come due, wait
        for it."""
        self.call('suspend', _handle(window))

    def resume(self, window):
        self.call('resume', _handle(window))

    def set_text(self, window, control_id, text, timeout=None):
        self.call('set_text', _handle(window), text, id=control_id, timeout=self._ms(timeout))

    def get_text(self, window, control_id=None, timeout=None):
        return self.call('get_text', _handle(window), id=control_id, timeout=self._ms(timeout))['text']

    def set_check(self, window, control_id, state=BST_CHECKED, timeout=None):
        self.call('set_check', _handle(window), int(state), id=control_id, timeout=self._ms(timeout))

    def get_check(self, window, control_id, timeout=None):
        return self.call('get_check', _handle(window), id=control_id, timeout=self._ms(timeout))['check']

    def post(self, window, message, wparam=0, lparam=0, control_id=None):
        self.call('post', _handle(window), message, wparam, lparam, id=control_id)

    def send(self, window, message, wparam=0, lparam=0, control_id=None, timeout=None):
        return self.call('send', _handle(window), message, wparam, lparam, id=control_id,
                         timeout=self._ms(timeout))['result']

    def rect(self, window, control_id=None):
        """Window rectangle [left, top, right, bottom] in screen coordinates."""
        return self.call('rect', _handle(window), id=control_id)['rect']

    def close_window(self, window):
        self.call('close', _handle(window))

    # ---- screen ---------------------------------------------------------------

    @staticmethod
    def screenshot(path):
        """Saves the X screen as an image; False when there is no display."""
        if not os.environ.get('DISPLAY') or not shutil.which('import'):
            return False
        return subprocess.run(['import', '-window', 'root', path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=DEFAULT_TIMEOUT * timeout_scale()).returncode == 0

    # ---- teardown -------------------------------------------------------------

    def close(self):
        """Ends the driver; the programs it started die with it."""
        if self.proc.poll() is None:
            try:
                # The driver waits up to its limit for the programs' end.
                ms = self._ms(None)
                self.proc.stdin.write(b'quit timeout=%d\n' % ms)
                self.proc.stdin.flush()
                self.proc.wait(timeout=ms / 1000 + REPLY_MARGIN * timeout_scale())
            except (BrokenPipeError, ValueError, OSError, subprocess.TimeoutExpired):
                pass
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass
        self._log.close()


# ---- the image builder --------------------------------------------------------

_BUILDER_FLAGS = {'no_crc', 'raw', 'print'}


def build_image(zip_path, out_path, **options):
    """Runs the image builder; returns its --print output as a dict.

    Keyword arguments map to options: stub (default $EXTRACTOR_STUB), folder,
    intro, title, info, flags, no_crc=True, raw=True, set={FIELD: VALUE} or a
    list of 'FIELD=VALUE', flip=OFFSET or a list, truncate=N.  Raises
    subprocess.CalledProcessError when the builder refuses."""
    options.setdefault('stub', env_path('EXTRACTOR_STUB'))
    command = [env_path('EXTRACTOR_BUILDER'), '--zip', str(zip_path), '--out', str(out_path), '--print']
    for key, value in options.items():
        option = '--' + key.replace('_', '-')
        if value is None or value is False:
            continue
        if key in _BUILDER_FLAGS or value is True:
            command.append(option)
            continue
        if isinstance(value, dict):
            value = ['%s=%s' % item for item in value.items()]
        for item in value if isinstance(value, (list, tuple)) else [value]:
            command += [option, str(item)]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            universal_newlines=True, timeout=scaled(600))
    if result.returncode != 0:
        raise subprocess.CalledProcessError(result.returncode, command, result.stdout, result.stderr)
    printed = {}
    for line in result.stdout.splitlines():
        key, sep, value = line.partition('=')
        if sep:
            printed[key.strip()] = value.strip()
    return printed


# ---- test cases ---------------------------------------------------------------

class WineTestCase(unittest.TestCase):
    """Gives each test a clean scratch folder (self.work) and, on first use,
    a driver (self.driver) that is closed after the test whatever happens."""

    def setUp(self):
        name = re.sub(r'[^A-Za-z0-9_.-]', '_', self.id())
        self.work = os.path.join(env_path('EXTRACTOR_WORK'), name)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self._driver = None

    @property
    def driver(self):
        if self._driver is None:
            self._driver = self.make_driver()
        return self._driver

    def make_driver(self, env=None):
        """A further driver, e.g. with another locale; closed after the test."""
        driver = Driver(os.path.join(self.work, 'wine.log'), env)
        self.addCleanup(self._close_driver, driver)
        return driver

    def _close_driver(self, driver):
        # A failing test leaves its last screen beside its files.
        try:
            if self._failed():
                Driver.screenshot(os.path.join(self.work, 'failure.png'))
        finally:
            driver.close()

    def _failed(self):
        outcome = getattr(self, '_outcome', None)
        if outcome is None:
            return False
        if getattr(outcome, 'errors', None):  # Python before 3.11
            return any(error for _, error in outcome.errors)
        result = outcome.result
        return any(test is self or getattr(test, 'test_case', None) is self
                   for test, _ in result.errors + result.failures)

    def path(self, *parts):
        return os.path.join(self.work, *parts)


def main():
    """Runs the calling module's tests; exits non-zero when any fails."""
    program = unittest.main(module='__main__', verbosity=2, exit=False)
    if _closest['share'] > 0:
        print('closest to a limit: %s took %.1f s of %.1f s (%.0f%%)' % (
            _closest['what'], _closest['took'], _closest['limit'], 100 * _closest['share']), file=sys.stderr)
    sys.exit(not program.result.wasSuccessful())
