// startup: the start-up file copy into application data, with the links run-wine-test.sh puts
// there.

#include <windows.h>

#include <cstdlib>
#include <string>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

constexpr wchar_t kPartialSuffix[] = L".lupinara-partial";

// Files under `folder`, searched through every sub-folder, whose names end in the suffix of the
// magnifier's temporary files.
int CountPartialCopies(const std::wstring& folder) {
  int count = 0;
  WIN32_FIND_DATAW found;
  const HANDLE first = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (first == INVALID_HANDLE_VALUE) return 0;
  const UniqueFind search(first);
  const std::wstring suffix = kPartialSuffix;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      count += CountPartialCopies(folder + L"\\" + name);
    else if (name.size() > suffix.size() &&
             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      ++count;
  } while (::FindNextFileW(search.get(), &found));
  return count;
}

bool Exists(const std::wstring& name) {
  return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// A StartUp folder beside the executable is copied into the roaming application-data folder at
// start, sub-folders and names in any script included; a file that is there already stays.
// run-wine-test.sh has put Unix links into it, which Wine follows: app\StartUp\self -> .,
// app\StartUp\サブ\up -> .., app\StartUp\outside -> a folder beside app, app\StartUp\linked.txt ->
// a file there, app\StartUp\dangling -> nowhere. No linked folder is entered, so the loops end at
// once and the folder outside is not copied; the linked file is copied. What an earlier copy
// left half-made is removed.
int StartupCheck(const std::wstring& executable) {
  const wchar_t* appDataVariable = _wgetenv(L"APPDATA");
  const std::wstring appData = appDataVariable ? appDataVariable : L"";
  Report(!appData.empty(), "the roaming application-data folder is %ls", appData.c_str());
  if (appData.empty()) return 1;
  ::CreateDirectoryW(appData.c_str(), nullptr);
  WriteText(appData + L"\\a.txt", "kept");
  const std::wstring subFolder = appData + L"\\\u30b5\u30d6";  // サブ
  ::CreateDirectoryW(subFolder.c_str(), nullptr);
  WriteText(appData + L"\\.a.txt.0123456789abcdef" + kPartialSuffix, "half");
  WriteText(subFolder + L"\\.b.txt.fedcba9876543210" + kPartialSuffix, "half");
  Report(CountPartialCopies(appData) == 2, "two half-made copies of an earlier start are in place");

  ::CreateDirectoryW(L"app", nullptr);
  if (!::CopyFileW(executable.c_str(), L"app\\Lupinara.exe", FALSE)) Fatal("copying Lupinara.exe");
  ::CreateDirectoryW(L"app\\StartUp", nullptr);
  ::CreateDirectoryW(L"app\\StartUp\\\u30b5\u30d6", nullptr);                // サブ
  ::CreateDirectoryW(L"app\\StartUp\\\u30b5\u30d6\\\u6df1\u3044", nullptr);  // サブ\深い
  WriteText(L"app\\StartUp\\a.txt", "new");
  WriteText(L"app\\StartUp\\\u30ce\u30fc\u30c8.txt", "note");  // ノート.txt
  WriteText(L"app\\StartUp\\\u30b5\u30d6\\b.txt", "b");
  WriteText(L"app\\StartUp\\\u30b5\u30d6\\\u6df1\u3044\\c.txt", "c");

  Report(ReadText(L"app\\StartUp\\\u30ce\u30fc\u30c8.txt") == "note" &&
             ReadText(L"app\\StartUp\\\u30b5\u30d6\\\u6df1\u3044\\c.txt") == "c",
         "the StartUp folder beside the executable is ready");
  Report(ReadText(L"app\\StartUp\\self\\self\\a.txt") == "new" &&
             ReadText(L"app\\StartUp\\\u30b5\u30d6\\up\\a.txt") == "new" &&
             Exists(L"app\\StartUp\\outside\\big.txt") && ReadText(L"app\\StartUp\\linked.txt") == "linked",
         "the links in the StartUp folder lead where they should");

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE opened = ::CreateFileW(L"startup-stderr.txt", GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) Fatal("making startup-stderr.txt");
  UniqueHandle errorOutput(opened);
  wchar_t copied[MAX_PATH];
  const DWORD length = ::GetFullPathNameW(L"app\\Lupinara.exe", MAX_PATH, copied, nullptr);
  if (length == 0 || length >= MAX_PATH) Fatal("finding the copied Lupinara.exe");
  // Start waits for the window with a deadline: with the loops followed, it would not come.
  Magnifier magnifier = Start(copied, errorOutput.get());
  errorOutput.reset();
  Report(ReadText(appData + L"\\a.txt") == "kept", "a file that exists already is not overwritten");
  Report(ReadText(appData + L"\\\u30ce\u30fc\u30c8.txt") == "note", "a file with a Japanese name is copied");
  Report(ReadText(subFolder + L"\\b.txt") == "b", "a file in a sub-folder is copied");
  Report(ReadText(subFolder + L"\\\u6df1\u3044\\c.txt") == "c", "a file two folders down is copied");
  Report(ReadText(appData + L"\\linked.txt") == "linked", "a linked file is copied as the file it points to");
  Report(!Exists(appData + L"\\self") && !Exists(subFolder + L"\\up"),
         "a link to a folder above is not entered");
  Report(!Exists(appData + L"\\outside") && !Exists(appData + L"\\big.txt"),
         "a linked folder outside is not copied");
  Report(!Exists(appData + L"\\dangling"), "a link that leads nowhere is left out");
  const int partial = CountPartialCopies(appData);
  Report(partial == 0, "no half-made copy is left, neither from before nor from this start (%d)", partial);

  // One line on stderr for each linked folder left out.
  const std::string errors = ReadText(L"startup-stderr.txt");
  int notEntered = 0;
  for (std::size_t at = 0; (at = errors.find("not entered", at)) != std::string::npos; ++at) ++notEntered;
  Report(notEntered == 3 && errors.find("\\self\" is a link to a folder") != std::string::npos &&
             errors.find("\\up\" is a link to a folder") != std::string::npos &&
             errors.find("\\outside\" is a link to a folder") != std::string::npos,
         "each linked folder left out is named on stderr:\n%s", errors.c_str());
  Report(Running(magnifier), "Lupinara.exe runs after the copy");
  Stop(magnifier);
  return ExitCode();
}

}  // namespace driver
