'''A program of the suite as the session bus sees it: it owns its well-known name and
takes launch requests (com.orvane.Application) and org.freedesktop.Application calls,
recording each in the dbusmock log. Started by the bus through a service file.'''

import os

BUS_NAME = os.environ.get('FAKE_LAUNCH_TARGET_NAME', 'com.orvane.events.orvanealerts')
MAIN_OBJ = '/' + BUS_NAME.replace('.', '/')
MAIN_IFACE = 'com.orvane.Application'
SYSTEM_BUS = False


def load(mock, _parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('OpenURL', 's', '', ''),
        ('Open', 'a{sv}', '', ''),
        ('Reopen', '', '', ''),
    ])
    mock.AddMethods('org.freedesktop.Application', [
        ('Activate', 'a{sv}', '', ''),
        ('Open', 'asa{sv}', '', ''),
    ])
