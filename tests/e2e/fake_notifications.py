#!/usr/bin/python3
"""A stand-in for the desktop's notification service (org.freedesktop.Notifications), on a private bus.

    /usr/bin/python3 fake_notifications.py BUS_ADDRESS LOG_FILE CLICK_FILE

Needs GLib's introspection bindings (python3-gi), hence Debian's own python3. Owns the service's name on the
bus at BUS_ADDRESS, then creates LOG_FILE (empty): a test waits for the file before it starts the program.
Every Notify call is appended to LOG_FILE as one JSON line:
    {"id": 1, "app_name": "...", "summary": "...", "body": "...", "actions": ["default", "..."], "hints": [...]}
When CLICK_FILE appears, holding a notification's id, the service removes it and emits ActionInvoked for that
id's "default" action, as a desktop does when the user clicks the notification.
"""

import json
import os
import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"
INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def main():
    address, log_file, click_file = sys.argv[1:4]
    connection = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    last_id = [0]

    def call(connection, sender, path, interface, method, parameters, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body", "persistence"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "tests", "1", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
            last_id[0] += 1
            record = {"id": last_id[0], "app_name": app_name, "summary": summary, "body": body,
                      "actions": actions, "hints": sorted(hints.keys())}
            with open(log_file, "a", encoding="utf-8") as out:
                out.write(json.dumps(record) + "\n")
            invocation.return_value(GLib.Variant("(u)", (last_id[0],)))

    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object(PATH, node.interfaces[0], call, None, None)

    def acquired(*_):
        open(log_file, "a").close()

    def lost(*_):
        sys.exit("lost the name " + NAME)

    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)

    def look_for_click():
        if os.path.exists(click_file):
            with open(click_file, encoding="utf-8") as source:
                notification = int(source.read().strip())
            os.remove(click_file)
            connection.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (notification, "default")))
        return True

    GLib.timeout_add(100, look_for_click)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
