#!/usr/bin/env python3
"""A second start of the real program against a running first instance.

  exit       `sonavi -Exit` hands its line over and returns 1; the first
             instance logs the line and ends with 0.
  bare       a plain second start returns 1; the first instance logs only
             the "Reading command line: " line and keeps running.
  stale      the first instance is killed with SIGKILL; its socket stays
             behind, and the next start runs as the first instance.
  twenty     twenty starts at the same moment leave exactly one running,
             which received the other nineteen command lines.
  long       a command line of 10,000 characters arrives whole.
  otheruser  the first instance runs as another user (nobody); a connection
             from this user (root) is refused by its credentials, and the
             owner's own second start still works. Skipped unless root.
"""
import hashlib
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

TIMEOUT = 30  # generous: a busy two-core machine starts twenty Qt programs


class Env:
    def __init__(self, exe, work, user=None):
        self.exe = exe
        self.work = work
        self.user = user  # (uid, gid) to run as, or None
        self.cfg = os.path.join(work, 'cfg')
        self.run = os.path.join(work, 'run')
        data = os.path.join(self.cfg, 'Kelvane', 'Sonavi')
        os.makedirs(data, exist_ok=True)
        os.makedirs(self.run, mode=0o700, exist_ok=True)
        os.chmod(self.run, 0o700)
        # No update check: these runs must not reach for the network.
        with open(os.path.join(data, 'Sonavi.ini'), 'wb') as f:
            f.write(b'\xef\xbb\xbf\r\n[Global Options]\r\nAutomaticallyCheckForUpdate=0\r\n')
        self.log = os.path.join(data, 'Log', 'Sonavi.log')
        if user:
            for root, dirs, files in os.walk(work):
                for n in dirs + files + ['.']:
                    os.chown(os.path.join(root, n), *user)
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.cfg, XDG_RUNTIME_DIR=self.run, HOME=work,
                        QT_QPA_PLATFORM='offscreen')
        self.env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        name = os.path.realpath(exe)
        self.socket = os.path.join(self.run, 'Sonavi', hashlib.sha256(name.encode()).hexdigest()[:16] + '.socket')

    def start(self, *args):
        pre = []
        if self.user:
            pre = ['setpriv', '--reuid=%d' % self.user[0], '--regid=%d' % self.user[1], '--clear-groups']
        return subprocess.Popen(pre + [self.exe] + list(args), env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def log_lines(self):
        try:
            with open(self.log, 'rb') as f:
                return f.read().decode('utf-8', 'replace').splitlines()
        except FileNotFoundError:
            return []

    def read_lines(self):
        """The command lines the running instance has read, in order."""
        tag = '\tReading command line: '
        return [l.split(tag, 1)[1] for l in self.log_lines() if tag in l]

    def wait_for(self, what, cond, timeout=TIMEOUT):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if cond():
                return
            time.sleep(0.05)
        raise AssertionError('timed out waiting for ' + what + '\nlog:\n' + '\n'.join(self.log_lines()))

    def start_first(self, *args):
        p = self.start(*args)
        # Listening since before the window; running once it read its own line.
        self.wait_for('the first instance', lambda: os.path.exists(self.socket) and len(self.read_lines()) >= 1)
        assert p.poll() is None, 'the first instance ended with %s' % p.returncode
        return p

    def second(self, *args):
        t = time.monotonic()
        p = self.start(*args)
        rc = p.wait(timeout=TIMEOUT)
        return rc, time.monotonic() - t

    def end(self, p):
        rc, _ = self.second('-Exit')
        assert rc == 1, 'the ending second start returned %d' % rc
        assert p.wait(timeout=TIMEOUT) == 0


def line(env, *args):
    return ' '.join([env.exe] + list(args))


def case_exit(env):
    first = env.start_first()
    rc, took = env.second('-Exit')
    assert rc == 1, 'second start returned %d' % rc
    t = time.monotonic()
    first_rc = first.wait(timeout=TIMEOUT)
    print('second start returned 1 after %.3f s; the first ended %.3f s later with %d' %
          (took, time.monotonic() - t, first_rc))
    assert first_rc == 0
    assert env.read_lines() == [line(env), line(env, '-Exit')], env.read_lines()
    assert not os.path.exists(env.socket), 'the socket outlived its instance'


def case_bare(env):
    first = env.start_first()
    rc, took = env.second()
    assert rc == 1, 'second start returned %d' % rc
    env.wait_for('the handed-over line', lambda: len(env.read_lines()) == 2)
    print('bare second start returned 1 after %.3f s' % took)
    assert env.read_lines() == [line(env), line(env)]
    assert first.poll() is None, 'the first instance ended'
    env.end(first)


def case_stale(env):
    first = env.start_first()
    first.send_signal(signal.SIGKILL)
    first.wait(timeout=TIMEOUT)
    assert os.path.exists(env.socket), 'no socket left behind to test with'
    again = env.start_first()
    time.sleep(1)
    assert again.poll() is None, 'the start after the killed instance ended with %s' % again.returncode
    rc, _ = env.second()
    assert rc == 1
    env.end(again)


def case_twenty(env):
    procs = [env.start() for _ in range(20)]
    rcs = []
    end = time.monotonic() + 3 * TIMEOUT
    while time.monotonic() < end and sum(p.poll() is not None for p in procs) < 19:
        time.sleep(0.1)
    time.sleep(1)  # a twentieth that ends late would show now
    running = [p for p in procs if p.poll() is None]
    rcs = sorted(p.returncode for p in procs if p.poll() is not None)
    print('running: %d, exit codes of the others: %s' % (len(running), rcs))
    assert len(running) == 1, 'running: %d' % len(running)
    assert rcs == [1] * 19
    env.wait_for('nineteen handed-over lines', lambda: len(env.read_lines()) == 20)
    env.end(running[0])


def case_long(env):
    first = env.start_first()
    # A value the "Minimized" parameter ignores, long enough for a command
    # line of exactly 10,000 characters.
    value = ''.join(chr(ord('a') + i % 26) for i in range(10000 - len(env.exe) - len(' -Minimized=')))
    rc, _ = env.second('-Minimized=' + value)
    assert rc == 1
    env.wait_for('the long line', lambda: len(env.read_lines()) == 2)
    got = env.read_lines()[1]
    print('handed over %d characters, received %d' % (len(line(env, '-Minimized=' + value)), len(got)))
    assert got == line(env, '-Minimized=' + value)
    assert first.poll() is None
    env.end(first)


def case_otheruser(env):
    first = env.start_first()
    # This process is root: the folder's mode does not stop it, the peer's
    # credentials must.
    message = (env.exe + ' -Exit').encode()
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(env.socket)
    try:
        s.sendall(b'SNV1' + struct.pack('<I', len(message)) + message)
    except OSError:
        pass  # closed on us: refused before reading
    s.close()
    env.wait_for('the refusal', lambda: any('Refused a command line from user id 0' in l for l in env.log_lines()))
    time.sleep(1)
    assert first.poll() is None, 'the other user\'s -Exit was executed'
    assert env.read_lines() == [line(env)]
    env.end(first)


def main():
    exe, case = sys.argv[1], sys.argv[2]
    user = None
    if case == 'otheruser':
        if os.geteuid() != 0 or subprocess.call(['sh', '-c', 'command -v setpriv >/dev/null']) != 0:
            print('skipped: needs root and setpriv to run as a second user')
            return
        user = (65534, 65534)
    with tempfile.TemporaryDirectory(prefix='sonavi-instance-') as work:
        os.chmod(work, 0o755)
        globals()['case_' + case](Env(exe, work, user))
    print('ok')


if __name__ == '__main__':
    main()
