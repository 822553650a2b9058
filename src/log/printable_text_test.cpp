/*
 * Checks PrintableText from both sides: characters that could end, hide or reorder a line turn
 * into '?', and ordinary text comes back unchanged. The function keeps no state, so the cases are
 * independent of each other.
 */
#include "log/printable_text.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

TEST(PrintableText, EveryCharacterThatCouldForgeOrHideALineBecomesAQuestionMark) {
  struct Case {
    const wchar_t* what;
    std::wstring in;
    std::wstring out;
  };
  // Replacement is one for one and keeps the length, so CR LF gives two marks. The NUL case passes
  // its length of 6, since a plain literal would end at the NUL.
  const Case cases[] = {
      {L"CR LF planting a line", L"C:\\a.exe\r\nA total of 0", L"C:\\a.exe??A total of 0"},
      {L"a bare line feed, form feed, vertical tab, backspace", L"a\nb\fc\vd\be", L"a?b?c?d?e"},
      {L"a NUL and the first and last C0 controls", std::wstring(L"x\0y\x01z\x1f", 6), L"x?y?z?"},
      {L"an escape sequence clearing the screen", L"\x1b[2J\x1b]0;title\x07", L"?[2J?]0;title?"},
      {L"DEL and the C1 controls, CSI among them", L"a\x7f\x80\x85\x9b\x9fz", L"a?????z"},
      {L"the Unicode line and paragraph separators", L"a\u2028b\u2029c", L"a?b?c"},
      {L"bidirectional embeddings and overrides", L"\u202a\u202b\u202c\u202d\u202e", L"?????"},
      {L"bidirectional isolates", L"\u2066\u2067\u2068\u2069", L"????"},
      {L"invisible direction marks", L"a\u200eb\u200fc\u061cd", L"a?b?c?d"},
      {L"a path whose name reads backwards", L"C:\\Orvane\\Core\\bin\\report\u202Efdp.exe",
       L"C:\\Orvane\\Core\\bin\\report?fdp.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PrintableText(c.in), c.out);
  }
}

TEST(PrintableText, OrdinaryTextIsKeptAsItIs) {
  // The neighbours pin the edges of the ranges: U+2027 and U+202F lie just outside U+2028 to
  // U+202E, U+2065 and U+206A just outside U+2066 to U+2069.
  const std::wstring kept[] = {
      L"",
      L"C:\\Program Files (x86)\\Orvane\\Core\\bin\\svc.exe -Dhome=\"C:\\x\" --flag;a,b=c",
      L"tab\tstays",
      L"\u00a0\u00e9\u00ff non-breaking space and Latin-1 letters",
      L"\u4e2d\u6587 \u0627\u0644\u0639\u0631\u0628\u064a\u0629 \u05e2\u05d1\u05e8\u05d9\u05ea",
      L"\u200d\u200b joiners and zero width space are no line breaks",
      L"\u2027\u202f\u2065\u206a neighbours of the refused ranges",
      L"~ and \u00a0 around DEL and C1",
  };
  for (const std::wstring& text : kept) EXPECT_EQ(PrintableText(text), text);
}

}  // namespace
}  // namespace vexa
