// Linked into each program that runs Qt (the desktop program and the windows'
// tests). Qt and the libraries under it (GLib's event loop, the X display
// connection) order their own threads with atomics compiled into
// uninstrumented libraries, which ThreadSanitizer cannot see, so the C library
// calls they make on those threads would read as races. Under
// ThreadSanitizer, calls made from inside those libraries are left out; our
// own code stays fully checked. Other builds get nothing from this file.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libQt6XcbQpa.so.6\n"
         "called_from_lib:libQt6DBus.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libX11.so.6\n"
         "called_from_lib:libxcb.so.1\n";
}
#endif
