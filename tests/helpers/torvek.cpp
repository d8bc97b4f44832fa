// Torvek.exe: a small window program for Brisal to watch.
//
// Without arguments it shows a window with a "Hang" button: a click stops the program from
// answering messages for good, so Brisal sees it stall. Tests steer it with arguments:
//   --hang-after=MS   stop answering MS milliseconds after start
//   --hidden          keep the window hidden
//   --disabled        show the window disabled
//   --modal           show a modal dialog that disables the main window
//   --title=TEXT      window caption (default "Torvek")
//   --exit-after=MS   end by itself MS milliseconds after start, with exit code 7
//   --no-window       make no window at all, as the helper processes of a larger program; it
//                     runs until ended (or --exit-after)
//   --answer-after=MS answer each probe only MS milliseconds after it came, busy meanwhile: a
//                     window that still takes its messages but never within Brisal's limit
//   --probe-event=NAME set the named event (made by the test) as each probe comes
// Its window answers the message WM_APP + 1 with the number of null messages (Brisal's probes) it
// has answered so far.

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

constexpr UINT_PTR kHangTimer = 1;
constexpr UINT_PTR kExitTimer = 2;
constexpr int kHangButton = 100;
constexpr UINT kProbeCountMessage = WM_APP + 1;

LRESULT probesAnswered = 0;
unsigned answerAfterMs = 0;
HANDLE probeEvent = nullptr;

struct Options {
    unsigned hangAfterMs = 0;
    unsigned exitAfterMs = 0;
    bool hidden = false;
    bool disabled = false;
    bool modal = false;
    bool noWindow = false;
    unsigned answerAfterMs = 0;
    std::wstring probeEvent;
    std::wstring title = L"Torvek";
};

Options ParseOptions() {
    Options options;
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; args && i < count; ++i) {
        const std::wstring arg = args[i];
        auto value = [&](const wchar_t* prefix) { return arg.substr(wcslen(prefix)); };
        if (arg.rfind(L"--hang-after=", 0) == 0) {
            options.hangAfterMs = static_cast<unsigned>(std::wcstoul(value(L"--hang-after=").c_str(), nullptr, 10));
        } else if (arg.rfind(L"--exit-after=", 0) == 0) {
            options.exitAfterMs = static_cast<unsigned>(std::wcstoul(value(L"--exit-after=").c_str(), nullptr, 10));
        } else if (arg.rfind(L"--answer-after=", 0) == 0) {
            options.answerAfterMs = static_cast<unsigned>(std::wcstoul(value(L"--answer-after=").c_str(), nullptr, 10));
        } else if (arg.rfind(L"--probe-event=", 0) == 0) {
            options.probeEvent = value(L"--probe-event=");
        } else if (arg.rfind(L"--title=", 0) == 0) {
            options.title = value(L"--title=");
        } else if (arg == L"--hidden") {
            options.hidden = true;
        } else if (arg == L"--disabled") {
            options.disabled = true;
        } else if (arg == L"--modal") {
            options.modal = true;
        } else if (arg == L"--no-window") {
            options.noWindow = true;
        }
    }
    LocalFree(args);
    return options;
}

[[noreturn]] void Hang() {
    for (;;) {
        Sleep(INFINITE);
    }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NULL:
            if (probeEvent) {
                SetEvent(probeEvent);
            }
            if (answerAfterMs > 0) {
                Sleep(answerAfterMs);
            }
            ++probesAnswered;
            return 0;
        case kProbeCountMessage:
            return probesAnswered;
        case WM_CREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            CreateWindowExW(0, L"STATIC", L"Answering. Click Hang to stop answering for good.", WS_CHILD | WS_VISIBLE,
                            12, 12, 300, 20, window, nullptr, create->hInstance, nullptr);
            CreateWindowExW(0, L"BUTTON", L"Hang", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 12, 44, 90, 26, window,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kHangButton)), create->hInstance, nullptr);
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == kHangButton) {
                Hang();
            }
            break;
        case WM_TIMER:
            if (wParam == kHangTimer) {
                Hang();
            }
            if (wParam == kExitTimer) {
                ExitProcess(7);
            }
            break;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    const Options options = ParseOptions();
    if (options.noWindow) {
        if (options.exitAfterMs == 0) {
            Hang();
        }
        Sleep(options.exitAfterMs);
        return 7;
    }
    answerAfterMs = options.answerAfterMs;
    if (!options.probeEvent.empty()) {
        probeEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, options.probeEvent.c_str());
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = L"TorvekWindow";
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, options.title.c_str(), WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 340, 120, nullptr, nullptr, instance, nullptr);
    if (!window) {
        return 1;
    }
    if (options.disabled) {
        EnableWindow(window, FALSE);
    }
    if (!options.hidden) {
        ShowWindow(window, SW_SHOWNORMAL);
    }
    if (options.hangAfterMs > 0) {
        SetTimer(window, kHangTimer, options.hangAfterMs, nullptr);
    }
    if (options.exitAfterMs > 0) {
        SetTimer(window, kExitTimer, options.exitAfterMs, nullptr);
    }
    if (options.modal) {
        // A modal box owned by the window disables it while open; its own loop keeps answering.
        MessageBoxW(window, L"A modal dialog of Torvek.", L"Torvek dialog", MB_OK);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
