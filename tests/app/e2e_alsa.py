#!/usr/bin/env python3
"""The whole program against ALSA's file and null devices.

Each case prepares a settings file and a raw input file, starts
`sonavi -Record` with capture from the input file and playback into an
output file, ends it with SIGTERM and checks what came out.

  volume     Volume 200, output "As Input", "Limit Delay" off (the file
             devices run at unrelated speeds): the output holds the input
             samples doubled (clamped), byte-exact, apart from whole blocks
             of silence where playback ran ahead of capture.
  tone       input disabled, output "Frequency [Hz]" at 1000 Hz: every played
             sample is round(32767 sin(2 pi 1000 k / 44100)).
  recording  "Write To File" on bursts of tone between quiet stretches: the
             recording holds exactly the loud buffers plus 64 buffers of
             hold after each burst, its header sizes equal the file length,
             and sox and libsndfile read it without a warning.
"""
import ctypes
import ctypes.util
import glob
import math
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

BUF = 4096  # bytes per buffer: 2048 samples of 16-bit mono
RATE = 44100


def tone(samples, amplitude, freq=440.0, start=0):
    return [int(amplitude * math.sin(2 * math.pi * freq * (start + i) / RATE)) for i in range(samples)]


def pack(values):
    return struct.pack('<%dh' % len(values), *values)


def run_program(exe, work, ini_text, capture, seconds):
    cfg = os.path.join(work, 'cfg')
    os.makedirs(os.path.join(cfg, 'Kelvane', 'Sonavi'), exist_ok=True)
    with open(os.path.join(cfg, 'Kelvane', 'Sonavi', 'Sonavi.ini'), 'wb') as f:
        # No update check against the web site while the sound is measured.
        ini_text = '[Global Options]\nAutomaticallyCheckForUpdate=0\n' + ini_text
        f.write(b'\xef\xbb\xbf\r\n' + ini_text.replace('\n', '\r\n').encode())
    raw_in = os.path.join(work, 'in.raw')
    with open(raw_in, 'wb') as f:
        f.write(capture)
    raw_out = os.path.join(work, 'out.raw')
    conf = os.path.join(work, 'asound.conf')
    with open(conf, 'w') as f:
        f.write('pcm.sonavi_cap { type file slave.pcm "null" file "/dev/null" infile "%s" format "raw" }\n' % raw_in)
        f.write('pcm.sonavi_play { type file slave.pcm "null" file "%s" format "raw" }\n' % raw_out)
    run = os.path.join(work, 'run')
    os.makedirs(run, mode=0o700, exist_ok=True)
    env = dict(os.environ, XDG_CONFIG_HOME=cfg, XDG_RUNTIME_DIR=run, HOME=work, QT_QPA_PLATFORM='offscreen',
               SONAVI_ALSA_CAPTURE='sonavi_cap', SONAVI_ALSA_PLAYBACK='sonavi_play',
               ALSA_CONFIG_PATH='/usr/share/alsa/alsa.conf:' + conf)
    env.pop('DBUS_SESSION_BUS_ADDRESS', None)
    p = subprocess.Popen([exe, '-Record'], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    time.sleep(seconds)
    p.send_signal(signal.SIGTERM)
    out, _ = p.communicate(timeout=15)
    if p.returncode != 0:
        raise AssertionError('program ended with %d:\n%s' % (p.returncode, out.decode(errors='replace')))
    return raw_out


def check_volume(exe, work):
    samples = tone(RATE * 2, 20000) + tone(RATE, 3000)
    capture = pack(samples)
    raw_out = run_program(exe, work, '[Options]\nVolume=200\nOut=2\nIn=1\nLimitDelay=0\n', capture, 3)
    out = open(raw_out, 'rb').read()
    blocks = [out[i:i + BUF] for i in range(0, len(out), BUF)]
    assert all(len(b) == BUF for b in blocks), 'output is not whole blocks'
    played = b''.join(b for b in blocks if b.count(0) != BUF)
    doubled = pack([max(-32768, min(32767, int(v * 200 / 100))) for v in samples])
    assert len(played) >= len(doubled), 'only %d of %d bytes were played' % (len(played), len(doubled))
    assert played[:len(doubled)] == doubled, 'played bytes differ from the doubled input'
    # Past the input the device captures silence, which plays as zeros.
    assert played[len(doubled):].count(0) == len(played) - len(doubled)
    print('volume: %d input bytes played doubled, %d silent blocks between' %
          (len(doubled), len(blocks) - len(played) // BUF))


def check_tone(exe, work):
    raw_out = run_program(exe, work, '[Options]\nIn=0\nOut=1\nWave=1000\nBuffer=4096\n', b'', 2)
    out = open(raw_out, 'rb').read()
    n = len(out) // 2
    assert n > 44100, 'only %d samples were played' % n
    got = struct.unpack('<%dh' % n, out[:2 * n])
    # The counter runs from the program's start, one value per sample slot.
    for k in range(n):
        want = round(32767 * math.sin(2 * math.pi * 1000 * k / RATE))  # ties to even, as the program
        assert got[k] == want, 'sample %d is %d, expected %d' % (k, got[k], want)
    print('tone: %d samples of the 1000 Hz tone as the formula gives them' % n)


def sndfile_log(path):
    lib = ctypes.CDLL(ctypes.util.find_library('sndfile') or 'libsndfile.so.1')

    class Info(ctypes.Structure):
        _fields_ = [('frames', ctypes.c_int64), ('samplerate', ctypes.c_int), ('channels', ctypes.c_int),
                    ('format', ctypes.c_int), ('sections', ctypes.c_int), ('seekable', ctypes.c_int)]
    lib.sf_open.restype = ctypes.c_void_p
    info = Info()
    h = lib.sf_open(path.encode(), 0x10, ctypes.byref(info))
    assert h, 'libsndfile cannot open ' + path
    buf = ctypes.create_string_buffer(16384)
    lib.sf_command(ctypes.c_void_p(h), 0x10C0, buf, len(buf))  # SFC_GET_LOG_INFO
    lib.sf_close(ctypes.c_void_p(h))
    return buf.value.decode(errors='replace'), info.frames


def check_recording(exe, work):
    quiet = lambda n, s: [((s + i) * 37 % 201) - 100 for i in range(n * BUF // 2)]  # below 512
    loud = lambda n, s: tone(n * BUF // 2, 8000, 1000, s)
    plan = [('q', 10), ('l', 5), ('q', 100), ('l', 3), ('q', 80)]
    samples, expected = [], []
    quiet_run = None
    for kind, n in plan:
        for k in range(n):
            block = (loud if kind == 'l' else quiet)(1, len(samples))
            samples += block
            if kind == 'l':
                expected.append(block)
                quiet_run = 0
            elif quiet_run is not None and quiet_run < 64:
                expected.append(block)
                quiet_run += 1
    rec = os.path.join(work, 'rec')
    os.makedirs(rec)
    ini = '[Options]\nIn=1\nOut=0\nchkWriteToFile=1\nWrite Threshold=512\nOutputPath=%s/\n' % rec
    run_program(exe, work, ini, pack(samples), 3)
    files = glob.glob(os.path.join(rec, 'Record *.wav'))
    assert len(files) == 1, 'expected one recording, found %s' % files
    data = open(files[0], 'rb').read()
    riff, size, wave = struct.unpack('<4sI4s', data[:12])
    assert riff == b'RIFF' and wave == b'WAVE' and size == len(data) - 8, 'RIFF size does not match the file'
    assert data[36:40] == b'data' and struct.unpack('<I', data[40:44])[0] == len(data) - 44, 'data size'
    assert data[44:] == b''.join(pack(b) for b in expected), \
        'recorded %d bytes, expected %d bytes of loud and hold buffers' % (len(data) - 44, 4096 * len(expected))
    sox = subprocess.run(['sox', '-V2', files[0], '-n', 'stat'], capture_output=True, text=True)
    assert sox.returncode == 0 and 'WARN' not in sox.stderr, sox.stderr
    log, frames = sndfile_log(files[0])
    assert '***' not in log and frames == (len(data) - 44) // 2, log
    print('recording: %d buffers written (loud + 64 hold after each burst), sox and libsndfile agree' %
          len(expected))


def main():
    exe = sys.argv[1]
    cases = {'volume': check_volume, 'recording': check_recording, 'tone': check_tone}
    for name in sys.argv[2:] or cases:
        with tempfile.TemporaryDirectory() as work:
            cases[name](exe, work)


if __name__ == '__main__':
    main()
