#include "main/usage.h"

#include "log/log_stream.h"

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

const wchar_t kLongOptionsText[] =
    L"\n"
    L"Options that start with --:\n"
    L"\n"
    L"    --stop                - Take the whole installation down and keep it down:\n"
    L"                            its services, its processes and what respawns them\n"
    L"    --timeout <seconds>   - Deadline of --stop, 1 to 3600 seconds (default 30)\n"
    L"    --kill-holders        - With --stop, also kill the processes outside the\n"
    L"                            install dir that have one of its DLLs loaded\n"
    L"    --grace <seconds>     - With --stop, first ask the programs with windows to\n"
    L"                            close and wait up to so long for them, 0 to 600\n"
    L"                            seconds (default 5; 0 terminates at once)\n"
    L"    --dry-run             - With --stop, show every decision and change nothing\n"
    L"    --hold                - With --stop, disable the stopped services until\n"
    L"                            --restore\n"
    L"    --restore             - Put back the start types the journal of --stop\n"
    L"                            recorded and start the services that were running\n"
    L"    --json                - With --stop or --restore, the report as one JSON\n"
    L"                            document on standard output\n"
    L"    --help                - Help usage with these options\n"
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

void PrintUsage() { ConsoleLine(kUsageText); }

void PrintHelp() { ConsoleLine(std::wstring(kUsageText) + kLongOptionsText); }

}  // namespace vexa
