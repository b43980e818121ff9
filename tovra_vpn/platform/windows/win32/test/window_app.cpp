// Shows one top-level window of the kind its argument names ("visible",
// "hidden", "tool", "untitled"), signals the event "tovra-window-ready-<pid>"
// and waits to be killed.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    const std::wstring kind = argc > 1 ? argv[1] : L"visible";
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TovraWindowApp";
    RegisterClassW(&windowClass);

    // Each kind departs from the visible window in one respect: style, title, or not being shown.
    const DWORD exStyle = kind == L"tool" ? WS_EX_TOOLWINDOW : 0;
    const wchar_t* title = kind == L"untitled" ? L"" : L"Tovra test window";
    HWND window = CreateWindowExW(exStyle, windowClass.lpszClassName, title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    // Leaving before the event exists lets the waiting test see the process end instead of waiting
    // out its time.
    if (!window) return 2;
    if (kind != L"hidden") ShowWindow(window, SW_SHOWNORMAL);

    const std::wstring ready = L"tovra-window-ready-" + std::to_wstring(GetCurrentProcessId());
    // Manual reset, so the event stays set for a test that opens it late. The handle stays open
    // because the name lasts only while a handle does.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
    SetEvent(event);
    MSG message;
    // Keeps the window alive and answering; DefWindowProcW posts no quit message.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
