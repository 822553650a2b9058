#include "main/long_options.h"

namespace vexa {

namespace {

// Columns: name, value name, low, high, number field, flag field, mode, needs, excluded long
// options, excludes the classic modes, help.
std::vector<LongOption> MakeLongOptions() {
  const std::vector<LongOption> rows = {
      {L"--stop",
       L"",
       0,
       0,
       nullptr,
       nullptr,
       VEXA_STOP,
       OptionNeeds::kNothing,
       {L"--restore"},
       true,
       L"Take the whole installation down and keep it down:\n"
       L"its services, its processes and what respawns them"},
      {L"--timeout",
       L"<seconds>",
       1,
       3600,
       &RunSettings::stopTimeoutSeconds,
       nullptr,
       VEXA_NONE,
       OptionNeeds::kStopOrRestore,
       {},
       true,
       L"Deadline of --stop or --restore, 1 to 3600 seconds\n"
       L"(default 30)"},
      {L"--kill-holders",
       L"",
       0,
       0,
       nullptr,
       &RunSettings::killHolders,
       VEXA_NONE,
       OptionNeeds::kStop,
       {},
       true,
       L"With --stop, also kill the processes outside the\n"
       L"install dir that have one of its DLLs loaded"},
      {L"--grace",
       L"<seconds>",
       0,
       600,
       &RunSettings::stopGraceSeconds,
       nullptr,
       VEXA_NONE,
       OptionNeeds::kStop,
       {},
       true,
       L"With --stop, first ask the programs with windows to\n"
       L"close and wait up to so long for them, 0 to 600\n"
       L"seconds (default 5; 0 terminates at once)"},
      {L"--proof-files",
       L"<count>",
       1,
       10000000,
       &RunSettings::proofFileLimit,
       nullptr,
       VEXA_NONE,
       OptionNeeds::kStop,
       {},
       true,
       L"With --stop, open at most so many files of the\n"
       L"install dir for replacement to prove them free, 1 to\n"
       L"10000000 (default 100000)"},
      {L"--proof-retry",
       L"<seconds>",
       0,
       600,
       &RunSettings::proofRetrySeconds,
       nullptr,
       VEXA_NONE,
       OptionNeeds::kStop,
       {},
       true,
       L"With --stop, try a locked file again for up to so\n"
       L"long before the proof counts it locked, 0 to 600\n"
       L"seconds (default 0), within the deadline"},
      {L"--settle",
       L"<seconds>",
       1,
       600,
       &RunSettings::stopSettleSeconds,
       nullptr,
       VEXA_NONE,
       OptionNeeds::kStop,
       {},
       true,
       L"With --stop, how long the install dir is watched\n"
       L"for respawns when a process outside it started\n"
       L"its processes and still runs, 1 to 600 seconds\n"
       L"(default 5; never past the deadline)"},
      {L"--dry-run",
       L"",
       0,
       0,
       nullptr,
       &RunSettings::dryRun,
       VEXA_NONE,
       OptionNeeds::kStop,
       {},
       true,
       L"With --stop, show every decision and change nothing"},
      {L"--hold",
       L"",
       0,
       0,
       nullptr,
       &RunSettings::hold,
       VEXA_NONE,
       OptionNeeds::kStop,
       {},
       true,
       L"With --stop, disable the stopped services until\n"
       L"--restore"},
      {L"--restore",
       L"",
       0,
       0,
       nullptr,
       nullptr,
       VEXA_RESTORE,
       OptionNeeds::kNothing,
       {},
       true,
       L"Put back the start types the journal of --stop\n"
       L"recorded and start the services that were running"},
      // Help and the version are text for a person: standard output would not carry a document.
      {L"--json",
       L"",
       0,
       0,
       nullptr,
       &RunSettings::json,
       VEXA_NONE,
       OptionNeeds::kStopOrRestore,
       {L"--help", L"--version"},
       true,
       L"With --stop or --restore, the report as one JSON\n"
       L"document on standard output"},
      {L"--help",
       L"",
       0,
       0,
       nullptr,
       &RunSettings::showHelp,
       VEXA_NONE,
       OptionNeeds::kNothing,
       {},
       false,
       L"Help usage with these options"},
      {L"--version",
       L"",
       0,
       0,
       nullptr,
       &RunSettings::showVersion,
       VEXA_NONE,
       OptionNeeds::kNothing,
       {},
       false,
       L"Show the version of vexa and nothing else"},
  };
  return rows;
}

}  // namespace

const std::vector<LongOption>& LongOptions() {
  static const std::vector<LongOption> options = MakeLongOptions();
  return options;
}

}  // namespace vexa
