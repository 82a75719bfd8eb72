#pragma once

// A screenshot portal of the tests' own, for a bus of their own: a Python
// program (python3-gi) that owns org.freedesktop.portal.Desktop and answers
// each Screenshot call as the file named by its one argument says.

namespace vd::test {

// A portal of the test's own: it answers each Screenshot call as the file
// MODE says ("CODE [URI]", or "silent" for no answer at all), and notes the
// options it was given in MODE.asked.
inline const char* const kStandInPortal = R"PY(
import sys, time
from gi.repository import Gio, GLib
mode_file = sys.argv[1]
XML = '''<node><interface name="org.freedesktop.portal.Screenshot">
<method name="Screenshot"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
<property name="version" type="u" access="read"/></interface></node>'''
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
def call(conn, sender, path, iface, method, params, invocation):
    options = params.unpack()[1]
    handle = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender[1:].replace('.', '_'), options.get('handle_token', ''))
    invocation.return_value(GLib.Variant('(o)', (handle,)))
    with open(mode_file + '.asked', 'a') as f:
        f.write('interactive=%s\n' % options.get('interactive'))
    mode = open(mode_file).read().strip().split(' ', 1)
    if mode[0] == 'silent':
        return
    results = {'uri': GLib.Variant('s', mode[1])} if len(mode) > 1 else {}
    def answer():
        conn.emit_signal(sender, handle, 'org.freedesktop.portal.Request', 'Response',
                         GLib.Variant('(ua{sv})', (int(mode[0]), results)))
        return False
    GLib.idle_add(answer)
def version(*args):
    # A portal still starting its backends answers late.
    if open(mode_file).read().strip() == 'starting':
        time.sleep(2)
    return GLib.Variant('u', 2)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.register_object('/org/freedesktop/portal/desktop', info, call, version, None)
Gio.bus_own_name_on_connection(bus, 'org.freedesktop.portal.Desktop', 0, lambda *a: open(mode_file + '.ready', 'w').close(), None)
GLib.MainLoop().run()
)PY";

}  // namespace vd::test
