/*
 * Runs tables of file names through the name rules and the place comparison, once under Windows
 * rules and once under POSIX rules. The checks build on each other: first the fault of a single
 * part, then the first faulty part of a whole name, then the key under which two spellings count
 * as one place, and last a set of places that reports clashes between names and with the backup
 * folder. Each table row holds its expected result for both styles, so a rule changed for one
 * system also shows whether the other stayed as it was.
 */
#include "core/place_names.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vemtra {
namespace {

// Every check passes its style explicitly, so both rule sets are tested on whichever system runs
// the tests.
constexpr PathStyle Windows = PathStyle::Windows, Posix = PathStyle::Posix;

// A name of `characters` times "日", three bytes of UTF-8 each.
const std::string& LongPart(size_t characters) {
  // Static because the case table keeps only a string_view of the returned string, which must
  // outlive the call. A map's nodes do not move, so building the 256-character part leaves the
  // view of the 255-character one valid.
  static std::map<size_t, std::string> parts;
  std::string& part = parts[characters];
  // Starts from the characters already there, so a repeated call for the same length appends
  // nothing; a new entry is empty and gets the full count, 255 characters making 765 bytes.
  for (size_t i = part.size() / 3; i < characters; ++i) part += "\xE6\x97\xA5";
  return part;
}

TEST(PlaceNamesTest, PartsEachSystemRefuses) {
  // Some literals are split in two because a hex escape takes in every hex digit after it: the "b"
  // and "e" of "bersicht" would otherwise become part of \x9C. The name with an embedded null
  // gives its length, 8, since a view made from the bare literal would end after "nul" and be
  // tested as a device name.
  struct Case {
    std::string_view part;
    // The exact rule is compared, not just refusal, so a part that breaks two rules also fixes
    // which of them is reported.
    NameRule windows, posix;
  } cases[] = {
      {"a.txt", NameRule::None, NameRule::None},
      {"con", NameRule::DeviceName, NameRule::None},
      {"CON", NameRule::DeviceName, NameRule::None},
      {"nul.txt", NameRule::DeviceName, NameRule::None},
      {"Aux.tar.gz", NameRule::DeviceName, NameRule::None},
      {"con .txt", NameRule::DeviceName, NameRule::None},
      {"PRN.", NameRule::EndsInDotOrSpace, NameRule::None},  // both rules refuse it; the first one named
      {"LPT1.dat", NameRule::DeviceName, NameRule::None},
      {"com9", NameRule::DeviceName, NameRule::None},
      {"COM0", NameRule::DeviceName, NameRule::None},
      {"com\xB9", NameRule::DeviceName, NameRule::None},
      {"Com\xC2\xB2.log", NameRule::DeviceName, NameRule::None},
      {"CONIN$", NameRule::DeviceName, NameRule::None},
      {"conout$.txt", NameRule::DeviceName, NameRule::None},
      {"Clock$", NameRule::DeviceName, NameRule::None},
      {"com10", NameRule::None, NameRule::None},
      {"lpt", NameRule::None, NameRule::None},
      {"console", NameRule::None, NameRule::None},
      {"nul_x", NameRule::None, NameRule::None},
      {"xcon", NameRule::None, NameRule::None},
      {"what?.txt", NameRule::Character, NameRule::None},
      {"<>|*\"", NameRule::Character, NameRule::None},
      {"a:b", NameRule::Character, NameRule::None},
      {"tab\tname", NameRule::ControlCharacter, NameRule::None},
      {std::string_view("nul\0byte", 8), NameRule::ControlCharacter, NameRule::ControlCharacter},
      {"...", NameRule::EndsInDotOrSpace, NameRule::None},
      {".. ", NameRule::EndsInDotOrSpace, NameRule::None},
      {"a.txt.", NameRule::EndsInDotOrSpace, NameRule::None},
      {"a.txt ", NameRule::EndsInDotOrSpace, NameRule::None},
      {".hidden", NameRule::None, NameRule::None},
      {"LONGFI~1.TXT", NameRule::ShortName, NameRule::None},
      {"VEMTRA~1", NameRule::ShortName, NameRule::None},
      {"a~12", NameRule::ShortName, NameRule::None},
      {"file~1.text", NameRule::None, NameRule::None},
      {"much-longer~1.txt", NameRule::None, NameRule::None},
      {"a~b.txt", NameRule::None, NameRule::None},
      {".vemtra-lock", NameRule::ApplierName, NameRule::ApplierName},
      {".VEMTRA-Lock", NameRule::ApplierName, NameRule::ApplierName},
      {"app.exe.vemtra-lock", NameRule::ApplierName, NameRule::ApplierName},
      {"a.txt.vemtra-new-1", NameRule::ApplierName, NameRule::ApplierName},
      {"A.TXT.VEMTRA-NEW-12", NameRule::ApplierName, NameRule::ApplierName},
      {"x.vemtra-new", NameRule::ApplierName, NameRule::ApplierName},
      {"vemtra-run-3", NameRule::ApplierName, NameRule::ApplierName},
      {"Vemtra-Run-0", NameRule::ApplierName, NameRule::ApplierName},
      {"vemtra-run-x", NameRule::None, NameRule::None},
      {"QVX12.tmp", NameRule::ApplierName, NameRule::ApplierName},
      {"qvx0.TMP", NameRule::ApplierName, NameRule::ApplierName},
      {"QVX.tmp", NameRule::None, NameRule::None},
      {"QVXa.tmp", NameRule::None, NameRule::None},
      {"vemtra-lock", NameRule::None, NameRule::None},
      // Beyond ASCII: device names as Windows compares them, with any extension; final dots and
      // spaces (ASCII ones: an ideographic space stays) as for any name.
      {"con.\xC3\x9C"
       "bersicht",
       NameRule::DeviceName, NameRule::None},                                   // con.Übersicht
      {"Nul .\xE6\x97\xA5\xE6\x9C\xAC", NameRule::DeviceName, NameRule::None},  // Nul .日本
      {"CON\xC4\xB1N$", NameRule::DeviceName, NameRule::None},                  // CONıN$: "ı" folds to I
      {"\xEF\xBD\x83on", NameRule::None, NameRule::None},  // ｃon: fullwidth is no device
      {"\xC3\x9C"
       "bersicht.",
       NameRule::EndsInDotOrSpace, NameRule::None},                                           // Übersicht.
      {"\xE3\x83\x98\xE3\x83\xAB\xE3\x83\x97 ", NameRule::EndsInDotOrSpace, NameRule::None},  // ヘルプ
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x80", NameRule::None, NameRule::None},  // 日本 and U+3000
      {std::string_view(LongPart(255)), NameRule::None, NameRule::None},         // 255 characters, 765 bytes
      {std::string_view(LongPart(256)), NameRule::TooLong, NameRule::None},      // more than Windows takes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PartFault(c.part, Windows), c.windows) << c.part;
    EXPECT_EQ(PartFault(c.part, Posix), c.posix) << c.part;
  }
}

TEST(PlaceNamesTest, AnyPartOfANameCounts) {
  // A backslash separates parts under both styles. Where two parts are refused, as in
  // "vemtra-run-1\QVX0.tmp", the leftmost is expected. Empty and "." parts are passed over,
  // although a part such as "..." is refused on Windows for its final dot.
  struct Case {
    std::string_view name, part;  // the part refused on Windows, "" for none
    bool refusedOnPosix;
  } cases[] = {
      {"sub\\LPT1.dat", "LPT1.dat", false},
      {"nul\\x.txt", "nul", false},
      {"a/b\\aux", "aux", false},
      {"bin\\.\\\\a.dll", "", false},
      {"..x\\y", "", false},
      {"sub\\.vemtra-lock", ".vemtra-lock", true},
      {"vemtra-run-1\\QVX0.tmp", "vemtra-run-1", true},
      {"ok\\what?\\x", "what?", false},
  };
  for (const Case& c : cases) {
    const NameProblem problem = FirstNameFault(c.name, Windows);
    EXPECT_EQ(problem.Part, c.part) << c.name;
    // Ties the two result fields together: a fault comes with the part that has it, and no fault
    // comes with an empty part.
    EXPECT_EQ(problem.Fault == NameRule::None, c.part.empty()) << c.name;
    // On POSIX only refusal is checked, not which part caused it.
    EXPECT_EQ(FirstNameFault(c.name, Posix).Fault != NameRule::None, c.refusedOnPosix) << c.name;
  }
}

TEST(PlaceNamesTest, KeysCompareAsTheSystemDoes) {
  // The rows that expect different keys matter as much as the equal ones: a key that folds too
  // much would make two separate files look like one place, and one that folds too little would
  // miss a real collision.
  struct Case {
    std::string_view a, b;
    bool sameOnWindows, sameOnPosix;
  } cases[] = {
      {"a.txt", "a.txt", true, true},
      {"A.txt", "a.txt", true, false},
      {"a.txt", "a.txt.", true, false},
      {"a.txt", "a.txt ", true, false},
      {"a.txt", "a.txt. .", true, false},
      {"sub\\a.txt", "sub/a.txt", true, true},
      {"sub\\\\a.txt", "sub\\a.txt", true, true},
      {"sub\\.\\a.txt", "SUB\\A.TXT", true, false},
      {"a.txt", "b.txt", false, false},
      {"a.txt", "sub\\a.txt", false, false},
      // Beyond ASCII, each UTF-16 unit by its simple uppercase mapping.
      {"\xC3\x84.txt", "\xC3\xA4.txt", true, false},  // Ä, ä
      {"stra\xC3\x9F"
       "e",
       "STRASSE", false, false},                   // ß is no SS
      {"\xC3\x9F", "\xE1\xBA\x9E", false, false},  // ß, ẞ: no uppercase of ß
      {"\xD0\xA1\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBA\xD0\xB0",
       "\xD0\xA1\xD0\x9F\xD0\xA0\xD0\x90\xD0\x92\xD0\x9A\xD0\x90", true, false},  // Справка, СПРАВКА
      {"\xCE\xAC\xCF\x83\xCF\x82", "\xCE\x86\xCE\xA3\xCE\xA3", true, false},  // άσς, ΆΣΣ
      {"\xEF\xBD\x81", "\xEF\xBC\xA1", true, false},                          // ａ, Ａ (fullwidth)
      {"\xC7\x85", "\xC7\x86", true, false},                                  // ǅ, ǆ: both Ǆ
      {"\xC4\xB1", "I", true, false},                                         // ı, I
      {"\xE2\x84\xAA", "k", false, false},                     // the Kelvin sign: its own uppercase, k's is K
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false, false},  // Deseret 𐐨, 𐐀: a surrogate pair folds not
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true, true},    // 😀
      {"\xC9.txt", "\xE9.txt", false, false},                  // bytes that are no UTF-8 stay as they are
  };
  for (const Case& c : cases) {
    // Only the equality of the two keys is checked here, so these rows do not depend on how a key
    // is spelled.
    EXPECT_EQ(PlaceKey(c.a, Windows) == PlaceKey(c.b, Windows), c.sameOnWindows) << c.a << " | " << c.b;
    EXPECT_EQ(PlaceKey(c.a, Posix) == PlaceKey(c.b, Posix), c.sameOnPosix) << c.a << " | " << c.b;
  }
  // Fixes the spelling itself: the empty and "." parts drop out, the final dot and space are
  // stripped from "A.Txt. ", letters go to uppercase and the parts are joined with "/".
  EXPECT_EQ(PlaceKey("Sub\\\\.\\A.Txt. ", Windows), "SUB/A.TXT");
}

TEST(PlaceNamesTest, PlacesThatClash) {
  using Clash = PlaceSet::Clash;
  // Order matters within a row, as each name is judged against those added before it: "sub" then
  // "sub\a.txt" needs a folder where a file is, and the reverse order needs a file where a folder
  // is.
  struct Case {
    const char* what;
    std::vector<std::string_view> names;  // the last one is the one that clashes, or not
    Clash windows, posix;
  } cases[] = {
      {"distinct names", {"a.txt", "b.txt", "sub\\a.txt"}, Clash::None, Clash::None},
      {"one name twice", {"a.txt", "a.txt"}, Clash::SamePlace, Clash::SamePlace},
      {"names alike but for case", {"A.txt", "a.txt"}, Clash::SamePlace, Clash::None},
      {"a final dot", {"a.txt", "a.txt."}, Clash::SamePlace, Clash::None},
      {"a final space", {"a.txt", "a.txt "}, Clash::SamePlace, Clash::None},
      {"two spellings of one folder", {"sub\\a.txt", "sub//a.txt"}, Clash::SamePlace, Clash::SamePlace},
      {"a file where a folder must be", {"sub", "sub\\a.txt"}, Clash::FileAndFolder, Clash::FileAndFolder},
      {"a folder where a file must be", {"sub\\a.txt", "SUB"}, Clash::FileAndFolder, Clash::None},
      {"a folder in two cases beyond ASCII",
       {"\xC3\x9C"
        "ber\\a.txt",
        "\xC3\xBC"
        "BER"},  // Über, üBER
       Clash::FileAndFolder,
       Clash::None},
      {"the backup folder", {"a.txt", "backup"}, Clash::BackupFolder, Clash::BackupFolder},
      {"inside the backup folder", {"backup\\first.txt"}, Clash::BackupFolder, Clash::BackupFolder},
      {"inside it in another case", {"Backup.\\first.txt"}, Clash::BackupFolder, Clash::None},
      {"a name that starts like it", {"backup2\\first.txt", "backup.txt"}, Clash::None, Clash::None},
  };
  for (const Case& c : cases) {
    for (const PathStyle style : {Windows, Posix}) {
      SCOPED_TRACE(std::string(c.what) + (style == Windows ? " (Windows)" : " (POSIX)"));
      // A new set for each style, because added names stay in it and would clash with the second
      // pass.
      PlaceSet places(style, "backup\\");
      // The names before the last must go in without a clash, or the final result would prove
      // nothing. With a single name the loop does not run, and that name is tested against the
      // backup folder alone.
      for (size_t i = 0; i + 1 < c.names.size(); ++i) ASSERT_EQ(places.Add(c.names[i]), Clash::None);
      EXPECT_EQ(places.Add(c.names.back()), style == Windows ? c.windows : c.posix);
    }
  }
  // A file where the backup folder must be: its folder "old" holds it.
  PlaceSet places(Posix, "old\\backup");
  // The backup folder is given here without a final separator, and the folder above it is
  // protected too: a file named "old" would leave no room for "old\backup".
  EXPECT_EQ(places.Add("old"), PlaceSet::Clash::BackupFolder);
  // Other files may share that parent folder. This also shows that the refused "old" was not kept
  // as a file, since "old\a.txt" would then clash with it.
  EXPECT_EQ(places.Add("old\\a.txt"), PlaceSet::Clash::None);
  std::string other;
  // Depends on the line before: "old\a.txt" is now held as a file, so it cannot also be the folder
  // of "b".
  EXPECT_EQ(places.Add("old\\a.txt\\b", &other), PlaceSet::Clash::FileAndFolder);
  // The optional second argument receives the earlier place that is in the way, written with "/"
  // although it was added with a backslash.
  EXPECT_EQ(other, "old/a.txt");
}

}  // namespace
}  // namespace vemtra
