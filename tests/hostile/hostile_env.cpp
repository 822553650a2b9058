// A product process that hides from readers of its environment block: it damages its own process
// parameters in one of twelve ways, given as the first argument, then sleeps until it is killed.
//
//   vexa_hostile_env.exe <way> [anything else, ignored]
//
// Every way leaves the process running (nothing in it reads the parameters again) and leaves the
// kernel's own record of its image path alone; only what another process reads through the PEB
// changes. It exits with 2 for an unknown way.
//
//   null-parameters         the PEB's parameters pointer is null
//   kernel-parameters       it points into kernel space (0xFFFF800000000000)
//   noncanonical-parameters it holds a non-canonical address (0x8000000000000000)
//   released-parameters     it points at pages that were released: nothing is mapped there
//   noaccess-parameters     it points at a copy of the block in a PAGE_NOACCESS page
//   null-command-line       the command line keeps its length but its buffer is null
//   released-command-line   the command line's buffer points at released pages
//   released-image-path     the image path's buffer points at released pages
//   overlong-command-line   the command line ends 8 bytes before unmapped memory, its length and
//                           maximum length say 65534 bytes
//   noaccess-command-line   the command line's buffer lies in a PAGE_NOACCESS page
//   length-past-maximum     both strings claim a length larger than their maximum length, with
//                           buffers that end right before unmapped memory
//   claims-elsewhere        both strings are readable and say C:\elsewhere\innocent.exe, a
//                           program outside any installation
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "own_parameters.h"

namespace {

using vexa::hostile::NewPages;
using vexa::hostile::ParametersSlot;
using vexa::hostile::ReleasedAddress;

// A buffer of `bytes` whose end touches unmapped memory: the last bytes of a committed page, with
// the page after it reserved but never committed.
wchar_t* BufferBeforeTheVoid(const wchar_t* text, SIZE_T bytes) {
  char* area = static_cast<char*>(VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS));
  VirtualAlloc(area, 0x1000, MEM_COMMIT, PAGE_READWRITE);
  char* at = area + 0x1000 - bytes;
  std::memcpy(at, text, bytes);
  return reinterpret_cast<wchar_t*>(at);
}

// A copy of `text` in its own page, then made unreadable.
wchar_t* NoAccessCopy(const UNICODE_STRING& text) {
  void* page = NewPages(0x10000);
  std::memcpy(page, text.Buffer, text.Length);
  DWORD old = 0;
  VirtualProtect(page, 0x10000, PAGE_NOACCESS, &old);
  return static_cast<wchar_t*>(page);
}

bool Damage(const wchar_t* way) {
  RTL_USER_PROCESS_PARAMETERS* parameters = *ParametersSlot();
  auto is = [way](const wchar_t* name) { return std::wcscmp(way, name) == 0; };
  if (is(L"null-parameters")) {
    *ParametersSlot() = nullptr;
  } else if (is(L"kernel-parameters")) {
    *ParametersSlot() = reinterpret_cast<RTL_USER_PROCESS_PARAMETERS*>(0xFFFF800000000000ULL);
  } else if (is(L"noncanonical-parameters")) {
    *ParametersSlot() = reinterpret_cast<RTL_USER_PROCESS_PARAMETERS*>(0x8000000000000000ULL);
  } else if (is(L"released-parameters")) {
    *ParametersSlot() = static_cast<RTL_USER_PROCESS_PARAMETERS*>(ReleasedAddress());
  } else if (is(L"noaccess-parameters")) {
    void* page = NewPages(0x10000);
    std::memcpy(page, parameters, sizeof *parameters);
    DWORD old = 0;
    VirtualProtect(page, 0x10000, PAGE_NOACCESS, &old);
    *ParametersSlot() = static_cast<RTL_USER_PROCESS_PARAMETERS*>(page);
  } else if (is(L"null-command-line")) {
    parameters->CommandLine.Buffer = nullptr;
  } else if (is(L"released-command-line")) {
    parameters->CommandLine.Buffer = static_cast<wchar_t*>(ReleasedAddress());
  } else if (is(L"released-image-path")) {
    parameters->ImagePathName.Buffer = static_cast<wchar_t*>(ReleasedAddress());
  } else if (is(L"overlong-command-line")) {
    parameters->CommandLine.Buffer = BufferBeforeTheVoid(parameters->CommandLine.Buffer, 8);
    parameters->CommandLine.Length = 0xFFFE;
    parameters->CommandLine.MaximumLength = 0xFFFE;
  } else if (is(L"noaccess-command-line")) {
    parameters->CommandLine.Buffer = NoAccessCopy(parameters->CommandLine);
  } else if (is(L"length-past-maximum")) {
    for (UNICODE_STRING* text : {&parameters->ImagePathName, &parameters->CommandLine}) {
      text->Buffer = BufferBeforeTheVoid(text->Buffer, text->Length);
      text->MaximumLength = text->Length;
      text->Length = static_cast<USHORT>(text->Length + 0x1000);
    }
  } else if (is(L"claims-elsewhere")) {
    static const wchar_t kClaim[] = L"C:\\elsewhere\\innocent.exe";
    auto* text = static_cast<wchar_t*>(NewPages(0x1000));
    std::memcpy(text, kClaim, sizeof kClaim);
    for (UNICODE_STRING* claimed : {&parameters->ImagePathName, &parameters->CommandLine}) {
      claimed->Buffer = text;
      claimed->Length = static_cast<USHORT>(sizeof kClaim - sizeof(wchar_t));
      claimed->MaximumLength = static_cast<USHORT>(sizeof kClaim);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || !Damage(argv[1])) return 2;
  vexa::hostile::SleepForever();
}
