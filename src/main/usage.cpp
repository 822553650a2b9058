#include "main/usage.h"

#include <algorithm>
#include <string>

#include "log/log_stream.h"
#include "main/long_options.h"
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

const wchar_t kExamples[] =
    L"\n"
    L"Examples:\n"
    L"\n"
    L"    % vexa.exe -d \"C:\\Program Files\\Orvane\\Core\" --stop --timeout 60\n"
    L"    % vexa.exe -d \"C:\\Program Files\\Orvane\\Core\" --stop --hold --json\n"
    L"    % vexa.exe -d \"C:\\Program Files\\Orvane\\Core\" --restore\n";

// The lines of one mode's exit statuses: "Exit status of --stop:", then "  3  meaning" each.
std::wstring ExitStatusLines(const wchar_t* mode) {
  std::wstring text = L"\nExit status of " + std::wstring(mode) + L":\n";
  for (const ExitStatusHelp& row : ExitStatusHelpRows()) {
    if (std::wstring(row.mode) != mode) continue;
    std::wstring status = std::to_wstring(row.status);
    status.resize(4, L' ');
    text += L"    " + status + row.meaning + L"\n";
  }
  return text;
}

}  // namespace

const std::vector<ExitStatusHelp>& ExitStatusHelpRows() {
  static const std::vector<ExitStatusHelp> kRows = {
      {L"--stop", 0, L"down: nothing runs, nothing restarts it, every file can be replaced"},
      {L"--stop", 1, L"nothing was stopped: no such install dir, or a list is unreadable"},
      {L"--stop", 2, L"something still runs, or a respawner outside started members again"},
      {L"--stop", 3, L"down, but files are held, or the proof that all can be replaced failed"},
      {L"--stop", 4, L"interrupted: the report says what was done (--restore brings back)"},
      {L"--stop", 5, L"another run holds the install dir's lock: nothing was done"},
      {L"--stop", -1, L"the command line was rejected, or the install dir is refused"},
      {L"--stop --dry-run", 0, L"the inventory was made (it ends with what a real run would do)"},
      {L"--stop --dry-run", 1, L"no such install dir, or a list is unreadable"},
      {L"--stop --dry-run", 4, L"interrupted"},
      {L"--stop --dry-run", 5, L"another run holds the install dir's lock: nothing was done"},
      {L"--stop --dry-run", -1, L"the command line was rejected, or the install dir is refused"},
      {L"--restore", 0, L"everything recorded runs again, or nothing is recorded"},
      {L"--restore", 1, L"nothing was done: no such install dir, or no journal or service list"},
      {L"--restore", 2, L"something did not start or get its start type back"},
      {L"--restore", 4, L"interrupted: what was not come to stays in the journal"},
      {L"--restore", 5, L"another run holds the install dir's lock: nothing was done"},
      {L"--restore", -1, L"the command line was rejected, or the install dir is refused"},
  };
  return kRows;
}

std::wstring VersionText() {
  const std::string version = ToolVersion();
  return L"vexa " + std::wstring(version.begin(), version.end());
}

std::wstring LongOptionsText() {
  std::wstring text = L"\nOptions that start with --:\n\n";
  for (const LongOption& option : LongOptions()) {
    std::wstring name = option.name;
    if (!option.valueName.empty()) name += L" " + option.valueName;
    name.resize(std::max(name.size() + 1, kNameColumn), L' ');  // a blank before "-" always
    text += L"    " + name + L"- ";
    for (const wchar_t c : option.help)
      text += c == L'\n' ? std::wstring(L"\n") + std::wstring(kNameColumn + 6, L' ')
                         : std::wstring(1, c);
    text += L"\n";
  }
  for (const wchar_t* mode : {L"--stop", L"--stop --dry-run", L"--restore"})
    text += ExitStatusLines(mode);
  return text + kExamples + L"\nThis is " + VersionText() + L".\n";
}

void PrintUsage() { ConsoleLine(kUsageText); }

void PrintHelp() { ConsoleLine(std::wstring(kUsageText) + LongOptionsText()); }

}  // namespace vexa
