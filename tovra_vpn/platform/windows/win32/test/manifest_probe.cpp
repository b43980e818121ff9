// Carries the client's application manifest and ends with the DPI awareness
// that the system gave its thread from it.
#include <windows.h>

int main() {
    return static_cast<int>(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()));
}
