// A reader of the log that also takes the lock its appenders take: one byte at offset 2^62, far
// beyond any real end of the file. It opens the file for reading only, sharing it as the tool
// does, takes the lock, creates the marker file to say so, and holds both until it is killed.
//
//   vexa_hostile_lock.exe <log file> <marker file>
//
// Exits with 2 when it cannot open the file or take the lock.
#include "platform/win32/win32_handles.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  HANDLE file =
      CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  OVERLAPPED where = {};
  where.OffsetHigh = 0x40000000;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where)) return 2;
  // The marker is closed at once; the log stays open, with its lock, until the process is killed.
  if (!vexa::win32::UniqueFileHandle(CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr)))
    return 2;
  for (;;) Sleep(INFINITE);
}
