#!/usr/bin/python3
"""A stand-in desktop notification service on the session bus (org.freedesktop.Notifications).

Every notification the program shows is printed to standard output as one JSON line
({"summary", "body", "actions"}), so that the window tests can read what the user would see.
A line "click <id>" on standard input sends ActionInvoked(id, "default") and NotificationClosed,
as a desktop does when the user clicks the notification.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = 'org.freedesktop.Notifications'
PATH = '/org/freedesktop/Notifications'


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.next_id = 1

    @dbus.service.method(NAME, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return ['body', 'actions']

    @dbus.service.method(NAME, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('fake-notifications', 'qelvan-tests', '1.0', '1.2')

    @dbus.service.method(NAME, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        notification_id = int(replaces_id) or self.next_id
        self.next_id += 1
        print(json.dumps({'id': notification_id, 'summary': str(summary), 'body': str(body),
                          'actions': [str(a) for a in actions]}, ensure_ascii=False), flush=True)
        return dbus.UInt32(notification_id)

    @dbus.service.method(NAME, in_signature='u', out_signature='')
    def CloseNotification(self, notification_id):
        self.NotificationClosed(notification_id, 3)

    @dbus.service.signal(NAME, signature='us')
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(NAME, signature='uu')
    def NotificationClosed(self, notification_id, reason):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Notifications(bus)
    # Keep the name object alive for as long as the loop runs.
    owned = dbus.service.BusName(NAME, bus, do_not_queue=True)

    def on_input(source, _condition):
        line = source.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 2 and words[0] == 'click':
            service.ActionInvoked(dbus.UInt32(int(words[1])), 'default')
            service.NotificationClosed(dbus.UInt32(int(words[1])), 2)
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print(json.dumps({'ready': owned.get_name()}), flush=True)
    loop.run()


if __name__ == '__main__':
    main()
