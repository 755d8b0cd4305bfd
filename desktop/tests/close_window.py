#!/usr/bin/python3
"""Asks the top-level window titled argv[1] to close, as a window manager
does when its close button is pressed (WM_DELETE_WINDOW)."""
import sys
from Xlib import X, display, protocol

d = display.Display()
root = d.screen().root
wm_protocols = d.intern_atom("WM_PROTOCOLS")
wm_delete = d.intern_atom("WM_DELETE_WINDOW")
def find(w):
    if w.get_wm_name() == sys.argv[1]:
        return w
    for c in w.query_tree().children:
        f = find(c)
        if f:
            return f
    return None
w = find(root)
if w is None:
    sys.exit("no window " + sys.argv[1])
ev = protocol.event.ClientMessage(window=w, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
w.send_event(ev, event_mask=X.NoEventMask)
d.flush()
