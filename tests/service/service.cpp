// A stand-in for a product's service in the end-to-end tests.
//
//   vexa_service.exe [--ignore-stop | --stop-pending | --hang-stop] [--record <file>] [<name>]
//
// Started by the service manager, it registers under the name the manager gives its service main
// (or <name>, for a process that hosts one service under a known name), reports SERVICE_RUNNING
// and waits. A stop request makes it report SERVICE_STOPPED and exit with code 0. With
// --ignore-stop it accepts the request and goes on running; with --stop-pending it reports
// SERVICE_STOP_PENDING and stays there; with --hang-stop its handler never returns, so that the
// stop request does not return to its sender either: the ways in which a real service fails to
// stop.
// With --record, the service's name is appended to <file> as a line whenever a stop request
// arrives, so that a test sees the order in which several services were asked to stop.
// Dependencies between services are the manager's business (`sc create ... depend= <other>`), so
// one program serves for both ends of a dependency. Started outside the service manager it prints
// why it cannot run and exits with code 2.

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32/win32_handles.h"

namespace {

enum class OnStop { kStop, kIgnore, kPend, kHang };

OnStop g_onStop = OnStop::kStop;
std::wstring g_name = L"vexa_service";
std::wstring g_record;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
HANDLE g_stopEvent = nullptr;
SERVICE_STATUS g_status{};
DWORD g_checkPoint = 0;

void Report(DWORD state, DWORD waitHint = 0) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
  g_status.dwWin32ExitCode = NO_ERROR;
  g_status.dwWaitHint = waitHint;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  g_status.dwCheckPoint = pending ? ++g_checkPoint : 0;
  SetServiceStatus(g_statusHandle, &g_status);
}

void RecordStopRequest() {
  if (g_record.empty()) return;
  const vexa::win32::UniqueFileHandle out(CreateFileW(g_record.c_str(), FILE_APPEND_DATA,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return;
  std::string line;
  for (const wchar_t c : g_name) line += static_cast<char>(c < 0x80 ? c : '?');
  line += "\r\n";
  DWORD written = 0;
  WriteFile(out.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      RecordStopRequest();
      if (g_onStop == OnStop::kIgnore) {
        Report(SERVICE_RUNNING);
      } else if (g_onStop == OnStop::kPend) {
        Report(SERVICE_STOP_PENDING, 60000);
      } else if (g_onStop == OnStop::kHang) {
        // The service manager waits for the handler's answer; this one never comes.
        Sleep(INFINITE);
      } else {
        Report(SERVICE_STOP_PENDING, 2000);
        SetEvent(g_stopEvent);
      }
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
  if (argc > 0 && argv[0] != nullptr && argv[0][0] != L'\0') g_name = argv[0];
  g_statusHandle = RegisterServiceCtrlHandlerExW(g_name.c_str(), Handler, nullptr);
  if (g_statusHandle == nullptr) return;
  Report(SERVICE_START_PENDING, 2000);
  g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Report(SERVICE_RUNNING);
  WaitForSingleObject(g_stopEvent, INFINITE);
  Report(SERVICE_STOPPED);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--ignore-stop") == 0) {
      g_onStop = OnStop::kIgnore;
    } else if (std::wcscmp(argv[i], L"--stop-pending") == 0) {
      g_onStop = OnStop::kPend;
    } else if (std::wcscmp(argv[i], L"--hang-stop") == 0) {
      g_onStop = OnStop::kHang;
    } else if (std::wcscmp(argv[i], L"--record") == 0 && i + 1 < argc) {
      g_record = argv[++i];
    } else {
      g_name = argv[i];
    }
  }
  std::vector<wchar_t> name(g_name.begin(), g_name.end());
  name.push_back(L'\0');
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::fprintf(stderr, "vexa_service: not started by the service manager (error %lu)\n",
                 GetLastError());
    return 2;
  }
  return 0;
}
