#include "main/usage.h"

#include <algorithm>
#include <string>

#include "log/log_stream.h"
#include "main/option_parser.h"
#include "report/report_json.h"

namespace vexa {

const wchar_t kUsageText[] =
    L"\n"
    L"vexa - Kill a list of processes by name or PID\n"
    L"\n"
    L"Usage:\n"
    L"\n"
    L"    vexa.exe [-p <product_string>] | [-d <install_dir>] [options]\n"
    L"\n"
    L"    -h                    - Help usage\n"
    L"    -p <product_string>   - product_string can be one of the following:\n"
    L"\n"
    L"                            OVNCORE | OVNVAULT | OVNGATE | OVNLAB | OVNFIELD\n"
    L"\n"
    L"    -d <install_dir>      - install_dir is a quoted installation folder name\n"
    L"\n"
    L"Options:\n"
    L"\n"
    L"    -P <pid1> <pid2>...   - Kill a list of process IDs\n"
    L"    -f <name1> <name2>... - Kill a list of process names\n"
    L"    -l                    - List processes only\n"
    L"    -ak                   - AutoKill all processes\n"
    L"\n"
    L"Examples:\n"
    L"\n"
    L"    % vexa.exe -p OVNCORE -P 3245 2109 7510\n"
    L"    % vexa.exe -d \"C:\\Program Files\\Orvane\\Gate\" -f rmid tessel javaw\n"
    L"    % vexa.exe -p OVNVAULT -l\n"
    L"    % vexa.exe -d \"C:\\Program Files\\Orvane\\Core\" -ak\n";

namespace {

constexpr std::size_t kNameColumn = 22;  // "--timeout <seconds>" and the blanks after it

const wchar_t kLongOptionsTrailer[] =
    L"\n"
    L"Exit status of --stop: 0 down, 1 process or service list unreadable,\n"
    L"2 something still runs, 3 down but holders remain, -1 command line rejected.\n"
    L"Exit status of --restore: 0 everything runs again, 1 no journal or it cannot\n"
    L"be read, 2 something did not start.\n"
    L"\n"
    L"Examples:\n"
    L"\n"
    L"    % vexa.exe -d \"C:\\Program Files\\Orvane\\Core\" --stop --timeout 60\n"
    L"    % vexa.exe -d \"C:\\Program Files\\Orvane\\Core\" --stop --hold --json\n"
    L"    % vexa.exe -d \"C:\\Program Files\\Orvane\\Core\" --restore\n";

}  // namespace

std::wstring VersionText() {
  const std::string version = ToolVersion();
  return L"vexa " + std::wstring(version.begin(), version.end());
}

std::wstring LongOptionsText() {
  std::wstring text = L"\nOptions that start with --:\n\n";
  for (const LongOption& option : LongOptions()) {
    std::wstring name = option.name;
    if (!option.valueName.empty()) name += L" " + option.valueName;
    name.resize(std::max(name.size(), kNameColumn), L' ');
    text += L"    " + name + L"- ";
    for (const wchar_t c : option.help)
      text += c == L'\n' ? std::wstring(L"\n") + std::wstring(kNameColumn + 6, L' ')
                         : std::wstring(1, c);
    text += L"\n";
  }
  return text + kLongOptionsTrailer + L"\nThis is " + VersionText() + L".\n";
}

void PrintUsage() { ConsoleLine(kUsageText); }

void PrintHelp() { ConsoleLine(std::wstring(kUsageText) + LongOptionsText()); }

}  // namespace vexa
