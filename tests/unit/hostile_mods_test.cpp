// Mods directories that a user, a launcher or a broken disk could leave
// behind: very many files, names at the file system's length limit, symbolic
// link loops and dangling links where the directory should be.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console_capture.h"
#include "console_lines.h"
#include "mod_manager.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fake::Err;
using fake::Out;

// The entries of dir in the order the platform lists them, as the scan sees them.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Every path under root, to show that a failed scan created nothing.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> paths;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        paths.insert(entry.path().string());
    }
    return paths;
}

struct Mod {
    std::string name;
    std::string version;
    bool jar;
};

// The three lines loading one file writes.
void appendLoadLines(std::vector<fake::Line>& lines, const std::string& fileName, const Mod& mod) {
    lines.push_back(Out(EMBERHOOK_LINE_LOADING_HEAD + fileName));
    lines.push_back(Out(mod.jar ? EMBERHOOK_LINE_PARSED_JAR_HEAD + mod.name + " v" + mod.version
                                : EMBERHOOK_LINE_PARSED_NATIVE_HEAD + mod.name));
    lines.push_back(Out(EMBERHOOK_LINE_LOADED_ONE_HEAD + mod.name + " v" + mod.version));
}

// Compares whole transcripts, reporting the first line that differs rather
// than printing thousands of lines.
void expectTranscript(const std::vector<fake::Line>& actual,
                      const std::vector<fake::Line>& expected) {
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        if (!(actual[i] == expected[i])) {
            ADD_FAILURE() << "line " << i << ": " << testing::PrintToString(actual[i])
                          << ", expected " << testing::PrintToString(expected[i]);
            return;
        }
    }
    EXPECT_EQ(actual.size(), expected.size());
}

// The message a failing file system call raises, taken from the call itself.
template <typename Call>
std::string errorOf(Call call) {
    try {
        call();
    } catch (const fs::filesystem_error& e) {
        return e.what();
    }
    ADD_FAILURE() << "the call did not fail";
    return {};
}

class HostileModsTest : public testing::Test {
  protected:
    void SetUp() override { capture.clear(); }

    fs::path mods() const { return tmp.path() / "mods"; }

    // The lines of a scan that found files (given in listing order with
    // their records) and then ran to the end.
    std::vector<fake::Line> fullScan(const std::vector<std::pair<std::string, Mod>>& found) const {
        std::vector<fake::Line> lines = {Out(EMBERHOOK_LINE_SCANNING_HEAD + mods().string())};
        for (const auto& [fileName, mod] : found) appendLoadLines(lines, fileName, mod);
        lines.push_back(Out(EMBERHOOK_LINE_DISCOVERED_HEAD + std::to_string(found.size()) +
                            EMBERHOOK_LINE_DISCOVERED_TAIL));
        lines.push_back(Out(EMBERHOOK_LINE_LOADED_COUNT_HEAD + std::to_string(found.size()) +
                            EMBERHOOK_LINE_LOADED_COUNT_TAIL));
        if (!found.empty()) {
            lines.push_back(Out(""));
            lines.push_back(Out(EMBERHOOK_LINE_LOADED_MODS));
            for (const auto& [fileName, mod] : found) {
                lines.push_back(Out(EMBERHOOK_LINE_MOD_ITEM_HEAD + mod.name + " v" + mod.version +
                                    " (" + (mods() / fileName).string() + ")"));
            }
            lines.push_back(Out(""));
        }
        return lines;
    }

    fake::TempDir tmp;
    fake::ConsoleCapture capture;
    ModManager manager;
};

TEST_F(HostileModsTest, TenThousandFilesAreEachLoadedOnce) {
    fs::create_directory(mods());
    constexpr int kFiles = 10000;
    for (int i = 0; i < kFiles; ++i) {
        const std::string n = std::to_string(i);
        const char* const forms[] = {"mod-1.", "lib", "n", "skip"};
        const char* const ends[] = {".jar", ".so", ".dll", ".txt"};
        std::ofstream(mods() / (forms[i % 4] + n + ends[i % 4])).close();
    }

    std::vector<std::pair<std::string, Mod>> found;
    for (const std::string& fileName : listing(mods())) {
        const std::string stem = fileName.substr(0, fileName.rfind('.'));
        if (fileName.rfind("mod-1.", 0) == 0) {
            found.push_back({fileName, {"mod", stem.substr(4), true}});
        } else if (fileName.rfind("skip", 0) != 0) {
            found.push_back({fileName, {stem, "unknown", false}});
        }
    }
    ASSERT_EQ(found.size(), 7500u);

    manager.discoverMods(mods().string());

    expectTranscript(capture.lines(), fullScan(found));
    ASSERT_EQ(manager.getLoadedMods().size(), found.size());
    std::set<std::string> paths;
    for (const ModInfo& mod : manager.getLoadedMods()) paths.insert(mod.path);
    EXPECT_EQ(paths.size(), found.size());
}

#ifndef _WIN32
// Byte names and symbolic links are POSIX matters: Windows names are UTF-16
// (tests/windows), and MinGW's library cannot make links.
TEST_F(HostileModsTest, NamesAtTheLengthLimitKeepEveryByte) {
    fs::create_directory(mods());
    const std::string jar = std::string(247, 'n') + "-9.9.jar";      // name, dash, version
    const std::string dashes = std::string(251, '-') + ".jar";       // splits at the last dash
    const std::string bytes = std::string(248, '\xff') + ".dot.so";  // not UTF-8, two dots
    const std::string other = std::string(247, 'x') + ".jar.txt";    // not a mod file
    const std::map<std::string, Mod> mods_ = {
        {jar, {std::string(247, 'n'), "9.9", true}},
        {dashes, {std::string(250, '-'), "", true}},
        {bytes, {std::string(248, '\xff') + ".dot", "unknown", false}},
    };
    for (const std::string& name : {jar, dashes, bytes, other}) {
        ASSERT_EQ(name.size(), 255u);
        std::ofstream(mods() / name).close();
        ASSERT_TRUE(fs::is_regular_file(mods() / name));
    }
    // One byte more is past what the file system takes.
    EXPECT_FALSE(std::ofstream(mods() / (jar + "x")).is_open());

    std::vector<std::pair<std::string, Mod>> found;
    for (const std::string& fileName : listing(mods())) {
        if (fileName != other) found.push_back({fileName, mods_.at(fileName)});
    }

    manager.discoverMods(mods().string());

    expectTranscript(capture.lines(), fullScan(found));
    ASSERT_EQ(manager.getLoadedMods().size(), 3u);
    for (const ModInfo& mod : manager.getLoadedMods()) {
        const std::string fileName = fs::path(mod.path).filename().string();
        EXPECT_EQ(mod.name, mods_.at(fileName).name);
        EXPECT_EQ(mod.version, mods_.at(fileName).version);
        EXPECT_EQ(mod.type, mods_.at(fileName).jar ? ModType::Jar : ModType::Native);
    }
}

// An entry whose status cannot be read ends the scan; the files loaded before
// it stay in the registry and no counts are written.
TEST_F(HostileModsTest, SymlinkLoopEndsTheScanWithItsError) {
    fs::create_directory(mods());
    fs::create_symlink("loop.jar", mods() / "loop.jar");
    fs::create_symlink("b.jar", mods() / "a.jar");
    fs::create_symlink("a.jar", mods() / "b.jar");
    for (const char* name : {"good-1.0.jar", "fine.so", "other.dll"}) {
        std::ofstream(mods() / name).close();
    }
    const std::map<std::string, Mod> good = {{"good-1.0.jar", {"good", "1.0", true}},
                                             {"fine.so", {"fine", "unknown", false}},
                                             {"other.dll", {"other", "unknown", false}}};

    std::vector<fake::Line> expected = {Out(EMBERHOOK_LINE_SCANNING_HEAD + mods().string())};
    std::vector<std::string> loaded;
    for (const std::string& fileName : listing(mods())) {
        auto it = good.find(fileName);
        if (it == good.end()) {  // the first of the looping links
            const fs::path link = mods() / fileName;
            expected.push_back(Err(EMBERHOOK_LINE_DISCOVERY_ERROR_HEAD +
                                   errorOf([&] { (void)fs::status(link); })));
            break;
        }
        appendLoadLines(expected, fileName, it->second);
        loaded.push_back((mods() / fileName).string());
    }
    const std::set<std::string> before = tree(tmp.path());

    manager.discoverMods(mods().string());

    expectTranscript(capture.lines(), expected);
    std::vector<std::string> paths;
    for (const ModInfo& mod : manager.getLoadedMods()) paths.push_back(mod.path);
    EXPECT_EQ(paths, loaded);
    EXPECT_EQ(tree(tmp.path()), before);
}
#endif

struct BrokenDirCase {
    const char* label;
    // Lays out the hostile directory under root and returns modsDir.
    fs::path (*arrange)(const fs::path& root);
    // The call whose failure the scan reports.
    void (*failing)(const fs::path& modsDir);
};

void PrintTo(const BrokenDirCase& c, std::ostream* os) {
    *os << c.label;
}

class BrokenModsDirTest : public testing::TestWithParam<BrokenDirCase> {};

// The directory itself is unusable: one error line after the opening line,
// nothing created, nothing recorded.
TEST_P(BrokenModsDirTest, OneErrorLineAndNothingElse) {
    const BrokenDirCase& c = GetParam();
    fake::TempDir tmp;
    const fs::path modsDir = c.arrange(tmp.path());
    const std::string message = errorOf([&] { c.failing(modsDir); });
    const std::set<std::string> before = tree(tmp.path());
    fake::ConsoleCapture capture;
    ModManager manager;
    capture.clear();

    manager.discoverMods(modsDir.string());

    expectTranscript(capture.lines(), {Out(EMBERHOOK_LINE_SCANNING_HEAD + modsDir.string()),
                                       Err(EMBERHOOK_LINE_DISCOVERY_ERROR_HEAD + message)});
    EXPECT_TRUE(manager.getLoadedMods().empty());
    EXPECT_EQ(tree(tmp.path()), before);
}

void createDirectories(const fs::path& dir) {
    fs::create_directories(dir);
}

const BrokenDirCase kParentIsARegularFile{"ParentIsARegularFile",
                                          [](const fs::path& root) {
                                              std::ofstream(root / "file").close();
                                              return root / "file" / "mods";
                                          },
                                          createDirectories};

void list(const fs::path& dir) {
    (void)fs::directory_iterator(dir);
}

// It exists, so it is listed, and a file cannot be.
const BrokenDirCase kModsIsARegularFile{"ModsIsARegularFile",
                                        [](const fs::path& root) {
                                            std::ofstream(root / "mods").close();
                                            return root / "mods";
                                        },
                                        list};

#ifdef _WIN32
// No symbolic links to lay out on Windows.
INSTANTIATE_TEST_SUITE_P(Dirs, BrokenModsDirTest,
                         testing::Values(kParentIsARegularFile, kModsIsARegularFile),
                         [](const testing::TestParamInfo<BrokenDirCase>& info) {
                             return info.param.label;
                         });
#else
void status(const fs::path& dir) {
    (void)fs::status(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Dirs, BrokenModsDirTest,
    testing::Values(
        // Not found when followed, so it is created; but the link is in the way.
        BrokenDirCase{"DanglingSymlink",
                      [](const fs::path& root) {
                          fs::create_symlink(root / "elsewhere", root / "mods");
                          return root / "mods";
                      },
                      createDirectories},
        BrokenDirCase{"SymlinkLoop",
                      [](const fs::path& root) {
                          fs::create_symlink("mods", root / "mods");
                          return root / "mods";
                      },
                      status},
        BrokenDirCase{"LoopOnTheWay",
                      [](const fs::path& root) {
                          fs::create_symlink("loop", root / "loop");
                          return root / "loop" / "mods";
                      },
                      status},
        kParentIsARegularFile, kModsIsARegularFile,
        BrokenDirCase{"DanglingSymlinkOnTheWay",
                      [](const fs::path& root) {
                          std::ofstream(root / "file").close();
                          fs::create_symlink(root / "file" / "x", root / "games");
                          return root / "games" / "mods";
                      },
                      createDirectories}),
    [](const testing::TestParamInfo<BrokenDirCase>& info) { return info.param.label; });
#endif

}  // namespace
