/*
 * Checks INI text parsing, typed reads and writes, and saving to disk. Most tests build an ini
 * object from text or by writes, then read it back, often through a second object, so that what
 * was stored and what is parsed must agree. A typed read returns the caller's default when the key
 * is absent or its text does not convert, which is why the defaults here differ from the stored
 * values. Number writing depends on the process-wide language, so tests that switch it hold a
 * guard.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <limits>

#include "core/ExceptionsUnit.h"
#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"
#include "tests/support/TempFolder.h"

using namespace varno;

namespace {

// Restores Russian after a test that switches language.
struct TLanguageGuard {
    ~TLanguageGuard() { TLanguageManager::GetInstance().SetRussianLanguage(); }
};

// The result is bound to no file; its FileName is empty.
std::unique_ptr<TMemIniFile> FromText(const std::string& text) { return TCustomIniFile::LoadFromMemoryStream(text); }

}  // namespace

// No key, value or section name ever puts a line break into the file: a value like
// "x\n[Other]\nKey=1" must not add a section or a key when the file is read back.
TEST(IniWriteString, LineBreaksNeverReachTheFile) {
    TMemIniFile ini;
    // Each line break becomes one blank, so the whole value stays on the Name line.
    ini.WriteString("Channel0", "Name", "Boiler\nActive=0\n[Channel1]\nFormula=1");
    // Carriage return and line feed are replaced one by one, which gives the two blanks in "Key
    // Active" below.
    ini.WriteString("Channel0", "Key\r\nActive", "1");
    // The header is written as "[Sec] [Channel2]", and the inner brackets must read back as part
    // of one name.
    ini.WriteString("Sec]\n[Channel2", "A", "b\r");
    const std::string text = ini.GetText();
    TMemIniFile reread;
    reread.SetText(text);
    EXPECT_EQ(reread.ReadSections(), (std::vector<std::string>{"Channel0", "Sec] [Channel2"})) << text;
    EXPECT_EQ(reread.ReadSection("Channel0"), (std::vector<std::string>{"Name", "Key  Active"})) << text;
    EXPECT_EQ(reread.ReadString("Channel0", "Name", ""), "Boiler Active=0 [Channel1] Formula=1");
    // The object that did the writing already returns the cleaned value, so a reader sees the same
    // text before and after a save.
    EXPECT_EQ(ini.ReadString("Channel0", "Name", ""), reread.ReadString("Channel0", "Name", ""));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0);
}

TEST(IniReadFloat, AcceptsCommaAndPointUnderBothLanguages) {
    TLanguageGuard guard;
    // An expected -1 is the default coming back. "1.234,5" mixes both separators, 1e400 is beyond
    // the range of a double, and inf and nan are refused although C parsers such as strtod accept
    // them.
    struct Case {
        const char* text;
        double expected;
    } cases[] = {{"3,75", 3.75}, {"3.75", 3.75}, {"1.234,5", -1}, {"", -1}, {"abc", -1},
                 {"1e400", -1},  {"-0,5", -0.5}, {" 21.5 ", 21.5}, {"inf", -1}, {"nan", -1}};
    for (bool english : {false, true}) {
        TLanguageManager::GetInstance().SetLanguage(english);
        for (const Case& c : cases) {
            auto ini = FromText(std::string("[S]\nV=") + c.text + "\n");
            EXPECT_DOUBLE_EQ(ini->ReadFloat("S", "V", -1), c.expected) << c.text << " english=" << english;
        }
        // A section without the key gives the default too, under either language.
        auto ini = FromText("[S]\n");
        EXPECT_DOUBLE_EQ(ini->ReadFloat("S", "Absent", 7.5), 7.5);
    }
}

TEST(IniWriteFloat, UsesTheDecimalSeparatorOfTheLanguage) {
    TLanguageGuard guard;
    TMemIniFile ini;
    TLanguageManager::GetInstance().SetRussianLanguage();
    ini.WriteFloat("S", "Ru", 21.5);
    TLanguageManager::GetInstance().SetEnglishLanguage();
    ini.WriteFloat("S", "En", 21.5);
    // The separator is fixed when the value is written; switching the language later does not
    // change stored text.
    EXPECT_EQ(ini.ReadString("S", "Ru", ""), "21,5");
    EXPECT_EQ(ini.ReadString("S", "En", ""), "21.5");
    // English is active here, yet the comma text still reads as 21.5, so a file written under one
    // language works under the other.
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "Ru", 0), 21.5);
}

TEST(IniReadUInt64, LargestValueAndBadText) {
    // Max is 2^64 - 1 and Over is one more. Over must give its default rather than wrap to 0, and
    // Neg must not wrap to the largest value.
    auto ini = FromText("[S]\nMax=18446744073709551615\nOver=18446744073709551616\nText=12a\nNeg=-1\n");
    EXPECT_EQ(ini->ReadUInt64("S", "Max", 1), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(ini->ReadUInt64("S", "Over", 1), 1u);
    EXPECT_EQ(ini->ReadUInt64("S", "Text", 2), 2u);
    EXPECT_EQ(ini->ReadUInt64("S", "Neg", 3), 3u);
    EXPECT_EQ(ini->ReadUInt64("S", "Absent", 4), 4u);
    TMemIniFile out;
    out.WriteUInt64("S", "V", std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(out.ReadString("S", "V", ""), "18446744073709551615");
}

TEST(IniReadGUID, DefaultsForBadTextAndRoundTrips) {
    const TGUID def = StringToGUID("{11111111-2222-3333-4444-555555555555}");
    auto ini = FromText("[S]\nBad=not a guid\nEmpty=\nBare=01234567-89AB-CDEF-0123-456789ABCDEF\n");
    EXPECT_EQ(ini->ReadGUID("S", "Bad", def), def);
    EXPECT_EQ(ini->ReadGUID("S", "Empty", def), def);
    // A GUID without its braces counts as bad text.
    EXPECT_EQ(ini->ReadGUID("S", "Bare", def), def);
    EXPECT_EQ(ini->ReadGUID("S", "Absent", def), def);
    const TGUID g = TGUID::Create();
    ini->WriteGUID("S", "G", g);
    EXPECT_EQ(ini->ReadGUID("S", "G", def), g);
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(ini->ReadString("S", "G", "").size(), 38u);
}

TEST(IniReadString, FirstSectionHoldingAnyKeyWins) {
    auto a = FromText("[A]\nz=1\n[B]\ny=fromB\n");
    // Section A exists but holds neither x nor y, so the search moves on to B.
    EXPECT_EQ(a->ReadString(std::vector<std::string>{"A", "B"}, std::vector<std::string>{"x", "y"}, "def"), "fromB");
    auto b = FromText("[A]\ny=fromA\n[B]\nx=fromB\n");
    // Sections are tried before keys: A holds y, so it wins although x comes first in the key list
    // and B has it.
    EXPECT_EQ(b->ReadString(std::vector<std::string>{"A", "B"}, std::vector<std::string>{"x", "y"}, "def"), "fromA");
    EXPECT_EQ(b->ReadString(std::vector<std::string>{"C"}, "x", "def"), "def");
    // Key names match in any letter case, so X finds x.
    EXPECT_EQ(b->ReadString("B", {"q", "X"}, "def"), "fromB");
    EXPECT_EQ(b->ReadString("b", std::vector<std::string>{"Y"}, "def"), "def");
}

// ValueExists is satisfied by one key found in one of the sections, while ValuesExists needs all
// the listed keys.
TEST(IniValueExists, ArraysAndAllKeys) {
    auto ini = FromText("[A]\nx=1\ny=2\n");
    EXPECT_TRUE(ini->ValueExists(std::vector<std::string>{"Z", "A"}, std::vector<std::string>{"q", "y"}));
    EXPECT_FALSE(ini->ValueExists("A", {"q"}));
    EXPECT_TRUE(ini->ValuesExists("A", {"x", "Y"}));
    EXPECT_FALSE(ini->ValuesExists("A", {"x", "q"}));
    // An empty key list gives false, not the true that a plain "all of them" loop would return.
    EXPECT_FALSE(ini->ValuesExists("A", {}));
}

TEST(IniReadAnsiChar, FirstByteOrDefault) {
    auto ini = FromText("[S]\nC=xyz\nE=\n");
    EXPECT_EQ(ini->ReadAnsiChar("S", "C", '?'), 'x');
    // The key is present but its value has no first byte, so the default is returned.
    EXPECT_EQ(ini->ReadAnsiChar("S", "E", '?'), '?');
    ini->WriteAnsiChar("S", "W", ';');
    EXPECT_EQ(ini->ReadString("S", "W", ""), ";");
}

// A key that begins with '[' and a value that ends with ']' make the line "[key=value]": it reads
// back as that key and value, not as a section that would take the section's later keys.
TEST(IniWriteString, BracketedKeyAndValueReadBackAsTheyWereWritten) {
    TMemIniFile ini;
    // The stored line is "[Name=Boiler]". Taken for a header, it would open a new section and
    // Formula would move out of Channel0.
    ini.WriteString("Channel0", "[Name", "Boiler]");
    ini.WriteString("Channel0", "Formula", "x");
    ini.WriteString("Channel1", "[Unit]", "[°C]");
    TMemIniFile reread;
    reread.SetText(ini.GetText());
    EXPECT_EQ(reread.ReadSections(), (std::vector<std::string>{"Channel0", "Channel1"})) << ini.GetText();
    EXPECT_EQ(reread.ReadSection("Channel0"), (std::vector<std::string>{"[Name", "Formula"}));
    EXPECT_EQ(reread.ReadString("Channel0", "[Name", ""), "Boiler]");
    EXPECT_EQ(reread.ReadString("Channel0", "Formula", ""), "x");
    EXPECT_EQ(reread.ReadString("Channel1", "[Unit]", ""), "[°C]");
    // Section lines as the program writes them still open their sections.
    auto sections = FromText("[{59D5343E-F78C-11F1-B7A4-02FC00000001}]\nA=1\n [Tab Items] \nB=2\n[]\nC=3\n");
    // Blanks around a header line are ignored, and "[]" opens a section whose name is empty, which
    // can be read like the others.
    EXPECT_EQ(sections->ReadSections(),
              (std::vector<std::string>{"{59D5343E-F78C-11F1-B7A4-02FC00000001}", "Tab Items", ""}));
    EXPECT_EQ(sections->ReadString("Tab Items", "B", ""), "2");
    EXPECT_EQ(sections->ReadString("", "C", ""), "3");
}

TEST(IniNumbers, IntegersBooleansAndMalformedLines) {
    // The text mixes good lines with ones that must be passed over: text before the first section,
    // a line without an equals sign, a comment and an unclosed header.
    auto ini = FromText(
        "garbage before any section\n[S]\nI=42\nH=$FF\nBig=99999999999\nB=1\nB0=0\nBx=yes\nno equals sign here\n"
        "  Spaced  =  value  \n; comment=1\n[Broken\nk=v\n");
    EXPECT_EQ(ini->ReadInteger("S", "I", 0), 42);
    // A leading $ marks hexadecimal: $FF is 255.
    EXPECT_EQ(ini->ReadInteger("S", "H", 0), 255);
    // 99999999999 does not fit in 32 bits, so the default comes back instead of a cut-off number;
    // the 64-bit read below accepts it.
    EXPECT_EQ(ini->ReadInteger("S", "Big", -5), -5);
    EXPECT_EQ(ini->ReadInt64("S", "Big", 0), 99999999999);
    EXPECT_TRUE(ini->ReadBool("S", "B", false));
    EXPECT_FALSE(ini->ReadBool("S", "B0", true));
    EXPECT_TRUE(ini->ReadBool("S", "Bx", true));
    // Blanks around both the key and the value are dropped.
    EXPECT_EQ(ini->ReadString("S", "Spaced", ""), "value");
    EXPECT_FALSE(ini->ValueExists("S", "; comment"));
    EXPECT_EQ(ini->ReadSections(), (std::vector<std::string>{"S"}));
    // "[Broken" is no section header: its key lands in S, where it is just another line.
    EXPECT_EQ(ini->ReadString("S", "k", ""), "v");
}

TEST(IniFile, WrittenFileReadsBackUnchanged) {
    test::TTempFolder dir;
    const std::string path = dir.File("round.ini");
    {
        TMemIniFile ini(path);
        ini.WriteString("Прибор", "Название", "Термогигрометр «ДАФО»");
        // Only the first equals sign splits the line, and a semicolon inside a value starts no
        // comment.
        ini.WriteString("Прибор", "Formula", "a=b;c=d");
        ini.WriteString("Second", "Key", "first");
        ini.WriteString("second", "KEY", "second");  // same section and key in other case
        ini.WriteString("Second", "Other", "x");
        ini.UpdateFile();
    }
    TMemIniFile back(path);
    // Ignoring case has to work for Cyrillic names as well as Latin ones.
    EXPECT_EQ(back.ReadString("прибор", "название", ""), "Термогигрометр «ДАФО»");
    EXPECT_EQ(back.ReadString("Прибор", "Formula", ""), "a=b;c=d");
    EXPECT_EQ(back.ReadString("SECOND", "key", ""), "second");
    // A name keeps the spelling and place of its first write; the later "second" and "KEY"
    // replaced only the value.
    EXPECT_EQ(back.ReadSections(), (std::vector<std::string>{"Прибор", "Second"}));
    EXPECT_EQ(back.ReadSection("Second"), (std::vector<std::string>{"Key", "Other"}));
    const std::string text = dir.ReadFile("round.ini");
    TMemIniFile again(path);
    again.UpdateFile();
    // Loading and saving without changes must give back the same bytes.
    EXPECT_EQ(dir.ReadFile("round.ini"), text);
}

TEST(IniFile, EraseSectionAndDeleteKey) {
    auto ini = FromText("[A]\nx=1\ny=2\n[B]\nz=3\n[C]\nw=4\n");
    // Both removals find their target in any letter case, and the neighbouring sections and keys
    // stay.
    ini->EraseSection("b");
    ini->DeleteKey("A", "X");
    EXPECT_EQ(ini->ReadSections(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(ini->ReadString("A", "y", ""), "2");
    EXPECT_FALSE(ini->ValueExists("A", "x"));
    EXPECT_EQ(ini->ReadString("C", "w", ""), "4");
}

TEST(IniFile, MissingFileGivesDefaultsAndFileFormsWork) {
    test::TTempFolder dir;
    const std::string path = dir.File("forms.ini");
    // These static forms take a path instead of an object. Reading an absent file is no error and
    // gives the default.
    EXPECT_EQ(TCustomIniFile::ReadInteger(dir.File("absent.ini"), "S", "K", 9), 9);
    EXPECT_TRUE(TCustomIniFile::ReadSections(dir.File("absent.ini")).empty());
    TCustomIniFile::WriteInteger(path, "S", "K", 12);
    // The second write must load what the first one saved, or section S would be lost.
    TCustomIniFile::WriteInteger(path, "T", "K", 13);
    EXPECT_EQ(TCustomIniFile::ReadInteger(path, "s", "k", 0), 12);
    EXPECT_TRUE(TCustomIniFile::CheckSectionExists(path, "T"));
    TCustomIniFile::DeleteSection(path, "T");
    EXPECT_FALSE(TCustomIniFile::CheckSectionExists(path, "T"));
    EXPECT_EQ(TCustomIniFile::ReadSections(path), (std::vector<std::string>{"S"}));
}

TEST(IniFile, UnwritableFileRaisesWithPathAndReason) {
    test::TTempFolder dir;
    // The parent folders do not exist, and saving does not make them.
    const std::string path = dir.File("no/such/folder/x.ini");
    TMemIniFile ini(path);
    ini.WriteString("S", "K", "V");
    try {
        ini.UpdateFile();
        // Reached only if the save did not throw, so a silent failure also fails the test.
        FAIL() << "no exception";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.Path(), path);
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
    }
}

TEST(IniFile, KeepsTheModeOfAnExistingFileAndUsesTheModeGivenForNewOnes) {
    test::TTempFolder dir;
    const std::string path = dir.File("secret.ini");
    TMemIniFile ini(path);
    ini.SetFileMode(0660);
    ini.WriteString("S", "Password", "x");
    // With the umask cleared, the new file shows exactly the mode the save asked for; a common
    // umask of 022 could strip the group's write bit. The umask belongs to the whole process, so
    // it is put back right after the save.
    const mode_t old = umask(0);
    ini.UpdateFile();
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    chmod(path.c_str(), 0600);
    // No mode is set on this object, so the save must keep the 0600 the file has now.
    TMemIniFile again(path);
    again.WriteString("S", "K", "y");
    again.UpdateFile();
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A file with secrets that was left world-readable is closed by the next save.
    chmod(path.c_str(), 0644);
    TMemIniFile secret(path);
    secret.SetFileMode(0660);
    // Nothing was written to this object, yet saving still has to bring 0644 down to 0660.
    secret.UpdateFile();
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST(IniFile, LoadFromMemoryStreamSkipsByteOrderMarkAndCRLF) {
    // If the mark stayed, the first line would not begin with '[' and the section would be missed.
    // The carriage returns must go too, or they would end up in the values.
    auto ini = TCustomIniFile::LoadFromMemoryStream("\xEF\xBB\xBF[VersionInfo]\r\nMajorVersion=6\r\nLiteralVersion=\r\n");
    EXPECT_EQ(ini->ReadInteger("VersionInfo", "MajorVersion", 0), 6);
    EXPECT_TRUE(ini->ValueExists("VersionInfo", "LiteralVersion"));
    EXPECT_EQ(ini->FileName(), "");
}
