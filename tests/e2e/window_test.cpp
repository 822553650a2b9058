// The real platform's window calls against real window programs on a desktop of the test's own:
// the windows of each program are found by its process ID, WM_CLOSE reaches them, and each
// program answers as its mode says. Under Wine this needs a display (ctest runs the suite in a
// virtual X server).
//
// The seam comes first: <windows.h>, which the test support includes, would rename some of its
// operations.
#include "platform/platform.h"
#include "platform/win32/win32_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "window_support.h"

namespace vexa::e2e {
namespace {

std::vector<TopLevelWindow> WindowsOf(Platform& platform, DWORD pid) {
  std::vector<TopLevelWindow> all;
  EXPECT_TRUE(platform.EnumTopLevelWindows(&all)) << "last error " << platform.GetLastError();
  std::vector<TopLevelWindow> mine;
  std::copy_if(all.begin(), all.end(), std::back_inserter(mine),
               [pid](const TopLevelWindow& window) { return window.processId == pid; });
  return mine;
}

std::size_t VisibleCount(const std::vector<TopLevelWindow>& windows) {
  return static_cast<std::size_t>(std::count_if(
      windows.begin(), windows.end(), [](const TopLevelWindow& window) { return window.visible; }));
}

enum class Answer { kAtOnce, kAfterTwoSeconds, kNever };

struct WindowCase {
  const char* name;
  WindowMode mode;
  std::size_t visibleWindows;
  Answer answer;
};

const WindowCase kWindowCases[] = {
    {"closes when asked", WindowMode::kClose, 1, Answer::kAtOnce},
    {"ignores the request", WindowMode::kIgnore, 1, Answer::kNever},
    {"takes two seconds", WindowMode::kSlow, 1, Answer::kAfterTwoSeconds},
    {"two windows", WindowMode::kTwo, 2, Answer::kAtOnce},
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ok());
    ASSERT_NE(platform_, nullptr);
  }

  TestDesktop desktop_;
  std::unique_ptr<Platform> platform_ = MakeWin32Platform();
};

TEST_F(WindowTest, EachProgramIsFoundByItsProcessAndAnswersCloseAsItsModeSays) {
  for (const WindowCase& c : kWindowCases) {
    SCOPED_TRACE(c.name);
    Process program =
        StartWindowProgram(desktop_, WindowProgramPath(), {WindowModeArgument(c.mode)});
    ASSERT_TRUE(program.IsAlive());

    // Its windows as vexa sees them: shown ones visible, and beside them whatever hidden helper
    // windows the system gives a thread with a message queue.
    const std::vector<TopLevelWindow> windows = WindowsOf(*platform_, program.pid());
    EXPECT_EQ(VisibleCount(windows), c.visibleWindows);
    for (const TopLevelWindow& window : windows) {
      EXPECT_NE(window.handle, 0u);
      EXPECT_TRUE(IsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(window.handle))));
    }

    // WM_CLOSE to each of its top-level windows, as a request to close is made.
    const ULONGLONG asked = GetTickCount64();
    for (const TopLevelWindow& window : windows) {
      EXPECT_TRUE(platform_->PostCloseMessage(window.handle))
          << "last error " << platform_->GetLastError();
    }
    switch (c.answer) {
      case Answer::kAtOnce:
        // Well below the slow program's two seconds.
        ASSERT_TRUE(program.WaitForExit(1500));
        break;
      case Answer::kAfterTwoSeconds:
        EXPECT_FALSE(program.WaitForExit(1000)) << "closed before its two seconds";
        ASSERT_TRUE(program.WaitForExit(10000));
        EXPECT_GE(GetTickCount64() - asked, 1900u);
        break;
      case Answer::kNever:
        EXPECT_FALSE(program.WaitForExit(3000));
        EXPECT_EQ(VisibleCount(WindowsOf(*platform_, program.pid())), c.visibleWindows);
        continue;
    }
    std::printf("[ window   ] %s: ended %llu ms after WM_CLOSE\n", c.name,
                static_cast<unsigned long long>(GetTickCount64() - asked));
    // Its own exit code, not one anybody terminated it with.
    EXPECT_EQ(program.ExitCode(), kWindowClosedExitCode);
    // Its windows went with it; a request to one of them fails as for any stale handle.
    EXPECT_TRUE(WindowsOf(*platform_, program.pid()).empty());
    platform_->SetLastError(0);
    EXPECT_FALSE(platform_->PostCloseMessage(windows.front().handle));
    EXPECT_EQ(platform_->GetLastError(), win::kErrorInvalidWindowHandle);
  }
}

TEST_F(WindowTest, ProgramWithoutWindowsHasNone) {
  Process worker = StartOnDesktop(desktop_, QuoteArgument(Programs().worker));
  ASSERT_TRUE(worker.IsAlive());
  // A window program on the same desktop shows that the list is read where windows would be.
  Process program = StartWindowProgram(desktop_, WindowProgramPath(), {L"ignore"});
  ASSERT_TRUE(program.IsAlive());
  EXPECT_EQ(VisibleCount(WindowsOf(*platform_, program.pid())), 1u);
  EXPECT_TRUE(WindowsOf(*platform_, worker.pid()).empty());
  EXPECT_TRUE(worker.IsAlive());
}

// The names of the DLLs a program imports at load time, from its PE import directory.
std::vector<std::string> ImportedDlls(const std::wstring& path) {
  const std::string image = ReadFileBytes(path);
  std::vector<std::string> names;
  auto fits = [&image](std::size_t offset, std::size_t size) {
    return offset <= image.size() && size <= image.size() - offset;
  };
  IMAGE_DOS_HEADER dos{};
  if (!fits(0, sizeof dos)) return names;
  std::memcpy(&dos, image.data(), sizeof dos);
  const std::size_t ntOffset = static_cast<std::size_t>(dos.e_lfanew);
  IMAGE_NT_HEADERS64 nt{};
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || !fits(ntOffset, sizeof nt)) return names;
  std::memcpy(&nt, image.data() + ntOffset, sizeof nt);
  if (nt.Signature != IMAGE_NT_SIGNATURE ||
      nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    return names;
  const std::size_t sectionsOffset =
      ntOffset + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
  std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
  if (!fits(sectionsOffset, sections.size() * sizeof(IMAGE_SECTION_HEADER))) return names;
  std::memcpy(sections.data(), image.data() + sectionsOffset,
              sections.size() * sizeof(IMAGE_SECTION_HEADER));
  auto fileOffset = [&sections](DWORD rva, std::size_t* offset) {
    for (const IMAGE_SECTION_HEADER& section : sections) {
      const DWORD size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
      if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
        *offset = rva - section.VirtualAddress + section.PointerToRawData;
        return true;
      }
    }
    return false;
  };
  const IMAGE_DATA_DIRECTORY& directory =
      nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::size_t offset = 0;
  if (directory.VirtualAddress == 0 || !fileOffset(directory.VirtualAddress, &offset)) return names;
  for (;; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR descriptor{};
    if (!fits(offset, sizeof descriptor)) break;
    std::memcpy(&descriptor, image.data() + offset, sizeof descriptor);
    if (descriptor.Name == 0) break;
    std::size_t nameOffset = 0;
    if (!fileOffset(descriptor.Name, &nameOffset) || !fits(nameOffset, 1)) break;
    std::string name(image.c_str() + nameOffset);
    std::transform(name.begin(), name.end(), name.begin(), [](char ch) {
      return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
    });
    names.push_back(name);
  }
  return names;
}

TEST(WindowImportsTest, VexaLoadsUser32OnlyWhenItAsksWindowsToClose) {
  const std::vector<std::string> imports = ImportedDlls(Programs().vexa);
  // The import list was read at all: every program imports kernel32.
  ASSERT_NE(std::find(imports.begin(), imports.end(), "kernel32.dll"), imports.end());
  // Each of these would load user32 into every run.
  for (const char* heavy : {"user32.dll", "gdi32.dll", "shlwapi.dll", "ole32.dll", "oleaut32.dll"})
    EXPECT_EQ(std::find(imports.begin(), imports.end(), heavy), imports.end()) << heavy;
}

}  // namespace
}  // namespace vexa::e2e
