#include "platform/path_case.h"

#include "platform/platform.h"

namespace vexa {

std::wstring PathCaseKey(std::wstring path) {
  Sys().UpcaseText(&path);
  for (wchar_t& c : path) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return path;
}

bool SamePathCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && PathCaseKey(a) == PathCaseKey(b);
}

}  // namespace vexa
