// A product process whose path and command line try to forge lines of the tool's output.
//
//   vexa_hostile_forge.exe <image path text> [anything else, ignored]
//
// What it can really plant, and how:
// - its command line: whatever the starter passes, CR LF, escape sequences and all (the test's
//   own arguments, the first of them included);
// - its image path as readers of the PEB see it: it replaces the image path string of its own
//   process parameters with the first argument, so CR LF and control characters that no file
//   name can hold reach those readers. The kernel's record of its image path stays the real one;
// - a real file name with odd characters: the test copies it to a name holding bidirectional
//   overrides, which file names may hold (control characters they may not).
// - a zero character inside its command line as readers of the PEB see it: every U+2400 (the
//   symbol for null) the starter put there becomes a zero character, the string's length staying
//   what it was, so that the text goes on past it.
// Then it sleeps until it is killed. Exits with 2 without an argument.
#include <cwchar>

#include "own_parameters.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const size_t length = std::wcslen(argv[1]);
  if (length == 0 || length > 0x7FFE) return 2;
  wchar_t* text = static_cast<wchar_t*>(vexa::hostile::NewPages((length + 1) * sizeof(wchar_t)));
  std::wmemcpy(text, argv[1], length + 1);
  UNICODE_STRING& image = (*vexa::hostile::ParametersSlot())->ImagePathName;
  image.Buffer = text;
  image.Length = static_cast<USHORT>(length * sizeof(wchar_t));
  image.MaximumLength = static_cast<USHORT>((length + 1) * sizeof(wchar_t));

  UNICODE_STRING& command = (*vexa::hostile::ParametersSlot())->CommandLine;
  const size_t units = command.Length / sizeof(wchar_t);
  wchar_t* line = static_cast<wchar_t*>(vexa::hostile::NewPages((units + 1) * sizeof(wchar_t)));
  std::wmemcpy(line, command.Buffer, units);
  for (size_t i = 0; i < units; ++i)
    if (line[i] == L'\u2400') line[i] = L'\0';
  command.Buffer = line;
  command.MaximumLength = static_cast<USHORT>((units + 1) * sizeof(wchar_t));
  vexa::hostile::SleepForever();
}
