// The D-Bus libraries keep a connection's objects until the process ends: the private bus of
// these tests is still connected when they return, and LeakSanitizer takes what libdbus and Qt's
// bus thread hold then for leaks. Only leaks whose allocation passes through those libraries are
// left out. (Read by the sanitizer runtime; without one, nothing calls it.)
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libQt6DBus.so\n"; }
