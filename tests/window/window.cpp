// A stand-in for a product's desktop program in the end-to-end tests: it shows visible top-level
// windows and answers WM_CLOSE the way its first argument says.
//
//   vexa_window.exe close    one window; closes at once when asked and exits with code 7
//   vexa_window.exe ignore   one window; ignores every request to close
//   vexa_window.exe slow     one window; when asked, closes two seconds later and exits with 7
//   vexa_window.exe two      two top-level windows; closing either ends the program with 7
//
// Further arguments are ignored, so a test can give it whatever command line it needs. Once its
// windows exist it creates the event named by VEXA_WINDOW_READY when that variable is set, so a
// test can wait for the windows instead of guessing how long Wine takes to make them.
#include <windows.h>

#include <cwchar>

namespace {

constexpr int kClosedExitCode = 7;
constexpr UINT_PTR kSlowCloseTimer = 1;
constexpr UINT kSlowCloseMilliseconds = 2000;

enum class Mode { kClose, kIgnore, kSlow, kTwo };

Mode g_mode = Mode::kClose;
bool g_closing = false;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      if (g_mode == Mode::kIgnore) return 0;
      if (g_mode == Mode::kSlow) {
        // A second request does not put the end off: the first one's two seconds count.
        if (!g_closing) SetTimer(window, kSlowCloseTimer, kSlowCloseMilliseconds, nullptr);
        g_closing = true;
        return 0;
      }
      DestroyWindow(window);
      return 0;
    case WM_TIMER:
      if (wParam == kSlowCloseTimer) {
        KillTimer(window, kSlowCloseTimer);
        DestroyWindow(window);
      }
      return 0;
    case WM_DESTROY:
      // One window gone ends the program, whichever of its windows it was.
      PostQuitMessage(kClosedExitCode);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

bool ParseMode(const wchar_t* text, Mode* mode) {
  if (std::wcscmp(text, L"close") == 0) {
    *mode = Mode::kClose;
  } else if (std::wcscmp(text, L"ignore") == 0) {
    *mode = Mode::kIgnore;
  } else if (std::wcscmp(text, L"slow") == 0) {
    *mode = Mode::kSlow;
  } else if (std::wcscmp(text, L"two") == 0) {
    *mode = Mode::kTwo;
  } else {
    return false;
  }
  return true;
}

HWND MakeWindow(HINSTANCE instance, const wchar_t* title, int x) {
  HWND window = CreateWindowExW(0, L"VexaTestWindow", title, WS_OVERLAPPEDWINDOW, x, 40, 320, 200,
                                nullptr, nullptr, instance, nullptr);
  if (window != nullptr) ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

void SignalReady() {
  wchar_t name[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"VEXA_WINDOW_READY", name, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  // The handle stays open for the program's life: the event lives as long as the test needs it.
  if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name)) SetEvent(event);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || !ParseMode(argv[1], &g_mode)) return 2;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = L"VexaTestWindow";
  if (RegisterClassW(&windowClass) == 0) return 3;
  if (MakeWindow(instance, L"vexa test window", 40) == nullptr) return 4;
  if (g_mode == Mode::kTwo && MakeWindow(instance, L"vexa test window 2", 400) == nullptr) return 4;
  SignalReady();

  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) return 5;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
