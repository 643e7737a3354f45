#!/usr/bin/env python3
"""Recording files survive kills while they are created, on a folder where
unnamed temporary files are refused.

    record_kills.py <sonavi> [kills]

Each run is `sonavi -Record` ("Write To File" on, ALSA's null devices) under
strace, which fails the first open of the output folder itself with
EOPNOTSUPP, as file systems without unnamed files do (vfat, exFAT, NFS,
CIFS), so the writer takes its named way. strace also kills the program
(SIGKILL) at the first call of one system call that touches the folder or
the names the new file may get (a different call each run: looking the name
up, writing, linking, renaming, closing, listing), and whatever still runs
is killed from outside after a random time. Afterwards every "Record *.wav"
must be a complete WAV file (44-byte header, sizes that agree with the
length, sox reads it), and one more run without strace must leave no
temporary name behind.

Exit code 77 (skipped) without a working strace.
"""
import datetime
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

KILL_POINTS = ['newfstatat', 'pwrite64', 'link', 'linkat', 'renameat2', 'fadvise64', 'close', 'getdents64',
               'utimensat', None]


def environment(work):
    conf = os.path.join(work, 'asound.conf')
    with open(conf, 'w') as f:
        f.write('pcm.sonavi_null { type null }\n')
    run = os.path.join(work, 'run')
    os.makedirs(run, mode=0o700, exist_ok=True)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, 'cfg'), XDG_RUNTIME_DIR=run, HOME=work,
               QT_QPA_PLATFORM='offscreen', SONAVI_ALSA_CAPTURE='sonavi_null', SONAVI_ALSA_PLAYBACK='sonavi_null',
               ALSA_CONFIG_PATH='/usr/share/alsa/alsa.conf:' + conf)
    env.pop('DBUS_SESSION_BUS_ADDRESS', None)
    return env


def write_settings(work, rec):
    folder = os.path.join(work, 'cfg', 'Kelvane', 'Sonavi')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'Sonavi.ini'), 'wb') as f:
        f.write(b'\xef\xbb\xbf\r\n[Options]\r\nIn=1\r\nchkWriteToFile=1\r\nOutputPath=' + rec.encode() + b'/\r\n')


def traced(rec, kill_at):
    """strace options: the folder (as the writer opens it, "<rec>/") and the
    names a file begun in the next 30 s may get."""
    paths = ['-P', rec + '/']
    now = datetime.datetime.now()
    for s in range(30):
        stem = os.path.join(rec, (now + datetime.timedelta(seconds=s)).strftime('Record %Y-%m-%d %H_%M_%S'))
        for suffix in ('', '_0001', '_0002', '_0003'):
            paths += ['-P', stem + suffix + '.wav']
    rules = ['-e', 'inject=openat:error=EOPNOTSUPP:when=1']
    if kill_at:
        rules += ['-e', 'inject=%s:signal=KILL:when=1' % kill_at]
    return ['strace', '-f', '-qq', '-o', '/dev/null'] + paths + rules


def start(exe, env, prefix=()):
    return subprocess.Popen(list(prefix) + [exe, '-Record'], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def kill_tree(p):
    # Under strace the program is strace's child: the whole group goes.
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    p.wait()


def invalid(path):
    data = open(path, 'rb').read()
    if len(data) < 44 or data[:4] != b'RIFF' or data[8:16] != b'WAVEfmt ' or data[36:40] != b'data':
        return 'no complete header (%d bytes)' % len(data)
    riff, = struct.unpack_from('<I', data, 4)
    size, = struct.unpack_from('<I', data, 40)
    if riff != size + 36 or 44 + size > len(data):
        return 'sizes %d/%d do not fit %d bytes' % (riff, size, len(data))
    if shutil.which('sox'):
        r = subprocess.run(['sox', '--i', path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if r.returncode != 0 or r.stderr:
            return 'sox: ' + r.stderr.decode(errors='replace').strip()
    return None


def main():
    exe = sys.argv[1]
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    if not shutil.which('strace') or subprocess.run(['strace', '-o', '/dev/null', 'true']).returncode != 0:
        print('strace is missing or may not trace here: skipped')
        return 77
    work = tempfile.mkdtemp()
    try:
        rec = os.path.join(work, 'rec')
        os.makedirs(rec)
        write_settings(work, rec)
        env = environment(work)
        rng = random.Random(1811)

        # How long a traced start takes until its file appears.
        began = time.monotonic()
        p = start(exe, env, traced(rec, None))
        appear = None
        while time.monotonic() - began < 30:
            if os.listdir(rec):
                appear = time.monotonic() - began
                break
            time.sleep(0.005)
        kill_tree(p)
        if appear is None:
            print('FAIL: no recording file appeared within 30 s')
            return 1

        by_strace = 0
        for i in range(kills):
            p = start(exe, env, traced(rec, KILL_POINTS[i % len(KILL_POINTS)]))
            try:
                p.wait(timeout=rng.uniform(0.5 * appear, 2 * appear))
                by_strace += p.returncode == -signal.SIGKILL or p.returncode == 128 + signal.SIGKILL
            except subprocess.TimeoutExpired:
                pass
            kill_tree(p)

        names = sorted(os.listdir(rec))
        records = [n for n in names if n.startswith('Record ') and n.endswith('.wav')]
        bad = ['%s: %s' % (n, invalid(os.path.join(rec, n))) for n in records if invalid(os.path.join(rec, n))]
        temps = [n for n in names if n.startswith('.~')]
        # A normal run removes what kills left under temporary names.
        p = start(exe, env)
        time.sleep(max(1.0, appear))
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=60)
        left = [n for n in os.listdir(rec) if n.startswith('.~')]
        print('%d kills (%d by strace inside a system call): %d recordings, all valid: %s; '
              '%d temporary names after the kills, %d after a normal run'
              % (kills, by_strace, len(records), 'no' if bad else 'yes', len(temps), len(left)))
        for b in bad:
            print('FAIL: ' + b)
        if left:
            print('FAIL: temporary names stay: %s' % left)
        return 1 if bad or left else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
