#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

// Sanitizer defaults for every test executable; a leak fails the run.
extern "C" const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }

// One Qt application for the whole test executable, so that timers, sockets
// and widgets work; tests drive its event loop through run_task.h. Locale,
// time zone (one with daylight saving time) and the offscreen platform are
// fixed here, so a test reads the same however it is started.
int main(int argc, char** argv) {
    setenv("TZ", "Europe/Berlin", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    tzset();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
