#!/usr/bin/python3
"""The session bus's tray watcher and notification server, for the window
tests: records what the program shows, in lines of JSON to argv[1], and
acts on commands: a file argv[1] + ".click" naming a menu label clicks it,
"?" reads the menu again, and "tap" answers the last notification with
ActionInvoked "default" (only when asked: a tap shows the window)."""
import json, os, sys
import dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
out = open(sys.argv[1], "a", buffering=1)
def record(**kw): out.write(json.dumps(kw) + "\n")

class Notifications(dbus.service.Object):
    def __init__(self):
        self.name = dbus.service.BusName("org.freedesktop.Notifications", bus)
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next = 0
    @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
    def GetCapabilities(self): return ["actions", "body", "body-markup"]
    @dbus.service.method("org.freedesktop.Notifications", out_signature="ssss")
    def GetServerInformation(self): return ("recorder", "orvane", "1", "1.2")
    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.next += 1
        nid = self.next
        record(kind="notify", app=str(app), summary=str(summary), body=str(body), actions=[str(a) for a in actions])
        return nid
    @dbus.service.method("org.freedesktop.Notifications", in_signature="u")
    def CloseNotification(self, nid): pass
    @dbus.service.signal("org.freedesktop.Notifications", signature="us")
    def ActionInvoked(self, nid, key): pass
    @dbus.service.signal("org.freedesktop.Notifications", signature="uu")
    def NotificationClosed(self, nid, reason): pass

class Watcher(dbus.service.Object):
    def __init__(self):
        self.name = dbus.service.BusName("org.kde.StatusNotifierWatcher", bus)
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []
    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        self.items.append((sender, path))
        GLib.timeout_add(300, self.read_menu)
    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s")
    def RegisterStatusNotifierHost(self, service): pass
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, prop):
        return {"IsStatusNotifierHostRegistered": True, "ProtocolVersion": 0,
                "RegisteredStatusNotifierItems": dbus.Array([s for s, _ in self.items], signature="s")}[prop]
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return {"IsStatusNotifierHostRegistered": True, "ProtocolVersion": 0}
    def menu(self):
        sender, path = self.items[-1]
        item = bus.get_object(sender, path)
        menu_path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
        return bus.get_object(sender, menu_path)
    def read_menu(self):
        try:
            _, layout = self.menu().GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
            labels = [(int(c[0]), str(c[1].get("label", ""))) for c in layout[2]]
            record(kind="tray", labels=[l for _, l in labels])
            self.labels = labels
        except Exception as e:
            record(kind="tray-error", error=str(e))
        return False

notes, watcher = Notifications(), Watcher()
def poll():
    click = sys.argv[1] + ".click"
    if os.path.exists(click):
        label = open(click).read().strip()
        os.remove(click)
        if label == "tap":
            notes.ActionInvoked(notes.next, "default")
        elif label == "?":
            watcher.read_menu()
        else:
            watcher.read_menu()
            for mid, l in getattr(watcher, "labels", []):
                if l == label:
                    watcher.menu().Event(mid, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                                         dbus_interface="com.canonical.dbusmenu")
    return True
GLib.timeout_add(100, poll)
record(kind="ready")
GLib.MainLoop().run()
