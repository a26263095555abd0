#include "platform/file_system.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <climits>
#include <optional>

#include "platform/dos_time.h"
#include "platform/file.h"
#include "platform/io_error.h"
#include "platform/registry.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

namespace vemtra::platform {
namespace {

using test::TempDir;
using test::WriteFile;

TEST(FileSystemTest, FoldersAndFilesAreTold) {
  TempDir dir;
  const std::string sub = dir / "sub";
  EXPECT_TRUE(CreateFolder(sub));
  EXPECT_FALSE(CreateFolder(sub)) << "it exists";
  WriteFile(dir / "file", "x");
  EXPECT_TRUE(FolderExists(sub));
  EXPECT_FALSE(FileExists(sub));
  EXPECT_TRUE(FileExists(dir / "file"));
  EXPECT_FALSE(FolderExists(dir / "file"));
  EXPECT_FALSE(FileExists(dir / "none"));

  auto entries = ListFolder(dir.Path());
  std::erase_if(entries, [](const FolderEntry& e) { return e.name == "." || e.name == ".."; });
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "file");
  EXPECT_FALSE(entries[0].isFolder);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_TRUE(entries[1].isFolder);
  EXPECT_TRUE(ListFolder(dir / "none").empty());
  // Only ReadFolder tells a folder that holds nothing from one that cannot be listed.
  EXPECT_FALSE(ReadFolder(dir / "none"));
  EXPECT_FALSE(ReadFolder(dir / "file"));
  const auto empty = ReadFolder(dir / "sub");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(
      std::all_of(empty->begin(), empty->end(), [](auto& e) { return e.name == "." || e.name == ".."; }));
}

TEST(FileSystemTest, RenameNeverReplacesAndRemoveTakesFilesOnly) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "b");
  EXPECT_FALSE(RenameFile(dir / "a", dir / "b"));
  EXPECT_EQ(test::ReadFile(dir / "b"), test::Bytes("b"));
  EXPECT_TRUE(RenameFile(dir / "a", dir / "c"));
  EXPECT_FALSE(FileExists(dir / "a"));
  EXPECT_TRUE(FileExists(dir / "c"));

  CreateFolder(dir / "folder");
  EXPECT_FALSE(RemoveFile(dir / "folder"));
  EXPECT_TRUE(FolderExists(dir / "folder"));
  EXPECT_TRUE(RemoveFile(dir / "c"));
  EXPECT_FALSE(RemoveFile(dir / "c"));
}

TEST(FileSystemTest, BackslashSeparatesOnEveryHost) {
  TempDir dir;
  CreateFolder(dir / "sub");
  WriteFile(dir.Path() + "\\sub\\x", "x");
  EXPECT_TRUE(FileExists(dir / "sub" + NativeSeparator() + "x"));
}

TEST(FileSystemTest, KindsAndIdentityOfPaths) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  CreateFolder(dir / "sub");
  EXPECT_EQ(KindOfPath(dir / "file", false), PathKind::File);
  EXPECT_EQ(KindOfPath(dir / "sub", false), PathKind::Folder);
  EXPECT_EQ(KindOfPath(dir / "none", true), PathKind::Missing);
  EXPECT_TRUE(
      SameFileOrFolder(dir / "file", dir / "sub" + NativeSeparator() + ".." + NativeSeparator() + "file"));
  EXPECT_FALSE(SameFileOrFolder(dir / "file", dir / "sub"));
  EXPECT_FALSE(SameFileOrFolder(dir / "file", dir / "none"));
  const std::string canonical =
      CanonicalPath(dir / "sub" + NativeSeparator() + ".." + NativeSeparator() + "file");
  EXPECT_FALSE(canonical.empty());
  EXPECT_EQ(canonical.find(".."), std::string::npos) << canonical;
  EXPECT_TRUE(SameFileOrFolder(canonical, dir / "file"));
  EXPECT_EQ(CanonicalPath(dir / "none"), "");
}

TEST(FileSystemTest, CreateNewNeverTakesAnExistingName) {
  TempDir dir;
  WriteFile(dir / "taken", "user's");
  CreateFolder(dir / "folder");
  File file;
  for (const char* name : {"taken", "folder"}) {
    EXPECT_FALSE(file.Open(dir / name, OpenMode::CreateNew)) << name;
    EXPECT_TRUE(IsNameTakenError(file.TakeError())) << name;
  }
  EXPECT_EQ(test::ReadFile(dir / "taken"), test::Bytes("user's"));
  if (test::MakeLink(dir / "nowhere", dir / "dangling")) {
    EXPECT_FALSE(file.Open(dir / "dangling", OpenMode::CreateNew)) << "a dangling link is never followed";
    EXPECT_TRUE(IsNameTakenError(file.TakeError()));
    EXPECT_EQ(KindOfPath(dir / "nowhere", false), PathKind::Missing);
  }
  ASSERT_TRUE(file.Open(dir / "new", OpenMode::CreateNew));
  EXPECT_EQ(file.Write("abc", 3), 3);
  EXPECT_TRUE(file.SyncToDisk());
  EXPECT_EQ(file.Size(), 3);
  file.Close();
  EXPECT_EQ(file.TakeError(), 0);
  EXPECT_EQ(test::ReadFile(dir / "new"), test::Bytes("abc"));
}

TEST(FileSystemTest, MovesReplaceOnlyWhenAsked) {
  TempDir dir;
  WriteFile(dir / "new", "new");
  WriteFile(dir / "old", "old");
  CreateFolder(dir / "folder");
  EXPECT_FALSE(MoveFileTo(dir / "new", dir / "old", false));
  EXPECT_EQ(test::ReadFile(dir / "old"), test::Bytes("old"));
  EXPECT_FALSE(MoveFileTo(dir / "new", dir / "folder", true)) << "a folder is never replaced";
  EXPECT_FALSE(MoveFileTo(dir / "folder", dir / "moved", false)) << "nor moved";
  EXPECT_TRUE(FolderExists(dir / "folder"));
  if (test::MakeLink(dir / "nowhere", dir / "link")) {
    EXPECT_FALSE(MoveFileTo(dir / "new", dir / "link", false)) << "a dangling link holds its name";
    EXPECT_EQ(KindOfPath(dir / "nowhere", false), PathKind::Missing);
  }
  EXPECT_TRUE(MoveFileTo(dir / "new", dir / "old", true));
  EXPECT_FALSE(FileExists(dir / "new"));
  EXPECT_EQ(test::ReadFile(dir / "old"), test::Bytes("new"));
  EXPECT_TRUE(MoveFileTo(dir / "old", dir / "folder" + NativeSeparator() + "moved", false));
  EXPECT_EQ(test::ReadFile(dir / "folder" + NativeSeparator() + "moved"), test::Bytes("new"));
  EXPECT_FALSE(MoveFileTo(dir / "none", dir / "other", true));
}

TEST(FileSystemTest, ReadOnlyStateRoundTrips) {
  TempDir dir;
  const std::string path = dir / "file";
  WriteFile(path, "x");
  EXPECT_EQ(IsReadOnly(path), false);
  ASSERT_TRUE(SetReadOnly(path, true));
  EXPECT_EQ(IsReadOnly(path), true);
#ifndef _WIN32
  EXPECT_EQ(*FilePermissions(path) & 0222, 0u) << "every write bit is gone";
#endif
  ASSERT_TRUE(SetReadOnly(path, false));
  EXPECT_EQ(IsReadOnly(path), false);
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_EQ(IsReadOnly(path), std::nullopt);
  EXPECT_FALSE(SetReadOnly(path, true));
}

TEST(FileSystemTest, LinksLeadInsideOrOutside) {
  TempDir dir;
  const std::string root = dir / "root", outside = dir / "root-outside";
  const char sep = NativeSeparator();
  CreateFolder(root);
  CreateFolder(root + sep + "sub");
  CreateFolder(outside);
  WriteFile(root + sep + "file", "x");
  EXPECT_TRUE(LeadsInside(root, root));
  EXPECT_TRUE(LeadsInside(root + sep + "sub", root));
  EXPECT_TRUE(LeadsInside(root + sep + "sub" + sep + ".." + sep + "file", root));
  EXPECT_FALSE(LeadsInside(outside, root)) << "a name that only begins like the folder";
  EXPECT_FALSE(LeadsInside(root + sep + "none", root)) << "what does not exist leads nowhere";
  if (!test::MakeLink(outside, root + sep + "out", true)) GTEST_SKIP() << "no links here";
  ASSERT_TRUE(test::MakeLink(root + sep + "sub", root + sep + "in", true));
  ASSERT_TRUE(test::MakeLink(root + sep + "file", root + sep + "filelink"));
  ASSERT_TRUE(test::MakeLink(outside + sep + "none", root + sep + "dangling"));
  EXPECT_EQ(KindOfPath(root + sep + "out", false), PathKind::Symlink);
  EXPECT_FALSE(LeadsInside(root + sep + "out", root));
  EXPECT_FALSE(LeadsInside(root + sep + "out" + sep + ".", root));
  EXPECT_TRUE(LeadsInside(root + sep + "in", root));
  EXPECT_TRUE(LeadsInside(root + sep + "filelink", root));
  EXPECT_FALSE(LeadsInside(root + sep + "dangling", root));
  EXPECT_TRUE(LeadsInside(root + sep + "sub", root + sep + "in")) << "the folder is resolved too";
}

TEST(FileSystemTest, SystemPathsExist) {
  EXPECT_TRUE(FolderExists(SystemTempPath()));
  const std::string self = ModulePath();
  EXPECT_TRUE(FileExists(self)) << self;
  EXPECT_NE(self.find("unit_platform"), std::string::npos) << self;
}

// Paths far past MAX_PATH (260) on Windows, written as the callers write
// them: every call takes them, "/" and ".." included, and the room left is
// counted against the wide calls' limit.
TEST(FileSystemTest, PathsOfFourHundredCharactersWork) {
  TempDir dir;
  const char sep = NativeSeparator();
  std::string deep = dir.Path();
  for (int i = 0; deep.size() < 400; ++i) {
    deep += sep + std::string(100, static_cast<char>('a' + i));
    ASSERT_TRUE(CreateFolder(deep)) << deep.size();
  }
  ASSERT_TRUE(FolderExists(deep));
  const std::string file = deep + sep + "file.txt";
  WriteFile(file, "long");
  EXPECT_TRUE(FileExists(file));
  EXPECT_EQ(KindOfPath(file, true), PathKind::File);
  EXPECT_TRUE(IdentityOfFile(file));
  EXPECT_TRUE(StampOfPath(file));
  EXPECT_TRUE(SetDosTimeOfPath(file, EncodeDosDateTime({2001, 2, 3, 4, 5, 6})));
  EXPECT_EQ(DosTimeOfPath(file), EncodeDosDateTime({2001, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(SetReadOnly(file, true));
  EXPECT_EQ(IsReadOnly(file), true);
  EXPECT_TRUE(SetReadOnly(file, false));
  // (Links past MAX_PATH are resolved as Windows resolves them, with
  // GetFinalPathNameByHandleW, which Wine 8 fails there: not tested here.)
  const auto entries = ReadFolder(deep);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(std::any_of(entries->begin(), entries->end(),
                          [](const FolderEntry& e) { return e.name == "file.txt"; }));
#ifdef _WIN32
  // The wide calls' 32,767 characters, less "\\?\" and a final NUL.
  EXPECT_EQ(PathRoomLeft(file), 32767 - 4 - 1 - file.size());
#else
  EXPECT_EQ(PathRoomLeft(file), PATH_MAX - 1 - file.size());
#endif

  // Through a ".." and with "/" (which the long form would take as a name).
  const std::string last = deep.substr(deep.find_last_of(sep) + 1);
  const std::string roundabout = deep + sep + ".." + "/" + last + "/file.txt";
  ASSERT_GT(roundabout.size(), 400u);
  EXPECT_EQ(test::ReadFile(roundabout), test::Bytes("long"));
  EXPECT_TRUE(SameFileOrFolder(roundabout, file));
  EXPECT_TRUE(RenameFile(roundabout, deep + sep + "moved.txt"));
  EXPECT_TRUE(MoveFileTo(deep + sep + "moved.txt", file, false));
  EXPECT_TRUE(RemoveFile(file));
  EXPECT_FALSE(FileExists(file));
  for (std::string folder = deep; folder.size() > dir.Path().size(); folder.resize(folder.find_last_of(sep)))
    EXPECT_TRUE(DeleteFolder(folder)) << folder.size();
}

#ifdef _WIN32
// The names keep being bytes of the ANSI code page: "\xE9" is "é" in 1252
// (Western Windows', and Wine's here), the name the system stores, and comes
// back as that byte; a name the code page cannot carry lists as "?", never
// as a look-alike ("ł" is no "l").
TEST(FileSystemTest, NamesInTheAnsiCodePageRoundTrip) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 1252";
  TempDir dir;
  const std::string name = "caf\xE9.txt";
  WriteFile(dir / name, "accent");
  EXPECT_TRUE(FileExists(dir / name));
  const std::wstring wide = std::wstring(dir.Path().begin(), dir.Path().end()) + L"\\caf\u00E9.txt";
  EXPECT_NE(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES) << "stored as \"caf\u00E9.txt\"";
  const HANDLE other =
      ::CreateFileW((std::wstring(dir.Path().begin(), dir.Path().end()) + L"\\\u0142.txt").c_str(),
                    GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  ::CloseHandle(other);
  const auto entries = ReadFolder(dir.Path());
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const FolderEntry& e : *entries)
    if (!e.isFolder) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"?.txt", name}));
  EXPECT_EQ(test::ReadFile(dir / name), test::Bytes("accent"));
  EXPECT_TRUE(RenameFile(dir / name, dir / "d\xE9j\xE0.txt"));
  EXPECT_EQ(test::ReadFile(dir / "d\xE9j\xE0.txt"), test::Bytes("accent"));
}
#endif

TEST(DosTimeTest, FieldsRoundTripAndBadValuesAreRefused) {
  const DosFields f{2003, 12, 31, 23, 59, 58};
  const auto back = DecodeDosDateTime(EncodeDosDateTime(f));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->year, 2003);
  EXPECT_EQ(back->month, 12);
  EXPECT_EQ(back->day, 31);
  EXPECT_EQ(back->hour, 23);
  EXPECT_EQ(back->minute, 59);
  EXPECT_EQ(back->second, 58);
  EXPECT_FALSE(DecodeDosDateTime(0)) << "month 0";
  EXPECT_FALSE(DecodeDosDateTime(EncodeDosDateTime({2000, 13, 1, 0, 0, 0})));
  EXPECT_FALSE(DecodeDosDateTime(EncodeDosDateTime({2000, 1, 1, 24, 0, 0})));
}

TEST(FileSystemTest, StampTellsAWrite) {
  TempDir dir;
  WriteFile(dir / "f", "content");
  const auto before = StampOfPath(dir / "f");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->Size, 7);
  EXPECT_EQ(StampOfPath(dir / "f"), before) << "nothing written, the same stamp";
  // Same size, a later time: what a write into the file leaves.
  SetDosTimeOfPath(dir / "f", EncodeDosDateTime({2001, 2, 3, 4, 5, 6}));
  EXPECT_NE(StampOfPath(dir / "f"), before);
  EXPECT_FALSE(StampOfPath(dir / "none"));
}

TEST(RegistryTest, MissingValuesGiveNothing) {
  EXPECT_FALSE(ReadMachineRegistryValue("Software\\Vemtra\\NoSuchKey", "x"));
#ifdef _WIN32
  // Every Windows (and every Wine prefix) has this value.
  const auto version =
      ReadMachineRegistryValue("Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion");
  ASSERT_TRUE(version);
  EXPECT_FALSE(version->empty());
  EXPECT_EQ(version->find('\0'), std::string::npos);
  EXPECT_FALSE(ReadMachineRegistryValue("Software\\Microsoft\\Windows NT\\CurrentVersion", "NoSuchValue"));
#endif
}

#ifdef _WIN32
TEST(RegistryTest, ThirtyTwoBitViewFirstThenSixtyFourBitView) {
  const TempDir dir;  // its name keeps the key apart from parallel tests'
  const std::string key = "Software\\Vemtra Tests\\" + dir.Path().substr(dir.Path().find_last_of('\\') + 1);
  struct Case {
    const char* name;
    std::optional<std::string> in32, in64;  // the value's data in each view
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"32-bit view only", "C:\\From32", std::nullopt, "C:\\From32"},
      {"64-bit view only", std::nullopt, "C:\\From64", "C:\\From64"},
      {"both: the 32-bit view wins", "C:\\From32", "C:\\From64", "C:\\From32"},
  };
  using test::RegistryView;
  using test::ScopedRegistryValue;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedRegistryValue> value32, value64, other32;
    if (c.in32) value32.emplace(key, "Location", *c.in32, RegistryView::Bits32);
    // A key of that name in the 32-bit view without the value does not hide the 64-bit one.
    if (!c.in32) other32.emplace(key, "Other", "C:\\Other", RegistryView::Bits32);
    if (c.in64) value64.emplace(key, "Location", *c.in64, RegistryView::Bits64);
    EXPECT_EQ(ReadMachineRegistryValue(key, "Location"), c.found);
  }
  EXPECT_FALSE(ReadMachineRegistryValue(key, "Location")) << "the keys are gone from both views";
}

// The value comes back as the ANSI call gave it: its text in the ANSI code
// page ("\xE9" in key, value name and data), at most 1001 bytes with its
// final NUL.
TEST(RegistryTest, ValuesAreTextOfTheAnsiCodePage) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << ::GetACP() << ", not 1252";
  const TempDir dir;
  const std::string key =
      "Software\\Vemtra Tests\\caf\xE9 " + dir.Path().substr(dir.Path().find_last_of('\\') + 1);
  struct Case {
    const char* name;
    std::string data;
    bool found;
  };
  const Case cases[] = {
      {"an accent", "C:\\Programme\\D\xE9mo", true},
      {"1000 characters", std::string(999, 'x') + "\xE9", true},
      {"1001 characters", std::string(1001, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ScopedRegistryValue value(key, "Ort \xE9", c.data, test::RegistryView::Bits32);
    EXPECT_EQ(ReadMachineRegistryValue(key, "Ort \xE9"), c.found ? std::optional(c.data) : std::nullopt);
  }
}
#endif

}  // namespace
}  // namespace vemtra::platform
