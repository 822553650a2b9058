#include "procinfo/wmi_proc_info.h"

#include <cstdio>
#include <string>

#include "procinfo/install_dir_match.h"
#include "state/process_state.h"

namespace vexa {

namespace {

constexpr wchar_t kNamespace[] = L"ROOT\\CIMV2";

// The provider's failures go straight to the narrow console: they must show even when the log's
// echo is off, and they never belong in the log file.
void WriteComFailure(const char* text, int32_t hr) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(static_cast<uint32_t>(hr)));
  std::string line = text;
  line += "Error code = 0x";
  line += digits;
  line += '\n';
  if (State().consoleQuiet) return;  // standard output carries a JSON document
  Sys().ConsoleWriteNarrow(line);
  Sys().ConsoleFlush();
}

// A VARIANT that should hold a string; anything else (null, empty, another type) reads as empty.
std::wstring TextOf(const WmiValue& value) {
  return value.type == WmiValue::Type::kString ? value.text : std::wstring();
}

// Escapes a folder for a quoted WQL string and makes LIKE take it literally, so that a folder
// such as Core_1 does not also select CoreX1.
std::wstring EscapeLikeLiteral(const std::wstring& folder) {
  std::wstring escaped;
  escaped.reserve(folder.size() * 2);
  for (wchar_t c : folder) {
    switch (c) {
      case L'\\':
        escaped += L"\\\\";
        break;
      case L'\'':
        escaped += L"\\'";
        break;
      case L'[':
        escaped += L"[[]";
        break;
      case L'%':
        escaped += L"[%]";
        break;
      case L'_':
        escaped += L"[_]";
        break;
      default:
        escaped += c;
        break;
    }
  }
  return escaped;
}

std::wstring BuildProcessInfoQuery(uint32_t pid) {
  return L"SELECT ExecutablePath FROM Win32_Process WHERE ProcessId = '" + std::to_wstring(pid) +
         L"'";
}

}  // namespace

// --- _com_error ----------------------------------------------------------------------------------

const wchar_t* _com_error::MessageText() const {
  if (built_) return hasText_ ? text_.c_str() : nullptr;
  built_ = true;

  std::wstring system;
  if (Sys().FormatSystemMessage(hr_, &system) && !system.empty()) {
    // System texts end in CR LF, which would break the line the text is written into.
    if (system.size() >= 2 && system.back() == L'\n') {
      system.pop_back();
      if (system.back() == L'\r') system.pop_back();
    }
    text_ = std::move(system);
    hasText_ = true;
    return text_.c_str();
  }

  if (!Sys().CanAllocateErrorText()) return nullptr;
  const uint32_t code = static_cast<uint32_t>(hr_);
  char fallback[32];
  if (code >= 0x80040201u && code <= 0x8004FFFFu) {
    std::snprintf(fallback, sizeof fallback, "IDispatch error #%d",
                  static_cast<int>(code & 0xFFFFu) - 512);
  } else {
    std::snprintf(fallback, sizeof fallback, "Unknown error 0x%0lX",
                  static_cast<unsigned long>(code));
  }
  text_.assign(fallback, fallback + std::char_traits<char>::length(fallback));
  hasText_ = true;
  return text_.c_str();
}

// --- ProcInfo ------------------------------------------------------------------------------------

ProcInfo::~ProcInfo() { Disconnect(); }

int32_t ProcInfo::Connect() {
  Platform& sys = Sys();
  int32_t hr = sys.CreateWbemLocator(&locator);
  if (hr < 0) {
    WriteComFailure("Failed to create IWbemLocator object. ", hr);
    return hr;
  }
  hr = locator->ConnectServer(kNamespace, &services);
  if (hr < 0) {
    WriteComFailure("Could not connect. ", hr);
    return hr;
  }
  hr = services->SetProxyBlanket();
  if (hr < 0) {
    WriteComFailure("Could not set proxy blanket. ", hr);
    return hr;
  }
  return 0;
}

void ProcInfo::Disconnect() {
  // The services came from the locator, so they go first.
  services.reset();
  locator.reset();
  cachedEntries.clear();
}

int32_t ProcInfo::RunQuery(const std::wstring& queryText,
                           std::unique_ptr<WmiEnumerator>* enumerator) {
  // Asked before a connection, the query fails like one the service refused.
  const int32_t hr = services ? services->ExecQuery(queryText, enumerator) : win::kEFail;
  if (hr < 0) {
    enumerator->reset();
    WriteComFailure("Query for processes failed. ", hr);
    return win::kEFail;
  }
  return 0;
}

int32_t ProcInfo::FindProcesses(std::vector<uint32_t>& pidList, const std::wstring& installDir) {
  if (installDir.empty()) return 0;

  std::unique_ptr<WmiEnumerator> enumerator;
  if (RunQuery(BuildFindProcessesQuery(installDir), &enumerator) != 0) return -1;

  for (;;) {
    std::unique_ptr<WmiObject> object;
    uint32_t returned = 0;
    if (enumerator->Next(&object, &returned) != win::kSOk || returned != 1 || !object) break;

    WmiValue processId;
    WmiValue executablePath;
    WmiValue commandLine;
    object->Get(L"ProcessId", &processId);
    object->Get(L"ExecutablePath", &executablePath);
    object->Get(L"CommandLine", &commandLine);

    // ProcessId is a uint32 property; an object that carries no such number names no process.
    if (processId.type != WmiValue::Type::kInteger) continue;
    auto entry = std::make_unique<ProcessEntry>();
    entry->ProcessId = static_cast<uint32_t>(processId.integer);
    entry->ExecutablePath = TextOf(executablePath);
    entry->CommandLine = TextOf(commandLine);
    // LIKE finds the folder's text anywhere; a neighbour such as Core2 is not the install dir.
    if (!ContainsInstallDir(entry->ExecutablePath, installDir, MatchIn::kPath) &&
        !ContainsInstallDir(entry->CommandLine, installDir, MatchIn::kCommandLine))
      continue;
    // The query does not carry the creation time; asked now, it tells a later kill whether the ID
    // still names this process.
    if (!Sys().GetProcessLineage(entry->ProcessId, &entry->ParentProcessId, &entry->CreationTime)) {
      entry->ParentProcessId = 0;
      entry->CreationTime = 0;
    }
    pidList.push_back(entry->ProcessId);
    cachedEntries.push_back(std::move(entry));
  }
  return static_cast<int32_t>(pidList.size());
}

int32_t ProcInfo::GetProcessInfo(uint32_t pid, std::wstring& exePath, std::wstring& commandLine,
                                 int32_t useCached) {
  if (useCached) {
    for (const auto& entry : cachedEntries) {
      if (entry->ProcessId != pid) continue;
      exePath = entry->ExecutablePath;
      commandLine = entry->CommandLine;
      return 1;
    }
  }

  std::unique_ptr<WmiEnumerator> enumerator;
  if (RunQuery(BuildProcessInfoQuery(pid), &enumerator) != 0) return 0;

  for (;;) {
    std::unique_ptr<WmiObject> object;
    uint32_t returned = 0;
    if (enumerator->Next(&object, &returned) != win::kSOk || returned != 1 || !object) break;
    WmiValue value;
    if (object->Get(L"ExecutablePath", &value) >= 0) exePath = TextOf(value);
    value = WmiValue();
    if (object->Get(L"CommandLine", &value) >= 0) commandLine = TextOf(value);
  }
  // No object at all means the process has gone: the facts stay empty, which is no failure.
  return 1;
}

const ProcessEntry* ProcInfo::Examined(uint32_t pid) const {
  for (const auto& entry : cachedEntries)
    if (entry->ProcessId == pid) return entry.get();
  return nullptr;
}

std::unique_ptr<ProcInfo> CreateConnectedProcInfo() {
  auto provider = std::make_unique<ProcInfo>();
  const int32_t hr = provider->Connect();
  if (hr < 0) {
    provider->Disconnect();
    throw _com_error(hr);
  }
  return provider;
}

std::wstring BuildFindProcessesQuery(const std::wstring& installDir) {
  const std::wstring pattern = L"'%%" + EscapeLikeLiteral(installDir) + L"%%'";
  return L"SELECT ProcessId, ExecutablePath, CommandLine FROM Win32_Process WHERE ExecutablePath "
         L"LIKE " +
         pattern + L" OR CommandLine LIKE " + pattern;
}

}  // namespace vexa
