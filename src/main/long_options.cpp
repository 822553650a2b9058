#include "main/long_options.h"

namespace vexa {

namespace {

std::vector<LongOption> MakeLongOptions() {
  std::vector<LongOption> options;
  auto add = [&options](LongOption option) { options.push_back(std::move(option)); };
  LongOption stop;
  stop.name = L"--stop";
  stop.mode = VEXA_STOP;
  stop.excludes = {L"--restore"};
  stop.excludesClassicModes = true;
  stop.help =
      L"Take the whole installation down and keep it down:\n"
      L"its services, its processes and what respawns them";
  add(stop);
  LongOption timeout;
  timeout.name = L"--timeout";
  timeout.valueName = L"<seconds>";
  timeout.low = 1;
  timeout.high = 3600;
  timeout.number = &RunSettings::stopTimeoutSeconds;
  timeout.needs = OptionNeeds::kStopOrRestore;
  timeout.excludesClassicModes = true;
  timeout.help =
      L"Deadline of --stop or --restore, 1 to 3600 seconds\n"
      L"(default 30)";
  add(timeout);
  LongOption killHolders;
  killHolders.name = L"--kill-holders";
  killHolders.flag = &RunSettings::killHolders;
  killHolders.needs = OptionNeeds::kStop;
  killHolders.excludesClassicModes = true;
  killHolders.help =
      L"With --stop, also kill the processes outside the\n"
      L"install dir that have one of its DLLs loaded";
  add(killHolders);
  LongOption grace;
  grace.name = L"--grace";
  grace.valueName = L"<seconds>";
  grace.low = 0;
  grace.high = 600;
  grace.number = &RunSettings::stopGraceSeconds;
  grace.needs = OptionNeeds::kStop;
  grace.excludesClassicModes = true;
  grace.help =
      L"With --stop, first ask the programs with windows to\n"
      L"close and wait up to so long for them, 0 to 600\n"
      L"seconds (default 5; 0 terminates at once)";
  add(grace);
  LongOption proofFiles;
  proofFiles.name = L"--proof-files";
  proofFiles.valueName = L"<count>";
  proofFiles.low = 1;
  proofFiles.high = 10000000;
  proofFiles.number = &RunSettings::proofFileLimit;
  proofFiles.needs = OptionNeeds::kStop;
  proofFiles.excludesClassicModes = true;
  proofFiles.help =
      L"With --stop, open at most so many files of the\n"
      L"install dir for replacement to prove them free, 1 to\n"
      L"10000000 (default 100000)";
  add(proofFiles);
  LongOption proofRetry;
  proofRetry.name = L"--proof-retry";
  proofRetry.valueName = L"<seconds>";
  proofRetry.low = 0;
  proofRetry.high = 600;
  proofRetry.number = &RunSettings::proofRetrySeconds;
  proofRetry.needs = OptionNeeds::kStop;
  proofRetry.excludesClassicModes = true;
  proofRetry.help =
      L"With --stop, try a locked file again for up to so\n"
      L"long before the proof counts it locked, 0 to 600\n"
      L"seconds (default 0), within the deadline";
  add(proofRetry);
  LongOption settle;
  settle.name = L"--settle";
  settle.valueName = L"<seconds>";
  settle.low = 1;
  settle.high = 600;
  settle.number = &RunSettings::stopSettleSeconds;
  settle.needs = OptionNeeds::kStop;
  settle.excludesClassicModes = true;
  settle.help =
      L"With --stop, how long the install dir is watched\n"
      L"for respawns when a process outside it started\n"
      L"its processes and still runs, 1 to 600 seconds\n"
      L"(default 5; never past the deadline)";
  add(settle);
  LongOption dryRun;
  dryRun.name = L"--dry-run";
  dryRun.flag = &RunSettings::dryRun;
  dryRun.needs = OptionNeeds::kStop;
  dryRun.excludesClassicModes = true;
  dryRun.help = L"With --stop, show every decision and change nothing";
  add(dryRun);
  LongOption hold;
  hold.name = L"--hold";
  hold.flag = &RunSettings::hold;
  hold.needs = OptionNeeds::kStop;
  hold.excludesClassicModes = true;
  hold.help =
      L"With --stop, disable the stopped services until\n"
      L"--restore";
  add(hold);
  LongOption restore;
  restore.name = L"--restore";
  restore.mode = VEXA_RESTORE;
  restore.excludesClassicModes = true;
  restore.help =
      L"Put back the start types the journal of --stop\n"
      L"recorded and start the services that were running";
  add(restore);
  LongOption json;
  json.name = L"--json";
  json.flag = &RunSettings::json;
  json.needs = OptionNeeds::kStopOrRestore;
  // Help and the version are text for a person: standard output would not carry a document.
  json.excludes = {L"--help", L"--version"};
  json.excludesClassicModes = true;
  json.help =
      L"With --stop or --restore, the report as one JSON\n"
      L"document on standard output";
  add(json);
  LongOption help;
  help.name = L"--help";
  help.flag = &RunSettings::showHelp;
  help.help = L"Help usage with these options";
  add(help);
  LongOption version;
  version.name = L"--version";
  version.flag = &RunSettings::showVersion;
  version.help = L"Show the version of vexa and nothing else";
  add(version);
  return options;
}

}  // namespace

const std::vector<LongOption>& LongOptions() {
  static const std::vector<LongOption> options = MakeLongOptions();
  return options;
}

}  // namespace vexa
