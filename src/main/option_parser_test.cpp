/*
 * Pins down the parser's behaviour, first through whole command lines and then through its single
 * helpers. Each command-line test builds a simulated machine and a run on it, calls the
 * ParseCommandLine overload that writes its own messages, and reads back the console text, the log
 * or the shared settings. The table cases check the settings after rejections too, because the
 * parser fills them step by step. The helper tests need no machine, since those functions work
 * only on their arguments.
 */
#include "main/option_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log_stream.h"
#include "main/run.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"
#include "state/run_settings.h"

namespace vexa {
namespace {

// One command line (after the program path) and everything the parser makes of it.
struct ParseCase {
  // Goes into the failure trace, the only thing that tells which row of the loop failed.
  const char* label;
  // Without the program path, which the test puts in front; the first entry here is argument 1 for
  // the parser.
  std::vector<std::wstring> args;
  bool accepted;
  std::wstring console;  // with the log off
  // From here on the defaults are what settings the parser did not touch should hold, so a row can
  // end at its last field that differs.
  RunMode runMode = VEXA_NONE;
  std::wstring installDirArg = L"";
  bool productInstallDirProvided = false;
  std::wstring productString = L"";
  std::vector<std::wstring> nameList = {};
  std::vector<uint32_t> pidArgList = {};
};

// Rows are filled by position, so a later field needs all those before it spelled out, as the
// empty strings and false before a name list show. A rejected row may still expect changed
// settings: "-f -ak" is refused, yet leaves VEXA_BYNAME, because the mode is set before the names
// are counted. Likewise a refused product code stays in productString.
const ParseCase kParseCases[] = {
    // --- nothing to do -------------------------------------------------------------------------
    {"only the program path", {}, false, L""},
    {"an install dir and no mode",
     {L"-d", L"C:\\Orvane\\Core"},
     false,
     L"",
     VEXA_NONE,
     L"C:\\Orvane\\Core",
     true},
    {"a product and no mode", {L"-p", L"OVNCORE"}, false, L"", VEXA_NONE, L"", false, L"OVNCORE"},
    {"a slash does not make a flag", {L"/l"}, false, L""},
    {"an empty argument is an ordinary value", {L""}, false, L""},

    // --- flags that are not allowed ------------------------------------------------------------
    {"-h is listed in the usage text but not allowed", {L"-h"}, false, L"Invalid flag: -h\n"},
    {"every offending flag draws its own line",
     {L"-L", L"--l", L"-x", L"-l"},
     false,
     L"Invalid flag: -L\nInvalid flag: --l\nInvalid flag: -x\n"},
    {"flag names are case-sensitive", {L"-AK"}, false, L"Invalid flag: -AK\n"},
    {"a lone hyphen", {L"-"}, false, L"Invalid flag: -\n"},
    {"a negative pid is a flag", {L"-P", L"-5"}, false, L"Invalid flag: -5\n"},
    {"flag validation comes before the missing -d value",
     {L"-x", L"-d"},
     false,
     L"Invalid flag: -x\n"},

    // --- the install-dir source ----------------------------------------------------------------
    {"-d last", {L"-l", L"-d"}, false, L"Option -d requires an argument.\n"},
    {"-p last", {L"-l", L"-p"}, false, L"Option -p requires an argument.\n"},
    {"-d takes the next argument even when it is a flag",
     {L"-d", L"-l"},
     true,
     L"",
     VEXA_LIST,
     L"-l",
     true},
    {"-d keeps a trailing backslash",
     {L"-d", L"C:\\Orvane\\Core\\", L"-l"},
     true,
     L"",
     VEXA_LIST,
     L"C:\\Orvane\\Core\\",
     true},
    {"an empty -d value is a value", {L"-d", L"", L"-l"}, true, L"", VEXA_LIST, L"", true},
    {"-d wins over a later -p that is not a product",
     {L"-d", L"D:\\x", L"-p", L"bogus", L"-l"},
     true,
     L"",
     VEXA_LIST,
     L"D:\\x",
     true},
    {"-d wins over an earlier -p",
     {L"-p", L"OVNCORE", L"-d", L"D:\\x", L"-l"},
     true,
     L"",
     VEXA_LIST,
     L"D:\\x",
     true},
    {"-d wins over a -p without value",
     {L"-d", L"D:\\x", L"-l", L"-p"},
     true,
     L"",
     VEXA_LIST,
     L"D:\\x",
     true},
    {"the first -d counts", {L"-d", L"A", L"-d", L"B", L"-l"}, true, L"", VEXA_LIST, L"A", true},
    {"a valid product", {L"-p", L"OVNFIELD", L"-l"}, true, L"", VEXA_LIST, L"", false, L"OVNFIELD"},
    {"a product code in lower case",
     {L"-p", L"ovncore", L"-l"},
     false,
     L"Invalid -p product argument.\n",
     VEXA_NONE,
     L"",
     false,
     L"ovncore"},
    {"a product code with a trailing blank",
     {L"-p", L"OVNCORE ", L"-l"},
     false,
     L"Invalid -p product argument.\n",
     VEXA_NONE,
     L"",
     false,
     L"OVNCORE "},
    {"a product code prefix",
     {L"-p", L"OVNCOR", L"-l"},
     false,
     L"Invalid -p product argument.\n",
     VEXA_NONE,
     L"",
     false,
     L"OVNCOR"},
    {"an invalid product is reported before the mode is looked at",
     {L"-p", L"X", L"-f"},
     false,
     L"Invalid -p product argument.\n",
     VEXA_NONE,
     L"",
     false,
     L"X"},

    // --- the run mode --------------------------------------------------------------------------
    {"-l", {L"-l"}, true, L"", VEXA_LIST},
    {"a bare l is list mode", {L"l"}, true, L"", VEXA_LIST},
    {"-l wins over -ak", {L"-ak", L"-l"}, true, L"", VEXA_LIST},
    {"-f l is list mode: l is tested first", {L"-f", L"l"}, true, L"", VEXA_LIST},
    {"-f wins over -ak",
     {L"-ak", L"-f", L"rmid"},
     true,
     L"",
     VEXA_BYNAME,
     L"",
     false,
     L"",
     {L"rmid"}},
    {"-f wins over -P, whose values are not converted",
     {L"-P", L"abc", L"-f", L"rmid"},
     true,
     L"",
     VEXA_BYNAME,
     L"",
     false,
     L"",
     {L"rmid"}},
    {"-f names stop at the next flag",
     {L"-f", L"rmid", L"javaw", L"-d", L"C:\\Orvane\\Core"},
     true,
     L"",
     VEXA_BYNAME,
     L"C:\\Orvane\\Core",
     true,
     L"",
     {L"rmid", L"javaw"}},
    {"a bare f is a name and a second -f",
     {L"-f", L"a", L"f", L"b"},
     true,
     L"",
     VEXA_BYNAME,
     L"",
     false,
     L"",
     {L"a", L"f", L"b", L"b"}},
    {"several -f contribute in turn",
     {L"-f", L"a", L"-ak", L"-f", L"b"},
     true,
     L"",
     VEXA_BYNAME,
     L"",
     false,
     L"",
     {L"a", L"b"}},
    {"names keep their case and may be empty",
     {L"-f", L"Tessel", L""},
     true,
     L"",
     VEXA_BYNAME,
     L"",
     false,
     L"",
     {L"Tessel", L""}},
    {"-f directly followed by a flag",
     {L"-f", L"-ak"},
     false,
     L"Option -f requires at least one name argument.\n",
     VEXA_BYNAME},
    {"-f at the end",
     {L"-ak", L"-f"},
     false,
     L"Option -f requires at least one name argument.\n",
     VEXA_BYNAME},
    {"-P converts and drops",
     {L"-P", L"abc", L"12x", L"99999999999", L"7"},
     true,
     L"",
     VEXA_BYPID,
     L"",
     false,
     L"",
     {},
     {12, 7}},
    {"-P keeps duplicates and order",
     {L"-P", L"9", L"3", L"9"},
     true,
     L"",
     VEXA_BYPID,
     L"",
     false,
     L"",
     {},
     {9, 3, 9}},
    {"several -P contribute in turn",
     {L"-P", L"1", L"-ak", L"-P", L"2"},
     true,
     L"",
     VEXA_BYPID,
     L"",
     false,
     L"",
     {},
     {1, 2}},
    {"-P with only non-numbers",
     {L"-P", L"abc", L"x1"},
     false,
     L"Option -P requires at least one pid argument.\n",
     VEXA_BYPID},
    {"-P at the end",
     {L"-P"},
     false,
     L"Option -P requires at least one pid argument.\n",
     VEXA_BYPID},
    {"-P wins over -ak", {L"-ak", L"-P", L"5"}, true, L"", VEXA_BYPID, L"", false, L"", {}, {5}},
    {"a blank before the minus makes a value, kept as its unsigned form",
     {L"-P", L" -1"},
     true,
     L"",
     VEXA_BYPID,
     L"",
     false,
     L"",
     {},
     {4294967295u}},
    {"-ak", {L"-ak"}, true, L"", VEXA_AUTOKILL},
    {"-ak with a product",
     {L"-p", L"OVNCORE", L"-ak"},
     true,
     L"",
     VEXA_AUTOKILL,
     L"",
     false,
     L"OVNCORE"},
};

TEST(ParseCommandLine, CommandLinesGiveTheirSettingsAndMessages) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.label);
    // Created anew in each pass, so that console text and settings from one row cannot reach the
    // next. The run is declared after the machine it uses and is therefore destroyed before it.
    sim::SimMachine machine;
    sim::SimRun run(machine);
    // Stands at index 0 and is scanned like the rest, so it must not itself look like a flag.
    std::vector<const wchar_t*> argv = {L"C:\\Orvane\\Core\\bin\\vexa.exe"};
    // The pointers refer to strings inside the static table, which outlive the call.
    for (const auto& arg : c.args) argv.push_back(arg.c_str());

    // The array has no null at its end; the parser goes by the count alone.
    EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data()), c.accepted);
    // Compared in full, so an extra line or a wrong order fails as well as a missing one.
    EXPECT_EQ(machine.ConsoleText(), c.console);
    // Read after the call whether or not the line was accepted, which also checks what a rejection
    // leaves behind.
    const RunSettings& s = Settings();
    EXPECT_EQ(s.runMode, c.runMode);
    EXPECT_EQ(s.installDirArg, c.installDirArg);
    EXPECT_EQ(s.productInstallDirProvided, c.productInstallDirProvided);
    EXPECT_EQ(s.productString, c.productString);
    EXPECT_EQ(s.nameList, c.nameList);
    EXPECT_EQ(s.pidArgList, c.pidArgList);
    EXPECT_EQ(s.installDir, L"");  // resolved later
  }
}

TEST(ParseCommandLine, ProgramPathTakesPartInTheScans) {
  sim::SimMachine machine;
  sim::SimRun run(machine);
  // A program path that is itself a flag name counts like any other argument.
  const wchar_t* argv[] = {L"ak", L"x"};
  EXPECT_TRUE(ParseCommandLine(2, argv));
  EXPECT_EQ(Settings().runMode, VEXA_AUTOKILL);
}

// The two refusals take different routes: an invalid flag is added as console-only, the missing -d
// value as an ordinary line.
TEST(ParseCommandLine, RejectionMessagesReachTheLogFileButInvalidFlagDoesNot) {
  sim::SimMachine machine;
  sim::SimRun run(machine);
  // Has to come before the parsing, or the -d message would have no log to reach.
  run.LogOn();
  const wchar_t* bad[] = {L"vexa.exe", L"-x"};
  EXPECT_FALSE(ParseCommandLine(2, bad));
  // The -l is valid, but the missing value is refused before the mode is looked at.
  const wchar_t* noValue[] = {L"vexa.exe", L"-l", L"-d"};
  EXPECT_FALSE(ParseCommandLine(3, noValue));

  // The console gets both messages, in the order of the calls.
  EXPECT_EQ(machine.ConsoleText(), L"Invalid flag: -x\nOption -d requires an argument.\n");
  // The file is read once after both calls, so a logged invalid flag would show up as an
  // additional line.
  const auto lines = sim::SplitLines(machine.ReadFileBytes(sim::kLogPath), "\r\n");
  ASSERT_EQ(lines.size(), 2u);  // the separator, then the -d message
  // The split took the line ending off, so it is put back to compare with a whole log line. The
  // size assertion above ends the test before this index could run out of range.
  EXPECT_EQ(lines[1] + "\r\n", sim::LogLine(machine, "Option -d requires an argument."));
}

TEST(OptionParser, FlagQuestionsOverTheWholeList) {
  // Arranged for the edge cases: a bare "f" after a dashed one, a -d followed directly by another
  // flag, and a flag in last place.
  const OptionParser parser({L"vexa.exe", L"-f", L"a", L"f", L"-d", L"-P", L"-l"});
  EXPECT_TRUE(parser.HasFlag(L"f"));
  EXPECT_TRUE(parser.HasFlag(L"P"));
  // Only the capital -P is in the list, so this shows that case matters.
  EXPECT_FALSE(parser.HasFlag(L"p"));
  EXPECT_FALSE(parser.HasFlag(L"ak"));

  // A marker value: after a failed lookup it must still be there.
  std::wstring value = L"untouched";
  EXPECT_TRUE(parser.GetFlagValue(L"d", &value));
  // GetFlagValue takes the next argument whatever it is, even another flag.
  EXPECT_EQ(value, L"-P");
  EXPECT_TRUE(parser.GetFlagValue(L"f", &value));
  // The first match decides; the bare "f" further on would have given "-d".
  EXPECT_EQ(value, L"a");
  value = L"untouched";
  EXPECT_FALSE(parser.GetFlagValue(L"l", &value));  // the last argument has no value
  EXPECT_FALSE(parser.GetFlagValue(L"ak", &value));
  EXPECT_EQ(value, L"untouched");

  // The dashed -f collects "a" and "f" and stops at -d. The bare "f" then matches too, but -d
  // follows it at once, so it adds nothing.
  EXPECT_EQ(parser.GetFlagValues(L"f"), (std::vector<std::wstring>{L"a", L"f"}));
  // Empty although GetFlagValue found "-P" for the same flag: the list form stops at a dash, the
  // single form does not.
  EXPECT_EQ(parser.GetFlagValues(L"d"), std::vector<std::wstring>{});
  EXPECT_EQ(parser.GetFlagValues(L"ak"), std::vector<std::wstring>{});
}

TEST(OptionParser, FlagShapes) {
  // A lone hyphen counts as a flag, which is why the parser reports it as invalid and does not
  // take it for a value.
  EXPECT_TRUE(OptionParser::IsFlag(L"-"));
  EXPECT_FALSE(OptionParser::IsFlag(L""));
  EXPECT_FALSE(OptionParser::IsFlag(L"/l"));
  // Only the very first character is looked at, so a leading blank turns the text into a value.
  EXPECT_FALSE(OptionParser::IsFlag(L" -l"));

  EXPECT_TRUE(OptionParser::MatchesFlag(L"ak", L"ak"));
  EXPECT_TRUE(OptionParser::MatchesFlag(L"-ak", L"ak"));
  // One dash at most: with two, the argument is one character longer than a match may be.
  EXPECT_FALSE(OptionParser::MatchesFlag(L"--ak", L"ak"));
  EXPECT_FALSE(OptionParser::MatchesFlag(L"-a", L"ak"));
  // The length must agree too, so a longer word that begins with the name is no match.
  EXPECT_FALSE(OptionParser::MatchesFlag(L"-akk", L"ak"));
  EXPECT_FALSE(OptionParser::MatchesFlag(L"-P", L"p"));
  EXPECT_FALSE(OptionParser::MatchesFlag(L"", L"p"));
}

// Covers both ends of the 32-bit range and the first number beyond each. A minus converts here,
// while on a command line "-7" would already be refused as an invalid flag.
TEST(ConvertPid, SignedDecimalPrefixThatFits32Bits) {
  struct Case {
    std::wstring text;
    bool converts;
    // Not compared when converts is false; the zeros in those rows only fill the place.
    int32_t value;
  } cases[] = {
      {L"7", true, 7},
      {L"0", true, 0},
      {L"  42", true, 42},
      {L"\t\n9", true, 9},
      {L"+7", true, 7},
      {L"-7", true, -7},
      {L"12x", true, 12},
      {L"007", true, 7},
      {L"2147483647", true, 2147483647},
      {L"-2147483648", true, INT32_MIN},
      {L"2147483648", false, 0},
      {L"-2147483649", false, 0},
      {L"99999999999999999999999", false, 0},
      {L"", false, 0},
      {L"+", false, 0},
      {L"x12", false, 0},
      {L"+-1", false, 0},
      {L"- 1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    // Differs from every expected value, so a call that returned true without storing a result
    // would be caught.
    int32_t value = 12345;
    EXPECT_EQ(ConvertPid(c.text, &value), c.converts);
    if (c.converts) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(IsValidProduct, TheFiveCodesExactly) {
  // Compares the whole list, so a code added, removed or moved fails here.
  EXPECT_EQ(kProductCodes, (std::vector<std::wstring>{L"OVNCORE", L"OVNVAULT", L"OVNGATE",
                                                      L"OVNLAB", L"OVNFIELD"}));
  for (const auto& code : kProductCodes) EXPECT_TRUE(IsValidProduct(code));
  // Near misses: empty, lower case, one character too many, a mere prefix, mixed case and a
  // leading blank. Each must fail because the comparison is exact, with no trimming or case
  // folding.
  for (const wchar_t* code : {L"", L"ovncore", L"OVNCORE2", L"OVN", L"OvnLab", L" OVNLAB"})
    EXPECT_FALSE(IsValidProduct(code)) << ::testing::PrintToString(std::wstring(code));
}

}  // namespace
}  // namespace vexa
