/*
 * Tests the splitting of text into tokens and the matching of names against them, first on
 * hand-written cases and then against a regular expression. The table tests go through
 * MatchNameToken, which folds ASCII case before it compares, while FindToken and Tokenize are also
 * called directly, where case counts. The IsExcluded tests run on a simulated machine and read or
 * replace the list that ExcludeList() returns. The last test draws random texts from kAlphabet and
 * requires the scanner and std::wregex to give the same tokens and the same search results.
 */
#include "exclude/token_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
// GCC 12 warns about its own <regex> internals (std::function members of the automaton's states)
// under optimisation; the warning is about the library, not this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <string>
#include <vector>

#include "exclude/exclude_list.h"
#include "sim/sim_machine.h"
#include "sim/sim_run.h"

namespace vexa {
namespace {

using Tokens = std::vector<std::wstring>;

// D:\Apps\Site\bin\python.exe in double quotes, then -m site_tool.run
// --conf=D:\Apps\Site\etc\a|b.cfg
const std::wstring kWorkedExample =
    L"\"D:\\Apps\\Site\\bin\\python.exe\" -m site_tool.run --conf=D:\\Apps\\Site\\etc\\a|b.cfg";

TEST(TokenMatch, WorkedExampleSplitsIntoItsTokens) {
  // Tokenize keeps the case of its input, so the text is folded here first. Quotes, colons,
  // back-slashes, blanks, hyphens and '=' all separate: "--conf=D:\Apps" gives conf, d and apps.
  EXPECT_EQ(Tokenize(FoldAsciiCase(kWorkedExample)),
            (Tokens{L"d", L"apps", L"site", L"bin", L"python.exe", L"m", L"site_tool.run", L"conf",
                    L"d", L"apps", L"site", L"etc", L"a|b.cfg"}));
}

// The text goes in unfolded because MatchNameToken folds both sides itself. An entry has to equal
// a whole token: python has 6 characters and python.exe has 10, so the length comparison alone
// rejects it.
TEST(TokenMatch, WorkedExampleEntries) {
  struct Case {
    std::wstring entry;
    int32_t match;
  } cases[] = {
      {L"python", 0},  // the token is python.exe
      {L"python.exe", 1},
      {L"PYTHON.EXE", 1},
      {L"site_tool", 0},  // the token is site_tool.run
      {L"site_tool.run", 1},
      {L"etc", 1},
      {L"b.cfg", 0},  // the bar keeps a|b.cfg together
      {L"a|b.cfg", 1},
      {L"a", 0},
      {L"bin\\python.exe", 0},  // a back-slash is not a token character
      {L"D", 1},
      {L"conf=D", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchNameToken(c.entry, kWorkedExample), c.match)
        << ::testing::PrintToString(c.entry);
  }
}

// The name is never split, only the text is. A name that holds a separator therefore matches
// nothing, even a text identical to it: "my-tool" yields the tokens my and tool, and neither
// equals the name.
TEST(TokenMatch, NamesAgainstTexts) {
  struct Case {
    const char* label;
    std::wstring name;
    std::wstring text;
    int32_t match;
  } cases[] = {
      {"capitals against lower case", L"RMID", L"java -jar rmid", 1},
      {"lower case against capitals", L"rmid", L"JAVA -JAR RMID", 1},
      {"a name with a blank never matches", L"my tool", L"my tool", 0},
      {"a name with a hyphen never matches", L"my-tool", L"my-tool", 0},
      {"a dotted entry against the dotted token", L"Setup.exe", L"C:\\x\\setup.exe /q", 1},
      {"a dotted entry against the bare word", L"Setup.exe", L"setup /q", 0},
      {"MsiExec against MsiExec.exe", L"MsiExec", L"C:\\Windows\\System32\\MsiExec.exe /V", 0},
      {"MsiExec as a word of its own", L"MsiExec", L"\"MsiExec\" /V", 1},
      {"bar-joined tokens only whole", L"a", L"a|b", 0},
      {"bar-joined tokens whole", L"a|b", L"x a|b y", 1},
      {"digits are token characters", L"443", L"--port=443", 1},
      {"underscores are token characters", L"my_tool", L"run my_tool now", 1},
      {"part of an underscored token", L"my", L"run my_tool now", 0},
      {"a token at the very start and end", L"x", L"x", 1},
      {"a token that is a prefix of a later one", L"ab", L"abc ab", 1},
      {"a name longer than the text", L"abcd", L"abc", 0},
      {"an empty name", L"", L"a b", 0},
      {"an empty name and text", L"", L"", 0},
      {"an empty text", L"a", L"", 0},
      {"a text of separators only", L"a", L" \\/:-=\"", 0},
      {"separators: quote, slash, colon, equals", L"b", L"\"a\"/b:c=d", 1},
      {"a tab separates", L"b", L"a\tb", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchNameToken(c.name, c.text), c.match) << c.label;
  }
}

TEST(TokenMatch, NonAsciiLettersFollowTheLocaleAndAreNeverFolded) {
  // Which branch runs depends on the global locale at the first token lookup, since the
  // classification table is built once and then kept.
  if (IsTokenChar(L'\u00e9')) {
    EXPECT_EQ(MatchNameToken(L"\u00e9t\u00e9", L"x \u00e9t\u00e9"), 1);
    // Folding turns the T into t but leaves the accented capitals as they are, so the two words
    // still differ.
    EXPECT_EQ(MatchNameToken(L"\u00c9T\u00c9", L"x \u00e9t\u00e9"), 0);
    EXPECT_EQ(MatchNameToken(L"\u03a9", L"\u03c9"), 0);
  } else {
    // A locale that classifies only ASCII: the accented letter separates tokens, and a name that
    // holds it can never match.
    EXPECT_EQ(MatchNameToken(L"t", L"\u00e9t\u00e9"), 1);
    // The text's only token here is the single t, which cannot equal a name of three characters.
    EXPECT_EQ(MatchNameToken(L"\u00e9t\u00e9", L"\u00e9t\u00e9"), 0);
  }
}

TEST(TokenMatch, FindTokenIsCaseSensitiveAndMatchingLeavesItsInputsAlone) {
  EXPECT_TRUE(FindToken(L"Rmid", L"java Rmid"));
  EXPECT_FALSE(FindToken(L"rmid", L"java Rmid"));
  // An empty text has no token to compare with, so even an empty name is not found.
  EXPECT_FALSE(FindToken(L"", L""));
  EXPECT_FALSE(FindToken(L"", L"a  b"));  // no token is empty

  const std::wstring name = L"RMID";
  const std::wstring text = L"JAVA RMID";
  EXPECT_EQ(MatchNameToken(name, text), 1);
  EXPECT_EQ(name, L"RMID");
  EXPECT_EQ(text, L"JAVA RMID");
  // '@', '[', '`' and '{' are the neighbours of A-Z and a-z, so a range that is off by one would
  // show here. The two non-ASCII capitals must stay unchanged.
  EXPECT_EQ(FoldAsciiCase(L"AZaz@[`{\u00c0\u0391"), L"azaz@[`{\u00c0\u0391");
}

class IsExcludedTest : public ::testing::Test {
 protected:
  sim::SimMachine machine;
  // Built from `machine`, so it has to be declared after it: members are initialised in
  // declaration order and destroyed in reverse.
  sim::SimRun run{machine};
};

// Each entry is tried on the path and then on the command line, and one match in either is enough.
// The first two rows therefore leave the other argument unrelated or empty, to show that each
// counts alone.
TEST_F(IsExcludedTest, BuiltInEntriesAgainstProcesses) {
  struct Case {
    const char* label;
    std::wstring exePath;
    std::wstring commandLine;
    int32_t excluded;
  } cases[] = {
      {"the tool itself, through its path", L"C:\\Tools\\vexa.exe", L"unrelated", 1},
      {"the tool itself, through its command line", L"", L"\"C:\\Tools\\VEXA.EXE\" -l", 1},
      {"an interpreter named as a word", L"C:\\Orvane\\Core\\bin\\run.exe", L"run python x", 1},
      {"an interpreter's folder is a token", L"C:\\Orvane\\Core\\python\\py.exe", L"py.exe -V", 1},
      {"python does not match python.exe", L"C:\\Orvane\\Core\\py\\python.exe", L"python.exe -V",
       0},
      {"MsiExec.exe is one token", L"C:\\Windows\\System32\\MsiExec.exe", L"MsiExec.exe /V", 0},
      {"a sibling tool in capitals", L"C:\\Orvane\\Core\\bin\\w.exe", L"w.exe --tool FIXWATCH", 1},
      {"an ordinary worker", L"C:\\Orvane\\Core\\bin\\worker.exe", L"worker.exe --port=443", 0},
      {"facts that could not be read", L"", L"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsExcluded(c.exePath, c.commandLine), c.excluded) << c.label;
  }
}

TEST_F(IsExcludedTest, EntriesFromTheFile) {
  // Replaces the whole list in place; IsExcluded reads it afresh on each call, so the checks below
  // see these four entries and no built-in ones.
  ExcludeList() = {L"rmid", L" javaw", L"my-tool", L"TESSEL"};
  EXPECT_EQ(IsExcluded(L"C:\\x\\java.exe", L"java rmid"), 1);
  EXPECT_EQ(IsExcluded(L"C:\\x\\javaw.exe", L"javaw -jar x"), 0);  // " javaw" holds a blank
  EXPECT_EQ(IsExcluded(L"C:\\x\\my-tool.exe", L"my-tool"), 0);
  // Matches through the path alone: TESSEL folds to tessel, the last token of the path, and the
  // empty command line yields 0.
  EXPECT_EQ(IsExcluded(L"C:\\x\\tessel", L""), 1);
  EXPECT_EQ(IsExcluded(L"C:\\x\\vexa.exe", L"vexa.exe"), 0);  // the file replaced the built-ins

  ExcludeList().clear();
  EXPECT_EQ(IsExcluded(L"C:\\Tools\\vexa.exe", L"vexa.exe python"), 0);
}

// --- the scanner against the regular expression it replaces ------------------------------------

Tokens RegexTokens(const std::wregex& expression, const std::wstring& text) {
  Tokens tokens;
  // The expression's group spans the whole match, so str(1) is the complete token. Its greedy '+'
  // takes the longest run, as the scanner does.
  for (std::wsregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it)
    tokens.push_back(it->str(1));
  return tokens;
}

bool RegexFindToken(const std::wregex& expression, const std::wstring& name,
                    const std::wstring& text) {
  for (const auto& token : RegexTokens(expression, text))
    if (token == name) return true;
  return false;
}

// Characters of every kind the classification has to decide: ASCII token characters, separators,
// Latin, Greek, Cyrillic and CJK letters, non-ASCII digits and punctuation, and lone surrogates.
const std::vector<wchar_t> kAlphabet = {
    L'a',
    L'Z',
    L'm',
    L'0',
    L'9',
    L'_',
    L'.',
    L'|',
    L' ',
    L'\t',
    L'"',
    L'\\',
    L'/',
    L':',
    L'-',
    L'=',
    L',',
    L'(',
    L'@',
    L'~',
    L'\x7f',
    L'\xa0',
    L'\xaa',
    L'\xb2',
    L'\xb5',
    L'\xba',
    L'\xbf',
    L'\xc0',
    L'\xd7',
    L'\xdf',
    L'\xe9',
    L'\xf7',
    L'\xff',
    L'\x131',
    L'\x3a9',
    L'\x3b1',
    L'\x3c2',
    L'\x416',
    L'\x5d0',
    L'\x660',
    L'\x966',
    L'\x2013',
    L'\x2028',
    L'\x3000',
    L'\x3042',
    L'\x4e2d',
    L'\x6587',
    L'\xac00',
    L'\xff10',
    L'\xff21',
    static_cast<wchar_t>(0xD800),
    static_cast<wchar_t>(0xDBFF),
    static_cast<wchar_t>(0xDC00),
    static_cast<wchar_t>(0xDFFF),
};

TEST(TokenMatchDifferential, ScannerGivesTheTokensOfTheRegularExpression) {
  // The expression takes the global locale when it is constructed and the scanner takes it at its
  // first use, so the comparison holds only while both see the same locale.
  const std::wregex expression(L"([\\w|\\.]+)");  // ECMAScript, no options
  std::mt19937 random(20240623u);
  // Gives 0 to n - 1; n must not be 0, because the remainder would then be undefined.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

  // Every single character first, so that a disagreement names its character.
  for (wchar_t c : kAlphabet) {
    const std::wstring text(1, c);
    // A text of one character has either one token or none, so the count tells whether the
    // expression accepts that character.
    EXPECT_EQ(IsTokenChar(c), RegexTokens(expression, text).size() == 1)
        << "U+" << std::hex << static_cast<uint32_t>(c);
  }

  int agreedFinds = 0;
  for (int round = 0; round < 10000; ++round) {
    std::wstring text;
    const std::size_t length = pick(24);
    for (std::size_t i = 0; i < length; ++i) text.push_back(kAlphabet[pick(kAlphabet.size())]);

    const Tokens expected = RegexTokens(expression, text);
    ASSERT_EQ(Tokenize(text), expected) << "round " << round;

    // A name that is one of the tokens, one that is a part of a token, and a random one.
    std::vector<std::wstring> names;
    // A text may be empty or hold only separators; there is then no token to pick from, and only
    // the random name is tried.
    if (!expected.empty()) {
      const std::wstring& token = expected[pick(expected.size())];
      names.push_back(token);
      // A prefix of 1 to all of the token's characters, with an 'a' appended about half the time.
      // From "Z9." a draw of 1 gives "Z9" or "Z9a". It may still equal some token, so the
      // expression decides the expected answer.
      names.push_back(token.substr(0, pick(token.size()) + 1) + (pick(2) ? L"" : L"a"));
    }
    std::wstring random_name;
    // The length, 0 to 3, is drawn once, in the initialiser. The name can be empty or hold
    // separators, and the search must find neither.
    for (std::size_t i = pick(4); i > 0; --i)
      random_name.push_back(kAlphabet[pick(kAlphabet.size())]);
    names.push_back(random_name);
    for (const auto& name : names) {
      ASSERT_EQ(FindToken(name, text), RegexFindToken(expression, name, text)) << "round " << round;
      ++agreedFinds;
    }
  }
  // Each of the 10000 rounds tries one name, or three when its text has a token. Passing 20000
  // takes more than 5000 rounds with tokens, so the test cannot succeed on nearly token-free
  // texts.
  EXPECT_GT(agreedFinds, 20000);
}

}  // namespace
}  // namespace vexa

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
