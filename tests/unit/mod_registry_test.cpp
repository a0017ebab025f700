/*
 * Tests the ModManager registry: its constructor and destructor log lines, enabling and disabling
 * records by name, and per-record logging in applyTransformations. The fixture loads three records
 * (coolmod, a nameless one, coolmod again) and then clears the capture. setModEnabled changes only
 * the first record whose name matches exactly, and it logs every call that finds a match, even
 * when the flag is already set. applyTransformations logs one checking line for each enabled
 * record, but only for class names that start with "net/minecraft/client/Minecraft".
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "console_capture.h"
#include "console_lines.h"
#include "mod_manager.h"

namespace {

using fake::Out;
using testing::ElementsAre;
using testing::IsEmpty;

// The inner scope destroys the manager while the capture is still alive, so both lifecycle lines
// are recorded.
TEST(ModRegistry, LogsItsConstructionAndDestruction) {
    fake::ConsoleCapture capture;
    {
        ModManager manager;
        EXPECT_TRUE(manager.getLoadedMods().empty());
    }
    EXPECT_THAT(capture.lines(), ElementsAre(Out(EMBERHOOK_LINE_MODMANAGER_INITIALIZED),
                                             Out(EMBERHOOK_LINE_MODMANAGER_DESTROYED)));
}

// A registry holding: coolmod (first), -2.0.jar's nameless record, coolmod (second).
class ModRegistryTest : public testing::Test {
  protected:
    void SetUp() override {
        // The manager is built here, after capture exists. Its constructor line is captured and
        // then dropped by the clear below.
        manager = std::make_unique<ModManager>();
        manager->loadMod("mods/coolmod-1.0.jar");
        // The stem "-2.0" splits at its only dash, so this record's name is the empty string.
        manager->loadMod("mods/-2.0.jar");
        manager->loadMod("mods/coolmod-2.0.jar");
        capture.clear();
    }
    // The flags come back in registry order: the first coolmod, the nameless record, then the
    // second coolmod.
    std::vector<bool> flags() const {
        std::vector<bool> result;
        for (const ModInfo& mod : manager->getLoadedMods()) result.push_back(mod.enabled);
        return result;
    }
    fake::ConsoleCapture capture;
    std::unique_ptr<ModManager> manager;
};

TEST_F(ModRegistryTest, UnknownNameChangesNothingAndSaysNothing) {
    manager->setModEnabled("othermod", false);
    // Names are matched exactly, and "coolmod-1.0" is a file stem, not a record name, so this
    // matches nothing.
    manager->setModEnabled("coolmod-1.0", false);
    EXPECT_THAT(flags(), ElementsAre(true, true, true));
    EXPECT_THAT(capture.lines(), IsEmpty());
}

TEST_F(ModRegistryTest, OnlyTheFirstRecordOfANameChanges) {
    manager->setModEnabled("coolmod", false);
    EXPECT_THAT(flags(), ElementsAre(false, true, true));
    // A second disable finds the already-disabled first record, sets it again and logs again; the
    // second coolmod record is never reached.
    manager->setModEnabled("coolmod", false);  // again: set and logged again
    manager->setModEnabled("coolmod", true);
    EXPECT_THAT(flags(), ElementsAre(true, true, true));
    EXPECT_THAT(capture.lines(), ElementsAre(Out(EMBERHOOK_LINE_MOD_DISABLED("coolmod")),
                                             Out(EMBERHOOK_LINE_MOD_DISABLED("coolmod")),
                                             Out(EMBERHOOK_LINE_MOD_ENABLED("coolmod"))));
}

TEST_F(ModRegistryTest, EmptyNameMatchesTheNamelessRecord) {
    // The empty string is an exact match for the nameless record, not a wildcard.
    manager->setModEnabled("", false);
    EXPECT_THAT(flags(), ElementsAre(true, false, true));
    EXPECT_THAT(capture.lines(), ElementsAre(Out(EMBERHOOK_LINE_MOD_DISABLED(""))));
}

struct ApplyCase {
    const char* className;
    bool matches;
};

void PrintTo(const ApplyCase& c, std::ostream* os) {
    *os << '"' << c.className << '"';
}

// Inheriting the fixture gives every class-name case the same three starting records.
class ApplyTransformationsTest : public ModRegistryTest,
                                 public testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplyTransformationsTest, OneLinePerEnabledRecordForClientClasses) {
    const ApplyCase& c = GetParam();
    // Disabling the nameless record leaves the two coolmod records enabled, so a matching class
    // yields two identical lines.
    manager->setModEnabled("", false);
    capture.clear();
    // The byte contents are never checked; only the console lines are.
    const unsigned char bytes[] = {0xca, 0xfe};
    manager->applyTransformations(c.className, bytes, 2);

    if (c.matches) {
        const std::string line =
            EMBERHOOK_LINE_WITH(EMBERHOOK_LINE_MOD_CHECKING, "coolmod") + c.className;
        EXPECT_THAT(capture.lines(), ElementsAre(Out(line), Out(line)));
    } else {
        EXPECT_THAT(capture.lines(), IsEmpty());
    }
}

// The cases show a prefix match anchored at the start: "Minecraft$1" and "MinecraftX" match, while
// "Minecraf" and a name with a leading "a/" do not.
INSTANTIATE_TEST_SUITE_P(ClassNames, ApplyTransformationsTest,
                         testing::Values(ApplyCase{"net/minecraft/client/Minecraft", true},
                                         ApplyCase{"net/minecraft/client/Minecraft$1", true},
                                         ApplyCase{"net/minecraft/client/MinecraftX", true},
                                         ApplyCase{"net/minecraft/server/MinecraftServer", false},
                                         ApplyCase{"net/minecraft/client/Minecraf", false},
                                         ApplyCase{"a/net/minecraft/client/Minecraft", false},
                                         ApplyCase{"", false}));

TEST(ModRegistry, NoEnabledRecordMeansNoLines) {
    fake::ConsoleCapture capture;
    ModManager manager;
    // Any output from this call is dropped by the clear below, so it only has to return with an
    // empty registry, a null buffer and length 0.
    manager.applyTransformations("net/minecraft/client/Minecraft", nullptr, 0);  // empty registry
    manager.loadMod("mods/coolmod-1.0.jar");
    manager.loadMod("mods/libhelper.so");
    manager.setModEnabled("coolmod", false);
    manager.setModEnabled("libhelper", false);
    capture.clear();
    manager.applyTransformations("net/minecraft/client/Minecraft", nullptr, 0);
    EXPECT_THAT(capture.lines(), IsEmpty());
}

}  // namespace
