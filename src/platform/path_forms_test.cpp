#include "platform/path_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/sim_run.h"

namespace vexa {
namespace {

// A machine with "C:\Program Files\Orvane\Core\bin" on it, whose folders have short names.
void ShortNamedInstallation(sim::SimMachine& m) {
  m.MakeFolder(L"C:\\Program Files\\Orvane\\Core\\bin");
  m.MakeFolder(L"C:\\Program Files (x86)\\Orvane\\Core");
  m.longNames[L"C:\\PROGRA~1"] = L"C:\\Program Files";
  m.longNames[L"C:\\PROGRA~2"] = L"C:\\Program Files (x86)";
  m.longNames[L"C:\\Program Files\\ORVANE~1"] = L"C:\\Program Files\\Orvane";
}

TEST(LongPathFormTest, EachSpellingComesBackAsTheSystemOpensIt) {
  struct Case {
    const char* what;
    std::wstring path;
    std::wstring longForm;
  };
  const std::wstring kCore = L"C:\\Program Files\\Orvane\\Core";
  const Case cases[] = {
      {"a long path as it is", kCore + L"\\bin", kCore + L"\\bin"},
      {"a short first folder", L"C:\\PROGRA~1\\Orvane\\Core\\bin", kCore + L"\\bin"},
      {"a short folder inside", L"C:\\Program Files\\ORVANE~1\\Core", kCore},
      {"short in any letter case", L"c:\\progra~1\\orvane~1\\core\\bin",
       L"C:\\Program Files\\Orvane\\core\\bin"},
      {"a file that is gone below a short folder", L"C:\\PROGRA~1\\Orvane\\Core\\bin\\gone.exe",
       kCore + L"\\bin\\gone.exe"},
      {"the neighbour's short name stays the neighbour", L"C:\\PROGRA~2\\Orvane\\Core",
       L"C:\\Program Files (x86)\\Orvane\\Core"},
      {"a '~' in a name the system does not know", L"C:\\Tools~Old\\x.exe",
       L"C:\\Tools~Old\\x.exe"},
      {"forward separators", L"C:/PROGRA~1/Orvane/Core", kCore},
      {"a literal prefix", L"\\\\?\\C:\\PROGRA~1\\Orvane\\Core", kCore},
      {"the NT prefix", L"\\??\\C:\\Program Files\\Orvane\\Core", kCore},
      {"a share behind the literal prefix", L"\\\\?\\UNC\\srv\\share\\Orvane",
       L"\\\\srv\\share\\Orvane"},
      {"a volume is no drive and stays", L"\\\\?\\Volume{1}\\Orvane", L"\\\\?\\Volume{1}\\Orvane"},
      {"a device path stays", L"\\Device\\HarddiskVolume3\\Orvane",
       L"\\Device\\HarddiskVolume3\\Orvane"},
      {"empty", L"", L""},
  };
  sim::SimRun run;
  ShortNamedInstallation(run.machine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LongPathForm(c.path), c.longForm);
  }
}

TEST(LongPathFormTest, APathWithoutAShortNameAsksTheSystemNothing) {
  sim::SimRun run;
  run.machine.failLongPathName = true;  // any question would come back without an answer
  EXPECT_EQ(LongPathForm(L"C:\\Orvane\\Core\\bin\\w.exe"), L"C:\\Orvane\\Core\\bin\\w.exe");
  EXPECT_EQ(LongPathForm(L"C:\\ORVANE~1\\Core\\w.exe"), L"C:\\ORVANE~1\\Core\\w.exe");
}

}  // namespace
}  // namespace vexa
