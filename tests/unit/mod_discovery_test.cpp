/*
 * Tests directory scanning by ModManager::discoverMods against a real temporary directory,
 * checking the exact console transcript and the records left in the registry. Each test gets a
 * fresh TempDir, ConsoleCapture and ModManager from the fixture. SetUp clears the capture so that
 * only the lines written by discovery are compared. Tests lay out a mods directory with tmp.touch
 * and call discoverMods. They then match either the whole transcript or only the lines with a
 * given prefix. Cases that depend on POSIX file names, links or FIFOs are compiled only when
 * _WIN32 is not defined.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>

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
using testing::ElementsAreArray;
using testing::UnorderedElementsAre;

// Member order matters: capture is declared before manager, so it exists when the manager's
// constructor logs and is still alive when the manager is destroyed.
class ModDiscoveryTest : public testing::Test {
  protected:
    void SetUp() override { capture.clear(); }

    // Only builds the path; nothing here creates the directory, so each test either creates it or
    // leaves it for discoverMods to create.
    std::string mods() const { return (tmp.path() / "mods").string(); }

    // Names come back in registry order, which is the order discoverMods appended them.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const ModInfo& mod : manager.getLoadedMods()) result.push_back(mod.name);
        return result;
    }

    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> result;
        for (const fake::Line& line : capture.lines()) {
            // rfind with position 0 can only match at the start, so this is a starts-with test; an
            // empty prefix would match every line.
            if (line.text.rfind(prefix, 0) == 0) result.push_back(line.text);
        }
        return result;
    }

    fake::TempDir tmp;
    fake::ConsoleCapture capture;
    ModManager manager;
};

// With no files, the transcript stops after the two count lines, both "0", and has no listing
// section.
TEST_F(ModDiscoveryTest, EmptyDirectoryCountsZeroAndListsNothing) {
    fs::create_directory(mods());
    manager.discoverMods(mods());
    EXPECT_THAT(capture.lines(), ElementsAre(Out(EMBERHOOK_LINE_SCANNING_HEAD + mods()),
                                             Out(EMBERHOOK_LINE_DISCOVERED("0")),
                                             Out(EMBERHOOK_LINE_LOADED_COUNT("0"))));
}

#ifndef _WIN32
// POSIX names, separators, links and line ends; tests/windows covers the
// Windows forms of these.
TEST_F(ModDiscoveryTest, OneModGivesTheFullTranscript) {
    // touch leaves an empty file; only the name matters, and it splits into name "coolmod" and
    // version "1.2.3".
    tmp.touch("mods/coolmod-1.2.3.jar");
    manager.discoverMods(mods());
    const std::string path = mods() + "/coolmod-1.2.3.jar";
    // After the counts come a blank line, the listing heading, one item per record with its full
    // path in parentheses, and a closing blank line.
    EXPECT_THAT(
        capture.lines(),
        ElementsAre(Out(EMBERHOOK_LINE_SCANNING_HEAD + mods()),
                    Out(EMBERHOOK_LINE_LOADING("coolmod-1.2.3.jar")),
                    Out(EMBERHOOK_LINE_PARSED_JAR("coolmod v1.2.3")),
                    Out(EMBERHOOK_LINE_LOADED_ONE("coolmod v1.2.3")),
                    Out(EMBERHOOK_LINE_DISCOVERED("1")), Out(EMBERHOOK_LINE_LOADED_COUNT("1")),
                    Out(""), Out(EMBERHOOK_LINE_LOADED_MODS),
                    Out(EMBERHOOK_LINE_MOD_ITEM("coolmod v1.2.3 (") + path + ")"), Out("")));
    ASSERT_EQ(manager.getLoadedMods().size(), 1u);
    EXPECT_EQ(manager.getLoadedMods()[0].path, path);
}

// Only regular files (links followed) with one of the three extensions count.
TEST_F(ModDiscoveryTest, PicksModFilesAndPassesOverTheRest) {
    // Of these, only a.jar, b.dll and c.so qualify: the extension test is case-sensitive (E.JAR),
    // ".jar" alone has no extension, and "f.so.1" ends in ".1".
    for (const char* name :
         {"a.jar", "b.dll", "c.so", "d.txt", "E.JAR", ".jar", "noext", "f.so.1"}) {
        tmp.touch(fs::path("mods") / name);
    }
    // A directory with a mod extension must still be skipped, because it is not a regular file.
    fs::create_directory(tmp.path() / "mods" / "x.jar");
    // The link target is relative to the link's own directory, so it resolves to mods/a.jar and
    // counts as a fifth candidate file.
    fs::create_symlink("a.jar", tmp.path() / "mods" / "link.jar");
    // A dangling link resolves to nothing and must be skipped without ending the scan.
    fs::create_symlink("missing.jar", tmp.path() / "mods" / "dangling.jar");
    ASSERT_EQ(mkfifo((tmp.path() / "mods" / "p.jar").c_str(), 0600), 0);  // opening it would hang

    manager.discoverMods(mods());

    // Four records: a, b, c and "link", which takes its name from the link's file name.
    EXPECT_THAT(names(), UnorderedElementsAre("a", "b", "c", "link"));
    // The count line appears exactly once and shows 4, not the number of directory entries.
    EXPECT_THAT(linesStartingWith(EMBERHOOK_LINE_DISCOVERED_HEAD),
                ElementsAre(EMBERHOOK_LINE_DISCOVERED("4")));
    // The link's record names the link, not its target.
    std::vector<std::string> paths;
    for (const ModInfo& mod : manager.getLoadedMods()) paths.push_back(mod.path);
    EXPECT_THAT(paths, UnorderedElementsAre(mods() + "/a.jar", mods() + "/b.dll", mods() + "/c.so",
                                            mods() + "/link.jar"));
    // The listing follows the registry, which follows the platform's order.
    std::vector<std::string> loading, listing;
    // Building the expected lines from the registry's own order lets the test check that logging
    // and listing agree, without fixing a directory iteration order.
    for (const std::string& name : names()) {
        const ModInfo& mod =
            *std::find_if(manager.getLoadedMods().begin(), manager.getLoadedMods().end(),
                          [&](const ModInfo& m) { return m.name == name; });
        loading.push_back(EMBERHOOK_LINE_LOADING_HEAD + fs::path(mod.path).filename().string());
        // None of these names has a dash-separated version, so every item shows "vunknown".
        listing.push_back(EMBERHOOK_LINE_MOD_ITEM_HEAD + mod.name + " vunknown (" + mod.path + ")");
    }
    EXPECT_THAT(linesStartingWith(EMBERHOOK_LINE_LOADING_HEAD), ElementsAreArray(loading));
    EXPECT_THAT(linesStartingWith(EMBERHOOK_LINE_MOD_ITEM_HEAD), ElementsAreArray(listing));
}

TEST_F(ModDiscoveryTest, NonUtf8FileNamePassesThroughAsBytes) {
    tmp.touch("mods/caf\xe9-1.0.jar");
    manager.discoverMods(mods());
    ASSERT_EQ(manager.getLoadedMods().size(), 1u);
    // The name is split at the dash as usual, and the 0xE9 byte is kept unchanged in both the name
    // and the path.
    EXPECT_EQ(manager.getLoadedMods()[0].name, "caf\xe9");
    EXPECT_EQ(manager.getLoadedMods()[0].path, mods() + "/caf\xe9-1.0.jar");
    EXPECT_THAT(linesStartingWith(EMBERHOOK_LINE_LOADING_HEAD),
                ElementsAre(EMBERHOOK_LINE_LOADING("caf\xe9-1.0.jar")));
}
#endif

TEST_F(ModDiscoveryTest, SecondScanDoublesTheRegistry) {
    tmp.touch("mods/a-1.jar");
    tmp.touch("mods/b.so");
    manager.discoverMods(mods());
    // Clearing here means the count and listing checks below see only the second scan's lines.
    capture.clear();
    manager.discoverMods(mods());
    // Nothing is deduplicated: the second scan appends two more records for the same two files,
    // giving 4.
    EXPECT_EQ(manager.getLoadedMods().size(), 4u);
    EXPECT_THAT(linesStartingWith(EMBERHOOK_LINE_DISCOVERED_HEAD),
                ElementsAre(EMBERHOOK_LINE_DISCOVERED("2")));
    // The discovered count reports this scan alone (2), while the loaded count reports the whole
    // registry (4). Using the full "4" line as a prefix matches only that total.
    EXPECT_THAT(linesStartingWith(EMBERHOOK_LINE_LOADED_COUNT("4")),
                ElementsAre(EMBERHOOK_LINE_LOADED_COUNT("4")));
    EXPECT_EQ(linesStartingWith(EMBERHOOK_LINE_MOD_ITEM_HEAD).size(), 4u);
}

#ifndef _WIN32
// POSIX names, separators, links and line ends; tests/windows covers the
// Windows forms of these.
TEST_F(ModDiscoveryTest, MissingDirectoryIsCreatedWithParentsAndReadme) {
    // Two levels of parents are missing, so creation has to make all three directories.
    const std::string nested = (tmp.path() / "a" / "b" / "mods").string();
    manager.discoverMods(nested);
    // When the directory had to be created, the transcript ends at the created line, with no count
    // lines.
    EXPECT_THAT(capture.lines(), ElementsAre(Out(EMBERHOOK_LINE_SCANNING_HEAD + nested),
                                             Out(EMBERHOOK_LINE_CREATED_HEAD + nested)));
    // The README is compared byte for byte against the expected text.
    EXPECT_EQ(fake::readBytes(fs::path(nested) / "README.txt"), fake::modsReadme());
    EXPECT_TRUE(manager.getLoadedMods().empty());

    // Next time the directory is there, holding only the README.
    capture.clear();
    // README.txt has no mod extension, so the rescan finds zero mods.
    manager.discoverMods(nested);
    EXPECT_THAT(capture.lines(), ElementsAre(Out(EMBERHOOK_LINE_SCANNING_HEAD + nested),
                                             Out(EMBERHOOK_LINE_DISCOVERED("0")),
                                             Out(EMBERHOOK_LINE_LOADED_COUNT("0"))));
}
#endif

// A scan that fails logs one error line and no counts.
TEST_F(ModDiscoveryTest, ParentThatIsARegularFileFailsTheCreation) {
    // This makes "mods" a regular file, so creating mods/sub under it must fail.
    std::ofstream(mods()).close();
    const std::string dir = mods() + "/sub";
    manager.discoverMods(dir);
    EXPECT_THAT(capture.lines(), ElementsAre(Out(EMBERHOOK_LINE_SCANNING_HEAD + dir),
                                             fake::ErrorLine(EMBERHOOK_LINE_DISCOVERY_ERROR_HEAD)));
    // The failed creation must leave the existing file in place as a file.
    EXPECT_TRUE(fs::is_regular_file(mods()));
}

}  // namespace
