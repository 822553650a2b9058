#include "stop/lock/run_lock_name.h"

#include <cstdint>

#include "platform/path_case.h"

namespace vexa {

namespace {

std::wstring LockStem(const std::wstring& matchDir) {
  // The key of install dir matching: an ASCII path keeps the name it always had.
  std::wstring folded = PathCaseKey(matchDir);
  for (wchar_t& c : folded) {
    if (c == L'/') c = L'\\';
  }
  while (folded.size() > 1 && folded.back() == L'\\') folded.pop_back();
  // FNV-1a over the UTF-16 code units, low byte first, so that the name is the same whatever
  // the width of wchar_t on the host.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (wchar_t c : folded) {
    const uint32_t unit = static_cast<uint32_t>(c) & 0xFFFF;
    for (uint32_t byte : {unit & 0xFF, unit >> 8}) {
      hash ^= byte;
      hash *= 0x100000001b3ULL;
    }
  }
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex(16, L'0');
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
  return L"Global\\vexa-run-" + hex;
}

}  // namespace

std::wstring RunLockName(const std::wstring& matchDir) { return LockStem(matchDir); }

std::wstring RunLockHolderName(const std::wstring& matchDir) {
  return LockStem(matchDir) + L"-holder";
}

}  // namespace vexa
