// A child for the suite: sleeps until it is ended.
#include <windows.h>

int main() {
    Sleep(60000);
    return 0;
}
