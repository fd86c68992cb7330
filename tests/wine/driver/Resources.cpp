// resources: the manifest, the version information and the icon of Lupinara.exe.

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

// Looks up one named string, such as ProductName, in a version block that the caller has already
// filled. Strings are stored per language, so the function first reads the block's translation
// table and then builds the string's path from it. A missing table or name gives an empty string,
// which fails the caller's comparison like a wrong value would.
std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name) {
  // VerQueryValueW sets this to point into block. The table may list several pairs; only the first
  // is used, and the length test makes sure that one is there.
  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &length) ||
      length < sizeof *translation)
    return L"";
  wchar_t path[128];
  // The key is both numbers as four hex digits with leading zeros: language 0x0409 and code page
  // 0x04b0 give \StringFileInfo\040904b0\ProductName. Without the padding the lookup would miss.
  std::swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codePage,
                name);
  wchar_t* value = nullptr;
  if (!::VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&value), &length) || !value) return L"";
  // The return copies the text, so the result does not depend on block staying alive.
  return value;
}

}  // namespace

// Checks the file's resources without running it. Only a failed load goes to Fatal; every other
// finding goes through Report, so one failure does not hide the later ones.
int Resources(const std::wstring& executable) {
  // Mapped as data, so none of the program's code runs. The resource pointers taken below point
  // into this mapping, so loaded must outlive them.
  const UniqueModule loaded(::LoadLibraryExW(executable.c_str(), nullptr,
                                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!loaded) Fatal("loading Lupinara.exe's resources");
  const HMODULE module = loaded.get();

  // The manifest: per-monitor DPI awareness v2, long paths, common controls 6, asInvoker, the
  // systems.
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  std::string manifest;
  if (found) {
    const char* text = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
    // The resource is raw bytes with no promised terminator, so its length comes from
    // SizeofResource.
    if (text) manifest.assign(text, ::SizeofResource(module, found));
  }
  Report(!manifest.empty(), "the executable has a manifest");
  // These are matched as literal text, so different spacing, quoting or attribute order in the
  // manifest fails a check even where the XML means the same.
  const char* expected[] = {
      "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
      "<dpiAwareness "
      "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>",
      "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
      "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
      "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10
  };
  for (const char* part : expected)
    Report(manifest.find(part) != std::string::npos, "the manifest says %s", part);

  // The version resource.
  DWORD ignored = 0;
  // The size is 0 when there is no version resource; the empty block then skips the read below.
  std::vector<BYTE> block(::GetFileVersionInfoSizeW(executable.c_str(), &ignored));
  const bool hasVersion =
      !block.empty() &&
      ::GetFileVersionInfoW(executable.c_str(), 0, static_cast<DWORD>(block.size()), block.data());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  const bool hasFixed =
      hasVersion && ::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed;
  // Each DWORD packs two parts, the higher one in the upper word: 0x00010000 is 1.0 and the low
  // DWORD 0 is .0.0.
  Report(hasFixed && fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0 &&
             fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 0,
         "file and product version are 1.0.0.0");
  if (hasVersion) {
    Report(VersionString(block, L"FileDescription") == L"Lupinara", "the file description is \"Lupinara\"");
    Report(VersionString(block, L"ProductName") == L"Lupinara", "the product name is \"Lupinara\"");
  } else {
    Report(false, "the executable has a version resource");
  }

  // The icon MAINICON, with a picture for the small and the large size.
  HRSRC group = ::FindResourceW(module, L"MAINICON", MAKEINTRESOURCEW(14));
  Report(group != nullptr, "the executable has the icon MAINICON");
  if (group) {
    // The group holds only a directory; each picture is a resource of its own, found by the id the
    // directory gives. A failed step leaves null or 0, which passes down to a failed Report.
    auto* directory = static_cast<BYTE*>(::LockResource(::LoadResource(module, group)));
    for (int size : {16, 32}) {
      const int id = ::LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
      HRSRC image = id ? ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)) : nullptr;
      BYTE* resource = image ? static_cast<BYTE*>(::LockResource(::LoadResource(module, image))) : nullptr;
      const UniqueIcon icon(resource
                                ? ::CreateIconFromResourceEx(resource, ::SizeofResource(module, image), TRUE,
                                                             0x00030000, size, size, LR_DEFAULTCOLOR)
                                : nullptr);
      ICONINFO info{};
      BITMAP bitmap{};
      const bool hasInfo = icon && ::GetIconInfo(icon.get(), &info);
      // GetIconInfo hands over copies of the icon's bitmaps.
      const UniqueBitmap colour(hasInfo ? info.hbmColor : nullptr), mask(hasInfo ? info.hbmMask : nullptr);
      // A monochrome icon has no colour bitmap, so its mask is measured instead. That mask is
      // twice as high as the icon, but its width still fits the comparison.
      const bool made = hasInfo && ::GetObjectW(colour ? colour.get() : mask.get(), sizeof bitmap, &bitmap);
      Report(made && bitmap.bmWidth == size, "MAINICON has a %d x %d picture", size, size);
    }
  }
  return ExitCode();
}

}  // namespace driver
