#!/usr/bin/env python3
"""The whole program's desktop sounds through libcanberra on ALSA.

`sonavi -NoSuchParameter` shows a warning about the unknown parameter; the
message dialog plays the warning's theme sound, which libcanberra's ALSA
driver writes into the file device that stands for "default". The button
sounds stay off (their default) and the event device gets nothing.
"""
import os
import subprocess
import sys
import tempfile
import time


def main(exe):
    with tempfile.TemporaryDirectory() as work:
        cfg = os.path.join(work, 'cfg')
        run = os.path.join(work, 'run')
        os.makedirs(cfg)
        os.makedirs(run, mode=0o700)
        theme = os.path.join(work, 'theme.raw')
        events = os.path.join(work, 'events.raw')
        conf = os.path.join(work, 'asound.conf')
        with open(conf, 'w') as f:
            f.write('pcm.!default { type file slave.pcm "null" file "%s" format "raw" }\n' % theme)
            f.write('pcm.sonavi_events { type file slave.pcm "null" file "%s" format "raw" }\n' % events)
        env = dict(os.environ, XDG_CONFIG_HOME=cfg, XDG_RUNTIME_DIR=run, HOME=work, QT_QPA_PLATFORM='offscreen',
                   SONAVI_ALSA_PLAYBACK='sonavi_events', CANBERRA_DRIVER='alsa',
                   ALSA_CONFIG_PATH='/usr/share/alsa/alsa.conf:' + conf)
        env.pop('DBUS_SESSION_BUS_ADDRESS', None)
        p = subprocess.Popen([exe, '-Log=Debug', '-NoSuchParameter'], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while time.time() < deadline and not (os.path.exists(theme) and os.path.getsize(theme) > 0):
            time.sleep(0.1)
        time.sleep(0.5)
        # The warning waits for an answer; the program's own ending is not
        # what this test is about.
        p.kill()
        p.communicate(timeout=30)
        assert os.path.exists(theme) and os.path.getsize(theme) > 0, 'no theme sound was played'
        assert not os.path.exists(events), 'the event device was used'
        log = open(os.path.join(cfg, 'Kelvane', 'Sonavi', 'Log', 'Sonavi.log'), encoding='utf-8').read()
        assert 'Play windows sound SystemExclamation.' in log, log


if __name__ == '__main__':
    main(sys.argv[1])
    print('ok')
