#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

// Sanitizer defaults for every test executable; a leak fails the run.
// GCC 12's runtime takes some dynamic TLS blocks (those of a loaded module,
// such as gRPC's) for a glibc layout older than 2.25 and reads two words
// before them: now and then the leak check at exit then crashed ("Tracer
// caught signal 11") after a passing test. Not intercepting __tls_get_addr
// avoids that.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0";
}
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
