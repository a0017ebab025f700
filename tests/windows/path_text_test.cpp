// How mod paths read on Windows: narrow text is UTF-8 both ways, the
// separator is a backslash, and files written in text mode end lines in CR LF.
//
// Non-ASCII names are spelled as UTF-8 bytes and UTF-16 units, so the
// source file's own encoding plays no part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console_capture.h"
#include "console_lines.h"
#include "mod_manager.h"
#include "mods_readme.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fake::Err;
using fake::Out;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using testing::UnorderedElementsAre;

// A fresh working directory, as the game has, with the registry and the
// console capture of one test.
class WindowsModsTest : public testing::Test {
  protected:
    void SetUp() override { capture.clear(); }

    // Creates an empty file under its wide (native) name.
    void touch(const std::wstring& relative) const {
        const fs::path file = tmp.path() / fs::path(relative);
        fs::create_directories(file.parent_path());
        std::ofstream(file).close();
    }

    std::vector<std::string> lineTexts() const {
        std::vector<std::string> texts;
        for (const fake::Line& line : capture.lines()) texts.push_back(line.text);
        return texts;
    }

    fake::TempDir tmp;
    fake::WorkingDirectory cwd{tmp.path()};
    fake::ConsoleCapture capture;
    ModManager manager;
};

TEST_F(WindowsModsTest, RecordPathUsesTheBackslash) {
    touch(L"mods\\coolmod-1.2.3.jar");
    manager.discoverMods("mods");

    ASSERT_THAT(manager.getLoadedMods(), SizeIs(1));
    EXPECT_EQ(manager.getLoadedMods()[0].path, "mods\\coolmod-1.2.3.jar");
    EXPECT_THAT(
        capture.lines(),
        ElementsAre(
            Out(EMBERHOOK_LINE_SCANNING("mods")), Out(EMBERHOOK_LINE_LOADING("coolmod-1.2.3.jar")),
            Out(EMBERHOOK_LINE_PARSED_JAR("coolmod v1.2.3")),
            Out(EMBERHOOK_LINE_LOADED_ONE("coolmod v1.2.3")), Out(EMBERHOOK_LINE_DISCOVERED("1")),
            Out(EMBERHOOK_LINE_LOADED_COUNT("1")), Out(""), Out(EMBERHOOK_LINE_LOADED_MODS),
            Out(EMBERHOOK_LINE_MOD_ITEM("coolmod v1.2.3 (mods\\coolmod-1.2.3.jar)")), Out("")));
}

// Windows builds take .so files too, and the file system's indifference to
// case does not make E.JAR a ".jar".
TEST_F(WindowsModsTest, AcceptsJarDllAndSoOnly) {
    for (const wchar_t* name :
         {L"a-1.0.jar", L"b.dll", L"c.so", L"d.txt", L"E.JAR", L"f.DLL", L"g.so.1", L".jar"}) {
        touch(std::wstring(L"mods\\") + name);
    }
    fs::create_directory(tmp.path() / "mods" / "x.jar");

    manager.discoverMods("mods");

    std::vector<std::string> records;
    for (const ModInfo& mod : manager.getLoadedMods()) {
        records.push_back(mod.name + "|" + mod.version + "|" + mod.path + "|" +
                          (mod.type == ModType::Jar ? "Jar" : "Native"));
    }
    EXPECT_THAT(records,
                UnorderedElementsAre("a|1.0|mods\\a-1.0.jar|Jar", "b|unknown|mods\\b.dll|Native",
                                     "c|unknown|mods\\c.so|Native"));
    EXPECT_THAT(lineTexts(), testing::Contains(EMBERHOOK_LINE_DISCOVERED("3")));
}

struct NonAsciiCase {
    const wchar_t* fileName;  // as the file system holds it, UTF-16
    const char* utf8FileName;
    const char* name;
    const char* version;
};

void PrintTo(const NonAsciiCase& c, std::ostream* os) {
    *os << c.utf8FileName;
}

class NonAsciiNameTest : public WindowsModsTest,
                         public testing::WithParamInterface<NonAsciiCase> {};

// The record and every line carry the same UTF-8 bytes as the name on disk.
TEST_P(NonAsciiNameTest, RoundTripsAsUtf8) {
    const NonAsciiCase& c = GetParam();
    touch(std::wstring(L"mods\\") + c.fileName);

    manager.discoverMods("mods");

    const std::string path = std::string("mods\\") + c.utf8FileName;
    ASSERT_THAT(manager.getLoadedMods(), SizeIs(1));
    const ModInfo& mod = manager.getLoadedMods()[0];
    EXPECT_EQ(mod.name, c.name);
    EXPECT_EQ(mod.version, c.version);
    EXPECT_EQ(mod.path, path);
    const std::string nameAndVersion = std::string(c.name) + " v" + c.version;
    EXPECT_THAT(
        lineTexts(),
        testing::IsSupersetOf({std::string(EMBERHOOK_LINE_LOADING_HEAD) + c.utf8FileName,
                               EMBERHOOK_LINE_PARSED_JAR_HEAD + nameAndVersion,
                               EMBERHOOK_LINE_LOADED_ONE_HEAD + nameAndVersion,
                               EMBERHOOK_LINE_MOD_ITEM_HEAD + nameAndVersion + " (" + path + ")"}));
    // And the narrow text names the same file again.
    EXPECT_TRUE(fs::is_regular_file(fs::u8path(mod.path)));
}

INSTANTIATE_TEST_SUITE_P(
    Names, NonAsciiNameTest,
    testing::Values(
        // Cyrillic "мод-1.0.jar"
        NonAsciiCase{L"\x043c\x043e\x0434-1.0.jar", "\xd0\xbc\xd0\xbe\xd0\xb4-1.0.jar",
                     "\xd0\xbc\xd0\xbe\xd0\xb4", "1.0"},
        // "café-2.1.jar", with a version holding a non-ASCII letter too: "2.1é"
        NonAsciiCase{L"caf\x00e9-2.1\x00e9.jar", "caf\xc3\xa9-2.1\xc3\xa9.jar", "caf\xc3\xa9",
                     "2.1\xc3\xa9"},
        // U+1F600 outside the BMP: a surrogate pair in UTF-16, four bytes in UTF-8.
        NonAsciiCase{L"\xd83d\xde00-3.jar", "\xf0\x9f\x98\x80-3.jar", "\xf0\x9f\x98\x80", "3"}));

// modsDir is UTF-8 on its way in: the directory gets its proper wide name,
// and its README is written in text mode.
TEST_F(WindowsModsTest, MissingUtf8DirectoryIsCreatedWithACrLfReadme) {
    const std::string dir = "\xd0\xbc\xd0\xbe\xd0\xb4\xd1\x8b";  // "моды"
    manager.discoverMods(dir);

    EXPECT_THAT(capture.lines(), ElementsAre(Out(EMBERHOOK_LINE_SCANNING_HEAD + dir),
                                             Out(EMBERHOOK_LINE_CREATED_HEAD + dir)));
    const fs::path wide = tmp.path() / fs::path(L"\x043c\x043e\x0434\x044b");
    ASSERT_TRUE(fs::is_directory(wide));
    const std::string readme = fake::readBytes(wide / "README.txt");
    EXPECT_EQ(readme, fake::modsReadme());
    EXPECT_NE(readme.find("\r\n"), std::string::npos);
}

// Narrow text that is not UTF-8 cannot name a directory: the scan ends with
// the error line, and nothing is created.
TEST_F(WindowsModsTest, ModsDirThatIsNotUtf8EndsTheScan) {
    manager.discoverMods("mods\xff");

    EXPECT_THAT(capture.lines(), ElementsAre(Out(EMBERHOOK_LINE_SCANNING("mods\xff")),
                                             fake::ErrorLine(EMBERHOOK_LINE_DISCOVERY_ERROR_HEAD)));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A lone surrogate has no UTF-8 form. Wine cannot put such a name in a
// directory, so the paths are made directly.
const wchar_t kLoneSurrogate = 0xd800;

// In the file name it fails while the name is formed, before the per-file
// handler: the exception reaches the caller and nothing is logged.
TEST_F(WindowsModsTest, LoneSurrogateInFileNameRaisesBeforeTheHandler) {
    const fs::path bad = fs::path(std::wstring(L"mods\\bad") + kLoneSurrogate + L"-1.0.jar");
    EXPECT_THROW(manager.loadMod(bad), fs::filesystem_error);
    EXPECT_THAT(capture.lines(), IsEmpty());
    EXPECT_THAT(manager.getLoadedMods(), IsEmpty());
}

// Elsewhere in the path it fails inside the handler, at the record's path:
// one error line for that file, and no record.
TEST_F(WindowsModsTest, LoneSurrogateInDirectoryFailsOnlyThatFile) {
    const fs::path bad = fs::path(std::wstring(L"mods") + kLoneSurrogate + L"\\coolmod-1.2.3.jar");
    EXPECT_NO_THROW(manager.loadMod(bad));

    EXPECT_THAT(capture.lines(),
                ElementsAre(Out(EMBERHOOK_LINE_LOADING("coolmod-1.2.3.jar")),
                            fake::ErrorLine(EMBERHOOK_LINE_LOAD_FAILED("coolmod-1.2.3.jar: "))));
    EXPECT_THAT(manager.getLoadedMods(), IsEmpty());
}

}  // namespace
