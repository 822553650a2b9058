#include "main/install_dir.h"

#include "log/log_stream.h"
#include "platform/environment.h"
#include "state/run_settings.h"

namespace vexa {

int32_t ResolveInstallDir() {
  RunSettings& settings = RunSettingsWriter::Settings();
  if (settings.productInstallDirProvided) {
    settings.installDir = settings.installDirArg;
    LogDebug() << L"productInstallDirProvided = true, orvaneHome=" << settings.installDir
               << EndLine;
    return 0;
  }
  if (settings.productString.empty()) {
    settings.installDir = StripLastComponent(GetExeFolder());
    LogDebug() << L"NOTE: -p <product_string> was not passed. Using " << settings.installDir
               << L".\n"
               << EndLine;
    return 0;
  }
  // The value is read whole: a product folder longer than MAX_PATH is still a product folder.
  std::wstring value;
  if (!ReadEnvironmentVariable(settings.productString, &value)) {
    LogDebug() << L"Error: Orvane installation not found." << EndLine;
    return -1;
  }
  // Up to the first zero character, as the platform's buffer would hold it.
  std::size_t zero = value.find(L'\0');
  settings.installDir = zero == std::wstring::npos ? value : value.substr(0, zero);
  return 0;
}

bool IsDriveOrRoot(const std::wstring& folder) {
  std::wstring text = folder;
  while (!text.empty() && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  if (text.empty()) return !folder.empty();  // only separators: a root
  if (text.size() == 2 && text[1] == L':') {
    wchar_t c = text[0];
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
  }
  return false;
}

}  // namespace vexa
