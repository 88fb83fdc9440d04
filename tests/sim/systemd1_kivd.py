'''A scripted systemd manager for the unit kivd.service on a private system bus.

Parameters (JSON): "log" - file that gets one line per manager call; "pidfile" - the service's
PID file, written by StartUnit with the id of a stand-in of the service (a copy of sleep named
KivDaemon, which ends with this mock) and removed by StopUnit, which ends the stand-in; "mode" - "ok", "deny" (every manager
call answers AccessDenied, after it is logged) or "nopid" (StartUnit never writes the file);
"state" - the unit's UnitFileState, a string, or a number to give it another type.
'''

import ctypes
import os
import shutil
import subprocess
import tempfile

import dbus

from dbusmock import mockobject  # noqa: F401  (the template's host)

BUS_NAME = 'org.freedesktop.systemd1'
MAIN_OBJ = '/org/freedesktop/systemd1'
MAIN_IFACE = 'org.freedesktop.systemd1.Manager'
UNIT_IFACE = 'org.freedesktop.systemd1.Unit'
UNIT_PATH = MAIN_OBJ + '/unit/kivd_2eservice'
SYSTEM_BUS = True


def load(mock, parameters):
    mock.kiv_log = parameters['log']
    mock.kiv_pidfile = parameters['pidfile']
    mock.kiv_mode = parameters.get('mode', 'ok')
    state = parameters.get('state', 'enabled')
    value = dbus.String(state) if isinstance(state, str) else dbus.UInt32(state)
    mock.AddObject(UNIT_PATH, UNIT_IFACE, {'UnitFileState': value}, [])


def _logged(self, text):
    with open(self.kiv_log, 'a', encoding='utf-8') as log:
        log.write(text + '\n')
    if self.kiv_mode == 'deny':
        raise dbus.exceptions.DBusException('Access denied', name='org.freedesktop.DBus.Error.AccessDenied')


def _files(files):
    return '[' + ', '.join('"%s"' % f for f in files) + ']'


def _bool(value):
    return 'true' if value else 'false'


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='o')
def StartUnit(self, name, mode):
    _logged(self, 'StartUnit("%s", "%s")' % (name, mode))
    if self.kiv_mode != 'nopid':
        with open(self.kiv_pidfile, 'w', encoding='utf-8') as pid:
            pid.write(str(_start_stand_in(self)))
    return dbus.ObjectPath(MAIN_OBJ + '/job/1')


def _start_stand_in(self):
    folder = tempfile.mkdtemp(prefix='kivd-stand-in-')
    program = os.path.join(folder, 'KivDaemon')
    shutil.copy(shutil.which('sleep') or '/usr/bin/sleep', program)
    libc = ctypes.CDLL('libc.so.6')
    # PR_SET_PDEATHSIG: the stand-in ends with this mock.
    process = subprocess.Popen([program, '600'], preexec_fn=lambda: libc.prctl(1, 9))
    _stop_stand_in(self)
    self.kiv_stand_in = (process, folder)
    return process.pid


def _stop_stand_in(self):
    process, folder = getattr(self, 'kiv_stand_in', (None, None))
    if process is not None:
        process.kill()
        process.wait()
        shutil.rmtree(folder, ignore_errors=True)
    self.kiv_stand_in = (None, None)


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='o')
def StopUnit(self, name, mode):
    _logged(self, 'StopUnit("%s", "%s")' % (name, mode))
    if os.path.exists(self.kiv_pidfile):
        os.remove(self.kiv_pidfile)
    _stop_stand_in(self)
    return dbus.ObjectPath(MAIN_OBJ + '/job/2')


@dbus.service.method(MAIN_IFACE, in_signature='asbb', out_signature='ba(sss)')
def EnableUnitFiles(self, files, runtime, force):
    _logged(self, 'EnableUnitFiles(%s, %s, %s)' % (_files(files), _bool(runtime), _bool(force)))
    return (True, dbus.Array([], signature='(sss)'))


@dbus.service.method(MAIN_IFACE, in_signature='asb', out_signature='a(sss)')
def DisableUnitFiles(self, files, runtime):
    _logged(self, 'DisableUnitFiles(%s, %s)' % (_files(files), _bool(runtime)))
    return dbus.Array([], signature='(sss)')
