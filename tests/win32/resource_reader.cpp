// Reads a program's version information and icon the way Windows' own
// Explorer does, for the tests of branded self-applying patches:
//   vemtra-resource-reader.exe FILE
// prints the fixed file and product versions, each string of the first
// translation (UTF-8), the number of icons ExtractIconEx finds and the
// colour at the centre of its large and small icon.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Passing -1 makes the system count the terminating null, so the string is one shorter than the
// size: "Exit" needs 5 bytes and gives 4 characters. The second call writes its null onto the
// string's own terminator. A failed conversion (0) and an empty text (1) both give an empty
// string.
std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// Each DWORD packs two 16-bit parts, the upper one first: 0x00010002 and 0x00030004 print as
// 1.2.3.4.
void PrintVersion(const char* what, DWORD high, DWORD low) {
  std::printf("%s %lu.%lu.%lu.%lu\n", what, high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
}

// The colour at the icon's centre as RRGGBB.
void PrintIcon(const char* what, HICON icon) {
  ICONINFO info{};
  // A black-and-white icon has no colour bitmap, so it is reported as none, just like a missing
  // icon.
  if (!icon || !::GetIconInfo(icon, &info) || !info.hbmColor) {
    std::printf("%s icon: none\n", what);
    return;
  }
  BITMAP bitmap{};
  ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = bitmap.bmWidth;
  // A negative height asks for the top row first. At 32 bits a pixel, rows need no padding, so
  // width times height DWORDs hold the image exactly.
  header.bmiHeader.biHeight = -bitmap.bmHeight;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  std::vector<DWORD> pixels(static_cast<size_t>(bitmap.bmWidth) * bitmap.bmHeight);
  HDC dc = ::GetDC(nullptr);
  ::GetDIBits(dc, info.hbmColor, 0, bitmap.bmHeight, pixels.data(), &header, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, dc);
  // For a 32x32 icon this is 16 * 32 + 16, element 528.
  const DWORD centre = pixels[(bitmap.bmHeight / 2) * bitmap.bmWidth + bitmap.bmWidth / 2];
  // The mask drops the top byte, which is not part of the colour; blue is the lowest byte, so the
  // hex digits read RRGGBB.
  std::printf("%s icon: %ldx%ld %06lX\n", what, bitmap.bmWidth, bitmap.bmHeight, centre & 0xFFFFFF);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
}

}  // namespace

// Only wrong usage returns 1; a file without version information or icons is reported in the
// output and still returns 0.
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vemtra-resource-reader FILE\n");
    return 1;
  }
  const wchar_t* file = argv[1];
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file, &ignored);
  std::vector<BYTE> data(size);
  if (size == 0 || !::GetFileVersionInfoW(file, 0, size, data.data())) {
    std::printf("no version information\n");
  } else {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The pointers that the queries return lie inside data, which must stay unchanged while they
    // are used.
    if (::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
      PrintVersion("file version", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
      PrintVersion("product version", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    }
    struct Translation {
      WORD Language, CodePage;
    }* translation = nullptr;
    if (::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                         &length) &&
        length >= sizeof *translation) {
      for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                                 L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
        wchar_t path[128];
        // Language 0x0409 with code page 0x04B0 gives the block name 040904b0; the zero padding is
        // needed for the lookup to match.
        std::swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->Language,
                      translation->CodePage, key);
        wchar_t* value = nullptr;
        // A string the block lacks prints no line.
        if (::VerQueryValueW(data.data(), path, reinterpret_cast<void**>(&value), &length) && value)
          std::printf("%s: %s\n", Utf8(key).c_str(), Utf8(value).c_str());
      }
    }
  }
  // Index -1 with no arrays asks for the count and extracts nothing.
  std::printf("icons: %u\n", ::ExtractIconExW(file, -1, nullptr, nullptr, 0));
  HICON large = nullptr, small = nullptr;
  ::ExtractIconExW(file, 0, &large, &small, 1);
  PrintIcon("large", large);
  PrintIcon("small", small);
  return 0;
}
