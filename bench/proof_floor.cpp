// The floor for the proof that an install dir can be replaced: the least a program must do to
// open every file under a folder as a replacement would, and nothing else. It lists each folder
// (FindFirstFileExW, as the tool does), opens each file with DELETE access and no sharing, and
// closes it. It prints nothing; its exit status is the number of files that did not open, so that
// the bench sees a floor that proved nothing.
//
//   proof_floor.exe <folder>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return -1;
  int failed = 0;
  std::vector<std::wstring> folders = {argv[1]};
  while (!folders.empty()) {
    const std::wstring folder = folders.back();
    folders.pop_back();
    WIN32_FIND_DATAW found;
    const HANDLE search =
        ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return -1;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        folders.push_back(path);
        continue;
      }
      const HANDLE file = ::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        ++failed;
        continue;
      }
      ::CloseHandle(file);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  return failed;
}
