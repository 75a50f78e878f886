'''A systemd user manager for login-item tests: it records every call (dbusmock -l) and
keeps the ActiveState and MainPID of the units it was asked to start.'''

import dbus

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.systemd1'
MAIN_OBJ = '/org/freedesktop/systemd1'
MAIN_IFACE = 'org.freedesktop.systemd1.Manager'
UNIT_IFACE = 'org.freedesktop.systemd1.Unit'
SERVICE_IFACE = 'org.freedesktop.systemd1.Service'
SYSTEM_BUS = False


def unit_path(name):
    return dbus.ObjectPath(MAIN_OBJ + '/unit/' +
                           ''.join(c if c.isalnum() else f'_{ord(c):02x}' for c in name))


def load(mock, _parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('EnableUnitFiles', 'asbb', 'ba(sss)', 'ret = (True, [])'),
        ('DisableUnitFiles', 'asb', 'a(sss)', 'ret = []'),
        ('Reload', '', '', ''),
    ])


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='o')
def StartUnit(self, name, _mode):
    path = unit_path(name)
    if path not in mockobject.objects:
        self.AddObject(path, UNIT_IFACE, {'Id': name, 'ActiveState': 'active'}, [])
        mockobject.objects[path].AddProperties(SERVICE_IFACE, {'MainPID': dbus.UInt32(1)})
    else:
        mockobject.objects[path].UpdateProperties(UNIT_IFACE, {'ActiveState': 'active'})
    return dbus.ObjectPath(MAIN_OBJ + '/job/1')


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='o')
def StopUnit(self, name, _mode):
    path = unit_path(name)
    if path in mockobject.objects:
        mockobject.objects[path].UpdateProperties(UNIT_IFACE, {'ActiveState': 'inactive'})
    return dbus.ObjectPath(MAIN_OBJ + '/job/2')


@dbus.service.method(MAIN_IFACE, in_signature='s', out_signature='o')
def GetUnit(self, name):
    path = unit_path(name)
    if path not in mockobject.objects:
        raise dbus.exceptions.DBusException(f'Unit {name} not loaded.',
                                            name='org.freedesktop.systemd1.NoSuchUnit')
    return path
