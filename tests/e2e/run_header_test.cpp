// The run header that VEXA_DEBUG=1 writes, and its warning when vexa runs outside its target.
#include "vexa_fixture.h"

namespace vexa::e2e {
namespace {

using RunHeaderTest = VexaTest;

// Runs vexa once per case and compares the whole header as a single string, so field order,
// padding and the space after the last argument all count. A new header field or a changed label
// has to be added to each expected text below.
TEST_F(RunHeaderTest, RecordsTheSettingsAndWarnsWhenTheExecutableLiesOutsideTheInstallDir) {
  const std::string separator(66, '-');
  const std::wstring elsewhere = tree_.root() + L"\\Orvane\\Vault";
  const std::string bin = Utf8(tree_.bin());
  const std::string user = Utf8(CurrentUserName());
  struct Case {
    const char* what;
    std::vector<std::wstring> arguments;
    Environment environment;
    // In the two inside cases the Args line is followed directly by the empty line, so a warning
    // printed there would break the match. No separate check for its absence is needed.
    std::string header;  // from "Cwd" to the empty line that ends the header
  };
  // The second case passes no directory: -p OVNCORE is resolved through the environment variable
  // of that name, which holds the install dir, so InstallDir reads the same as with -d while
  // Product is filled in.
  const Case cases[] = {
      {"inside, by -d",
       {L"-d", tree_.installDir(), L"-l"},
       {},
       "Cwd        = " + bin + "\nUser       = " + user +
           "\nInstallDir = " + Utf8(tree_.installDir()) +
           "\nProduct    = \nRunMode    = VEXA_LIST\nArgs       = " + Utf8(tree_.vexa()) +
           ", -d, " + Utf8(tree_.installDir()) + ", -l \n\n"},
      {"inside, by product",
       {L"-p", L"OVNCORE", L"-ak"},
       {{L"OVNCORE", tree_.installDir()}},
       "Cwd        = " + bin + "\nUser       = " + user +
           "\nInstallDir = " + Utf8(tree_.installDir()) +
           "\nProduct    = OVNCORE\nRunMode    = VEXA_AUTOKILL\nArgs       = " +
           Utf8(tree_.vexa()) + ", -p, OVNCORE, -ak \n\n"},
      {"outside: -d names another installation",
       {L"-d", elsewhere, L"-l"},
       {},
       "Cwd        = " + bin + "\nUser       = " + user + "\nInstallDir = " + Utf8(elsewhere) +
           "\nProduct    = \nRunMode    = VEXA_LIST\nArgs       = " + Utf8(tree_.vexa()) +
           ", -d, " + Utf8(elsewhere) + ", -l \n" + separator +
           "\nWARNING: Vexa was run outside of the target install dir or the wrong install dir "
           "was used:\n\n Source Dir : " +
           bin + "\n Target Dir : " + Utf8(elsewhere) + "\n" + separator + "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied because the case is const and the debug entries, without which no header is written,
    // must be added to its own variables.
    Environment environment = c.environment;
    environment.insert(environment.end(), kDebug.begin(), kDebug.end());
    const CapturedRun run = RunVexa(c.arguments, environment);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find(Crlf(c.header)), std::string::npos) << run.output;
    const std::string log = ReadFileBytes(tree_.logFile());
    // Log lines carry a prefix ending in " : ", so the multi-line header text is not searched for
    // here; one line shows that the header reached the file too.
    EXPECT_NE(log.find(" : Cwd        = " + bin + "\r\n"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace vexa::e2e
