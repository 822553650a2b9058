#include "stop/read/restarter_read.h"

#include "log/log_stream.h"
#include "platform/ascii_case.h"
#include "platform/platform.h"
#include "stop/rules/belonging.h"

namespace vexa {

namespace {

const wchar_t* const kRunKeys[] = {
    L"Microsoft\\Windows\\CurrentVersion\\Run",
    L"Microsoft\\Windows\\CurrentVersion\\RunOnce",
    L"WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
    L"WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
};

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() &&
         FoldAsciiCase(text.substr(text.size() - end.size())) == FoldAsciiCase(end);
}

// The values of one Run or RunOnce key whose command names the install dir.
void ReadRunKey(RegistryRoot root, const std::wstring& key, const std::wstring& shownAs,
                const std::wstring& installDir, std::vector<RestarterFacts>* found) {
  std::vector<RegistryValue> values;
  const uint32_t error = Sys().EnumRegistryValues(root, key, &values);
  if (error == win::kErrorFileNotFound) return;
  if (error != 0) {
    LogDebug() << L"The values of " << shownAs << L" could not be read (" << error << L")."
               << EndLine;
    return;
  }
  for (const RegistryValue& value : values) {
    if (value.type != win::kRegSz && value.type != win::kRegExpandSz) continue;
    RestarterFacts facts;
    facts.kind = RestarterKind::kRunValue;
    facts.commandLine = value.text;
    facts.program = ProgramOfCommand(value.text);
    if (BelongsToInstallDir(facts.program, facts.commandLine, installDir) == Belonging::kNone)
      continue;
    facts.name = shownAs + L"\\" + value.name;
    facts.runOnce = EndsWith(key, L"\\RunOnce");
    found->push_back(std::move(facts));
  }
}

// A hive of HKU that is a user's profile: not the default user's, nor the classes of a profile.
bool IsProfileHive(const std::wstring& name) {
  return FoldAsciiCase(name) != L".default" && !EndsWith(name, L"_Classes");
}

}  // namespace

std::wstring ProgramOfCommand(const std::wstring& command) {
  std::size_t start = 0;
  while (start < command.size() && (command[start] == L' ' || command[start] == L'\t')) ++start;
  if (start < command.size() && command[start] == L'"') {
    const std::size_t close = command.find(L'"', start + 1);
    return command.substr(start + 1,
                          close == std::wstring::npos ? std::wstring::npos : close - start - 1);
  }
  // An unquoted path with blanks in it ("C:\Program Files\Orvane\tray.exe -x") ends at its
  // program's extension, as the system tries it.
  const std::wstring folded = FoldAsciiCase(command);
  for (const wchar_t* extension : {L".exe", L".cmd", L".bat", L".com"}) {
    for (std::size_t at = folded.find(extension, start); at != std::wstring::npos;
         at = folded.find(extension, at + 1)) {
      const std::size_t end = at + 4;
      if (end == command.size() || command[end] == L' ' || command[end] == L'\t')
        return command.substr(start, end - start);
    }
  }
  const std::size_t blank = command.find_first_of(L" \t", start);
  return command.substr(start, blank == std::wstring::npos ? std::wstring::npos : blank - start);
}

std::vector<RestarterFacts> ReadRunValues(const std::wstring& installDir) {
  std::vector<RestarterFacts> found;
  for (const wchar_t* key : kRunKeys)
    ReadRunKey(RegistryRoot::kLocalMachine, std::wstring(L"SOFTWARE\\") + key,
               std::wstring(L"HKLM\\SOFTWARE\\") + key, installDir, &found);
  std::vector<std::wstring> hives;
  const uint32_t error = Sys().EnumRegistrySubkeys(RegistryRoot::kUsers, L"", &hives);
  if (error != 0) {
    LogDebug() << L"The loaded profiles could not be listed (" << error
               << L"): their Run values are not read." << EndLine;
    return found;
  }
  for (const std::wstring& hive : hives) {
    if (!IsProfileHive(hive)) continue;
    for (const wchar_t* key : kRunKeys)
      ReadRunKey(RegistryRoot::kUsers, hive + L"\\Software\\" + key,
                 L"HKU\\" + hive + L"\\Software\\" + key, installDir, &found);
  }
  return found;
}

}  // namespace vexa
