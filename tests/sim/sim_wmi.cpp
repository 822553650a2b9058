/*
 * Answers WMI process queries from a test's rows, with a small WQL reader of its own. A locator
 * gives services, services run a query into an enumerator, and the enumerator hands out one object
 * per matching row. They all share one SimWmi, which holds the rows, the results to fail with and
 * the record of calls, and must outlive them. ExecQuery passes the text to Evaluate, which splits
 * it into tokens, parses them and tests each row, with WqlLike doing the pattern matching.
 */
#include "sim/sim_wmi.h"

namespace vexa::sim {

namespace {

// Folds ASCII capitals only, by adding 32: P (80) becomes p (112). Other letters keep their case.
wchar_t Fold(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// Both must end together, so a prefix such as Process does not equal ProcessId.
bool SameWord(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return i == a.size() && !b[i];
}

// Counts itself among the live objects for as long as it exists.
class Counted {
 public:
  explicit Counted(SimWmi* wmi) : wmi_(wmi) { ++wmi_->liveObjects; }
  ~Counted() { --wmi_->liveObjects; }
  // A copy would lower the count on its end without having raised it.
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 protected:
  SimWmi* wmi_;
};

// One result row, copied, so later changes to the test's rows do not reach it.
class SimObject : public WmiObject, Counted {
 public:
  SimObject(SimWmi* wmi, WmiRow row, std::vector<std::wstring> selected)
      : Counted(wmi), row_(std::move(row)), selected_(std::move(selected)) {}

  int32_t Get(const std::wstring& name, WmiValue* value) override {
    const bool known = SameWord(name, L"ProcessId") || SameWord(name, L"ExecutablePath") ||
                       SameWord(name, L"CommandLine");
    // A property the query did not select is not found, unless the test makes such properties
    // readable. An unknown name is not found even after SELECT *.
    if (!known || (!wmi_->unselectedPropertiesReadable && !IsSelected(name))) return kWbemENotFound;
    *value = WmiValue();
    if (SameWord(name, L"ProcessId")) {
      // A row without a process ID still succeeds and leaves the value as it was default-made.
      if (row_.processId) {
        value->type = WmiValue::Type::kInteger;
        value->integer = *row_.processId;
      }
      return win::kSOk;
    }
    const std::optional<std::wstring>& text =
        SameWord(name, L"ExecutablePath") ? row_.executablePath : row_.commandLine;
    // Missing text is a success with a null value, so callers must look at the type and not just
    // at the result.
    value->type = text ? WmiValue::Type::kString : WmiValue::Type::kNull;
    if (text) value->text = *text;
    return win::kSOk;
  }

 private:
  bool IsSelected(const std::wstring& name) const {
    for (const std::wstring& p : selected_)
      if (p == L"*" || SameWord(p, name.c_str())) return true;
    return false;
  }

  WmiRow row_;
  std::vector<std::wstring> selected_;
};

class SimEnumerator : public WmiEnumerator, Counted {
 public:
  SimEnumerator(SimWmi* wmi, std::vector<WmiRow> rows, std::vector<std::wstring> selected)
      : Counted(wmi), rows_(std::move(rows)), selected_(std::move(selected)) {}

  int32_t Next(std::unique_ptr<WmiObject>* object, uint32_t* returned) override {
    *returned = 0;
    // Comes before the end check, so a limit equal to the row count turns the end into a failure.
    // With 2, two rows are delivered and the third call fails, as do later ones, because next_
    // stands still.
    if (wmi_->failNextAfter && next_ >= *wmi_->failNextAfter) return wmi_->nextFailureHr;
    if (next_ >= rows_.size()) return kWbemSFalse;
    *object = std::make_unique<SimObject>(wmi_, rows_[next_++], selected_);
    *returned = 1;
    return win::kSOk;
  }

 private:
  std::vector<WmiRow> rows_;
  std::vector<std::wstring> selected_;
  std::size_t next_ = 0;
};

class SimServices : public WmiServices, Counted {
 public:
  using Counted::Counted;

  int32_t SetProxyBlanket() override {
    ++wmi_->proxyBlankets;
    return wmi_->proxyBlanketHr;
  }

  int32_t ExecQuery(const std::wstring& query, std::unique_ptr<WmiEnumerator>* result) override {
    // Recorded first, so queries that fail are listed too.
    wmi_->queries.push_back(query);
    int32_t hr = wmi_->execQueryHr;
    // execQueryHr goes for every query. Only when it is 0 does the kind of query choose the
    // result, told by an upper-case LIKE between blanks.
    if (hr == 0)
      hr = query.find(L" LIKE ") != std::wstring::npos ? wmi_->findQueryHr : wmi_->pidQueryHr;
    if (hr < 0) return hr;
    std::vector<WmiRow> selected;
    std::vector<std::wstring> properties;
    hr = wmi_->Evaluate(query, &selected, &properties);
    if (hr < 0) return hr;
    *result = std::make_unique<SimEnumerator>(wmi_, std::move(selected), std::move(properties));
    return win::kSOk;
  }
};

class SimLocator : public WmiLocator, Counted {
 public:
  using Counted::Counted;

  int32_t ConnectServer(const std::wstring& nameSpace,
                        std::unique_ptr<WmiServices>* services) override {
    // Recorded even when the connection then fails.
    wmi_->connectedNamespace = nameSpace;
    if (wmi_->connectServerHr < 0) return wmi_->connectServerHr;
    // The name is compared without regard to case. The cast makes the code negative, which callers
    // here take as failure.
    if (!SameWord(nameSpace, L"ROOT\\CIMV2")) return static_cast<int32_t>(0x8004100E);
    *services = std::make_unique<SimServices>(wmi_);
    return win::kSOk;
  }
};

// --- WQL -----------------------------------------------------------------------------------------

struct Token {
  enum class Kind { kWord, kString, kSymbol } kind;
  std::wstring text;
};

// Digits count as word characters, so an unquoted number becomes a word, which Parse refuses as an
// operand.
bool IsWordChar(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
         c == L'_';
}

// Splits a query into words, symbols and string literals with their escapes undone. WQL knows
// only a backslash before a backslash or a quote; any other backslash makes the query invalid.
bool Tokenize(const std::wstring& query, std::vector<Token>* tokens) {
  std::size_t i = 0;
  while (i < query.size()) {
    const wchar_t c = query[i];
    if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
      ++i;
    } else if (c == L'\'' || c == L'"') {
      std::wstring text;
      ++i;
      for (;;) {
        if (i >= query.size()) return false;
        const wchar_t d = query[i++];
        // Only the kind of quote that opened the literal ends it; the other kind is plain text
        // inside.
        if (d == c) break;
        if (d == L'\\') {
          // A backslash as the last character has nothing to escape, so the query is invalid.
          if (i >= query.size()) return false;
          const wchar_t e = query[i++];
          if (e != L'\\' && e != L'\'' && e != L'"') return false;
          text.push_back(e);
        } else {
          text.push_back(d);
        }
      }
      tokens->push_back({Token::Kind::kString, text});
    } else if (c == L',' || c == L'=' || c == L'*') {
      tokens->push_back({Token::Kind::kSymbol, std::wstring(1, c)});
      ++i;
    } else if (IsWordChar(c)) {
      std::size_t start = i;
      while (i < query.size() && IsWordChar(query[i])) ++i;
      tokens->push_back({Token::Kind::kWord, query.substr(start, i - start)});
    } else {
      // Anything else, such as a parenthesis or a less-than sign, makes the whole query invalid.
      return false;
    }
  }
  return true;
}

struct Condition {
  std::wstring property;
  bool like;  // LIKE, else =
  std::wstring operand;
};

bool IsProperty(const std::wstring& word) {
  return SameWord(word, L"ProcessId") || SameWord(word, L"ExecutablePath") ||
         SameWord(word, L"CommandLine");
}

// SELECT <properties> FROM Win32_Process [WHERE <property> LIKE|= '<text>' [OR ...]]
bool Parse(const std::vector<Token>& tokens, std::vector<std::wstring>* properties,
           std::vector<Condition>* conditions) {
  std::size_t i = 0;
  // word and symbol share the position and move it only on a match, so a failed try leaves the
  // token for the next one.
  auto word = [&](const wchar_t* w) {
    if (i < tokens.size() && tokens[i].kind == Token::Kind::kWord && SameWord(tokens[i].text, w)) {
      ++i;
      return true;
    }
    return false;
  };
  auto symbol = [&](const wchar_t* s) {
    if (i < tokens.size() && tokens[i].kind == Token::Kind::kSymbol && tokens[i].text == s) {
      ++i;
      return true;
    }
    return false;
  };

  if (!word(L"SELECT")) return false;
  if (symbol(L"*")) {
    properties->push_back(L"*");
  } else {
    do {
      // Runs again after each comma, so a trailing comma is refused for lack of a property.
      if (i >= tokens.size() || tokens[i].kind != Token::Kind::kWord || !IsProperty(tokens[i].text))
        return false;
      properties->push_back(tokens[i++].text);
    } while (symbol(L","));
  }
  if (!word(L"FROM") || !word(L"Win32_Process")) return false;
  // Without WHERE the conditions stay empty, which Evaluate takes as every row.
  if (i == tokens.size()) return true;
  if (!word(L"WHERE")) return false;
  do {
    if (i >= tokens.size() || tokens[i].kind != Token::Kind::kWord || !IsProperty(tokens[i].text))
      return false;
    Condition condition{tokens[i++].text, false, {}};
    if (word(L"LIKE"))
      condition.like = true;
    else if (!symbol(L"="))
      return false;
    if (i >= tokens.size() || tokens[i].kind != Token::Kind::kString) return false;
    condition.operand = tokens[i++].text;
    conditions->push_back(condition);
  } while (word(L"OR"));
  // Leftover tokens, for example an AND, make the query invalid instead of being ignored.
  return i == tokens.size();
}

// One element of a compiled LIKE pattern.
struct LikeElement {
  enum class Kind { kAnyRun, kAnyOne, kSet, kLiteral } kind = Kind::kLiteral;
  wchar_t literal = 0;
  std::vector<std::pair<wchar_t, wchar_t>> ranges;  // folded, inclusive
  bool negated = false;

  bool Matches(wchar_t c) const {
    // Literals and ranges were folded when compiled, so folding the character here makes the match
    // ignore case.
    c = Fold(c);
    if (kind == Kind::kAnyOne) return true;
    if (kind == Kind::kLiteral) return c == literal;
    // Only sets get this far: WqlLike handles kAnyRun itself, since a run can take any number of
    // characters.
    bool in = false;
    for (const auto& range : ranges)
      if (c >= range.first && c <= range.second) in = true;
    return in != negated;
  }
};

bool CompileLike(const std::wstring& pattern, std::vector<LikeElement>* elements) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const wchar_t c = pattern[i];
    LikeElement element;
    if (c == L'%') {
      element.kind = LikeElement::Kind::kAnyRun;
    } else if (c == L'_') {
      element.kind = LikeElement::Kind::kAnyOne;
    } else if (c == L'[') {
      // Inside brackets the wildcards are plain characters, so [%] matches a percent sign.
      element.kind = LikeElement::Kind::kSet;
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == L'^') {
        element.negated = true;
        ++j;
      }
      const std::size_t close = pattern.find(L']', j);
      // An unclosed bracket and an empty set, [] or [^], make the pattern invalid.
      if (close == std::wstring::npos || close == j) return false;
      for (std::size_t k = j; k < close; ++k) {
        wchar_t low = Fold(pattern[k]);
        wchar_t high = low;
        // A dash makes a range only with a character after it inside the set: [a-f] is a range,
        // while [a-] holds the two characters a and dash.
        if (k + 2 < close && pattern[k + 1] == L'-') {
          high = Fold(pattern[k + 2]);
          k += 2;
        }
        element.ranges.emplace_back(low, high);
      }
      // Continues after the closing bracket, once the loop has added its one.
      i = close;
    } else {
      element.literal = Fold(c);
    }
    elements->push_back(element);
  }
  return true;
}

}  // namespace

// The pattern must cover the whole text. All reachable positions are followed at once, so nothing
// is tried twice. For abc and a%c they go from 0 to 1, then to 1, 2 and 3, then to 3, the end of
// the text: a match.
bool WqlLike(const std::wstring& text, const std::wstring& pattern, bool* valid) {
  std::vector<LikeElement> elements;
  *valid = CompileLike(pattern, &elements);
  if (!*valid) return false;
  // reach[j]: the first j characters of the text are matched by the elements seen so far.
  std::vector<bool> reach(text.size() + 1, false);
  reach[0] = true;
  for (const LikeElement& element : elements) {
    std::vector<bool> next(text.size() + 1, false);
    for (std::size_t j = 0; j <= text.size(); ++j) {
      if (!reach[j]) continue;
      if (element.kind == LikeElement::Kind::kAnyRun) {
        for (std::size_t k = j; k <= text.size(); ++k) next[k] = true;
        // The lowest reachable position has already marked every later one.
        break;
      }
      if (j < text.size() && element.Matches(text[j])) next[j + 1] = true;
    }
    reach.swap(next);
  }
  return reach[text.size()];
}

int32_t SimWmi::CreateLocator(std::unique_ptr<WmiLocator>* locator) {
  // Only counted, not refused, so a test can check the order of calls afterwards.
  if (!ComInitialized()) ++locatorsWithoutCom;
  if (createLocatorHr < 0) return createLocatorHr;
  ++locatorsCreated;
  *locator = std::make_unique<SimLocator>(this);
  return win::kSOk;
}

// Needs a successful initialization result and more initializations than uninitializations.
bool SimWmi::ComInitialized() const {
  return coInitializeHr >= 0 && coInitializeCalls > coUninitializeCalls;
}

int32_t SimWmi::Evaluate(const std::wstring& query, std::vector<WmiRow>* selected,
                         std::vector<std::wstring>* properties) const {
  std::vector<Token> tokens;
  std::vector<Condition> conditions;
  if (!Tokenize(query, &tokens) || !Parse(tokens, properties, &conditions))
    return kWbemEInvalidQuery;
  // Patterns are checked before the rows, so a bad one fails the query even when there are no rows
  // to try it on.
  for (const Condition& condition : conditions) {
    bool valid = true;
    // Only the validity matters here; the match result is dropped.
    if (condition.like) WqlLike(L"", condition.operand, &valid);
    if (!valid) return kWbemEInvalidQuery;
  }
  for (const WmiRow& row : rows) {
    bool match = conditions.empty();
    for (const Condition& condition : conditions) {
      std::optional<std::wstring> value;
      if (SameWord(condition.property, L"ProcessId")) {
        // The ID is compared as decimal text: 42 equals '42' but not '042'.
        if (row.processId) value = std::to_wstring(*row.processId);
      } else {
        value =
            SameWord(condition.property, L"ExecutablePath") ? row.executablePath : row.commandLine;
      }
      if (!value) continue;  // NULL satisfies no comparison
      bool valid = true;
      // LIKE ignores the case of ASCII letters, while = compares the text exactly.
      if (condition.like ? WqlLike(*value, condition.operand, &valid) : *value == condition.operand)
        match = true;
    }
    // Added once, however many of the OR conditions hold.
    if (match) selected->push_back(row);
  }
  return win::kSOk;
}

}  // namespace vexa::sim
