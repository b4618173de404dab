"""A GTK 3 window for the desktop tests: an entry, a text view, a password entry and a text view
that cannot be edited ("readonly"), driven over stdin.

Run with /usr/bin/python3 (the Debian interpreter that has gi). Every request is one JSON object
on a line; every answer is one JSON object on a line of stdout. The first line written is
{"ready": pid} once the window is shown and active.

Requests: {"cmd": "text", "widget": "entry"|"view"|"password"|"readonly"} -> {"text": ...}
          {"cmd": "set", "widget": w, "text": t}            -> {"ok": true}
          {"cmd": "select", "widget": w, "start": s, "end": e}  (character offsets) -> {"ok": true}
          {"cmd": "focus", "widget": w}                     -> {"ok": true}
          {"cmd": "focus", "widget": "none"}  (nothing in the window holds the focus) -> {"ok": true}
          {"cmd": "active"}                                 -> {"active": bool}
          {"cmd": "title", "text": t}                       -> {"ok": true}
          {"cmd": "hidden", "widget": w, "hidden": b}   (an entry shows dots) -> {"ok": true}
          {"cmd": "probed"}  (reads of the probe label's states since the last ask) -> {"reads": n}
          {"cmd": "quit"}
"""

import json
import os
import sys

import gi

gi.require_version("Atk", "1.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Atk, GLib, Gtk  # noqa: E402


class ProbeAccessible(Atk.Object):
    """A label's accessible element that counts how often its states are read: a search of the
    window's tree reads them, a read of one field does not."""

    def __init__(self):
        super().__init__()
        self.reads = 0
        self.set_role(Atk.Role.LABEL)

    def do_ref_state_set(self):
        self.reads += 1
        states = Atk.StateSet()
        states.add_states([Atk.StateType.ENABLED, Atk.StateType.VISIBLE, Atk.StateType.SHOWING])
        return states

    def do_get_n_children(self):
        return 0


class ProbeLabel(Gtk.Label):
    def __init__(self):
        super().__init__(label="Probe")
        self.probe = ProbeAccessible()

    def do_get_accessible(self):
        return self.probe


title = sys.argv[1] if len(sys.argv) > 1 else "GTK target"
window = Gtk.Window(title=title)
window.set_default_size(420, 300)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
entry = Gtk.Entry()
view = Gtk.TextView()
password = Gtk.Entry()
password.set_visibility(False)
readonly = Gtk.TextView()
readonly.set_editable(False)
probe = ProbeLabel()
box.pack_start(entry, False, False, 0)
box.pack_start(view, True, True, 0)
box.pack_start(password, False, False, 0)
box.pack_start(readonly, False, False, 0)
box.pack_start(probe, False, False, 0)
window.add(box)
probe.probe.set_parent(box.get_accessible())
window.connect("destroy", Gtk.main_quit)
widgets = {"entry": entry, "view": view, "password": password, "readonly": readonly}


def reply(answer):
    sys.stdout.write(json.dumps(answer) + "\n")
    sys.stdout.flush()


def text_of(widget):
    if isinstance(widget, Gtk.Entry):
        return widget.get_text()
    buffer = widget.get_buffer()
    return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)


def handle(request):
    cmd = request.get("cmd")
    widget = widgets.get(request.get("widget", "entry"))
    if cmd == "text":
        return {"text": text_of(widget)}
    if cmd == "set":
        if isinstance(widget, Gtk.Entry):
            widget.set_text(request["text"])
        else:
            widget.get_buffer().set_text(request["text"])
        return {"ok": True}
    if cmd == "select":
        start, end = request["start"], request["end"]
        if isinstance(widget, Gtk.Entry):
            widget.select_region(start, end)
        else:
            buffer = widget.get_buffer()
            buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(end))
        return {"ok": True}
    if cmd == "focus":
        window.present()
        if request.get("widget") == "none":
            window.set_focus(None)
        else:
            widget.grab_focus()
        return {"ok": True}
    if cmd == "active":
        return {"active": window.is_active()}
    if cmd == "title":
        window.set_title(request["text"])
        return {"ok": True}
    if cmd == "hidden":
        widget.set_visibility(not request["hidden"])
        return {"ok": True}
    if cmd == "probed":
        reads, probe.probe.reads = probe.probe.reads, 0
        return {"reads": reads}
    if cmd == "quit":
        Gtk.main_quit()
        return None
    return {"error": "unknown request"}


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    answer = handle(json.loads(line))
    if answer is not None:
        reply(answer)
    return True


def announce_when_active():
    if window.is_active():
        reply({"ready": os.getpid()})
        return False
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
window.show_all()
entry.grab_focus()
GLib.timeout_add(20, announce_when_active)
Gtk.main()
