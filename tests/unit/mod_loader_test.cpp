/*
 * Tests how ModManager::loadMod turns a path's file name into a record and three console lines,
 * without opening the file. A parameterized suite supplies each file name with its expected name,
 * version and type. A ".jar" suffix (case-sensitive) gives a Jar record, split at the last dash
 * into name and version, with "unknown" when there is no dash. Any other name gives a Native
 * record whose name is the whole stem and whose version is "unknown". A last test shows that
 * loading the same path twice adds two records.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console_capture.h"
#include "console_lines.h"
#include "mod_manager.h"

namespace {

using fake::Out;
using testing::ElementsAre;

struct FileNameCase {
    const char* fileName;
    const char* name;
    const char* version;
    ModType type;
};

// gtest prints parameters through PrintTo, so failure messages name the test case by its file
// name.
void PrintTo(const FileNameCase& c, std::ostream* os) {
    *os << '"' << c.fileName << '"';
}

class ModFileNameTest : public testing::TestWithParam<FileNameCase> {};

// loadMod works from the name alone: the files need not exist.
TEST_P(ModFileNameTest, RecordAndLinesComeFromTheFileName) {
    const FileNameCase& c = GetParam();
    // The capture is created before the manager so it catches the manager's constructor line,
    // which the clear below then drops.
    fake::ConsoleCapture capture;
    ModManager manager;
    capture.clear();

    // The path is relative and never created on disk; the record must store it exactly as given.
    const std::string path = std::string("mods/") + c.fileName;
    manager.loadMod(path);

    ASSERT_EQ(manager.getLoadedMods().size(), 1u);
    const ModInfo& mod = manager.getLoadedMods()[0];
    EXPECT_EQ(mod.name, c.name);
    EXPECT_EQ(mod.version, c.version);
    EXPECT_EQ(mod.type, c.type);
    EXPECT_EQ(mod.path, path);
    EXPECT_TRUE(mod.enabled);
    // Records built from a file name carry no extra text or list entries.
    EXPECT_TRUE(mod.extraText1.empty() && mod.extraText2.empty() && mod.extraList.empty());

    // Only the parsed line depends on the type: Jar lines show the name and version, Native lines
    // show the name alone.
    const std::string parsed =
        c.type == ModType::Jar
            ? std::string(EMBERHOOK_LINE_PARSED_JAR_HEAD) + c.name + " v" + c.version
            : std::string(EMBERHOOK_LINE_PARSED_NATIVE_HEAD) + c.name;
    // The loaded line always shows " v" plus the version, so a Native record prints "vunknown".
    EXPECT_THAT(
        capture.lines(),
        ElementsAre(Out(std::string(EMBERHOOK_LINE_LOADING_HEAD) + c.fileName), Out(parsed),
                    Out(std::string(EMBERHOOK_LINE_LOADED_ONE_HEAD) + c.name + " v" + c.version)));
}

// The edge cases trace the last-dash rule. "--.jar" has stem "--", whose last dash is at index 1,
// giving name "-" and an empty version. "mod-.jar" gives version "", and "-2.0.jar" gives an empty
// name.
INSTANTIATE_TEST_SUITE_P(
    Names, ModFileNameTest,
    testing::Values(FileNameCase{"coolmod-1.2.3.jar", "coolmod", "1.2.3", ModType::Jar},
                    FileNameCase{"my-cool-mod-1.0.jar", "my-cool-mod", "1.0", ModType::Jar},
                    FileNameCase{"worldgen-tools-0.9.1+1.20.1.jar", "worldgen-tools",
                                 "0.9.1+1.20.1", ModType::Jar},
                    FileNameCase{"plainmod.jar", "plainmod", "unknown", ModType::Jar},
                    FileNameCase{"archive.tar.jar", "archive.tar", "unknown", ModType::Jar},
                    FileNameCase{"mod-.jar", "mod", "", ModType::Jar},
                    FileNameCase{"-2.0.jar", "", "2.0", ModType::Jar},
                    FileNameCase{"--.jar", "-", "", ModType::Jar},
                    FileNameCase{"tools-1.0.dll", "tools-1.0", "unknown", ModType::Native},
                    FileNameCase{"libhelper.so", "libhelper", "unknown", ModType::Native},
                    FileNameCase{"my-lib-2.so", "my-lib-2", "unknown", ModType::Native},
                    // The ".jar" test is case-sensitive.
                    FileNameCase{"E.JAR", "E", "unknown", ModType::Native},
                    // A leading dot alone is no extension: the stem is the whole name.
                    FileNameCase{".jar", ".jar", "unknown", ModType::Native},
                    FileNameCase{"noext", "noext", "unknown", ModType::Native}));

#ifndef _WIN32
// Bytes that are not UTF-8 pass through unchanged. (Windows path text is
// UTF-8; tests/windows covers it.)
INSTANTIATE_TEST_SUITE_P(NonUtf8, ModFileNameTest,
                         testing::Values(FileNameCase{"caf\xe9-1\xff.jar", "caf\xe9", "1\xff",
                                                      ModType::Jar}));
#endif

// loadMod does no duplicate check, so one path loaded twice leaves two records with matching
// fields.
TEST(ModLoader, SamePathTwiceGivesTwoEqualRecords) {
    fake::ConsoleCapture capture;
    ModManager manager;
    manager.loadMod("mods/coolmod-1.2.3.jar");
    manager.loadMod("mods/coolmod-1.2.3.jar");
    const auto& mods = manager.getLoadedMods();
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(mods[0].name, mods[1].name);
    EXPECT_EQ(mods[0].version, mods[1].version);
    EXPECT_EQ(mods[0].path, mods[1].path);
    EXPECT_EQ(mods[0].type, mods[1].type);
}

}  // namespace
