/*
 * Checks ClassTransformer's two name tests against a table of internal class names and against the
 * reference target list. isExcluded is expected to match a leading package prefix that ends in a
 * slash. shouldTransform is expected to accept only exactly three whole names, and no tabled name
 * is both excluded and a target. A second test splices null bytes into each target to show that
 * shouldTransform compares the whole string, length included.
 */
#include <gtest/gtest.h>

#include <string>

#include "class_name_lists.h"
#include "class_transformer.h"

namespace {

// One tabled name with the result expected from each check; excluded and target are checked
// independently of each other.
struct NameCase {
    const char* name;
    bool excluded;
    bool target;
};

// Lets gtest show a failing case by its name alone, printing a placeholder for a null name.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << (c.name ? c.name : "(null)") << '"';
}

class ClassFilterTest : public testing::TestWithParam<NameCase> {};

TEST_P(ClassFilterTest, ExcludedAndTargetAsTabled) {
    const NameCase& c = GetParam();
    EXPECT_EQ(ClassTransformer::isExcluded(c.name), c.excluded) << c.name;
    EXPECT_EQ(ClassTransformer::shouldTransform(c.name), c.target) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ClassFilterTest,
    testing::Values(
        NameCase{"net/minecraft/client/Minecraft", false, true},
        NameCase{"net/minecraft/client/main/Main", false, true},
        NameCase{"net/minecraft/server/MinecraftServer", false, true},
        NameCase{"net/minecraft/client/Minecraft$1", false, false},
        NameCase{"net/minecraft/client/MinecraftX", false, false},
        NameCase{"net/minecraft/client/Minecraf", false, false},
        NameCase{"Net/minecraft/client/Minecraft", false, false},
        NameCase{"net/minecraft/world/World", false, false},
        NameCase{"net/minecrell/terminalconsole/X", true, false},
        NameCase{"javafx/scene/Node", false, false},  // "java/" needs the slash after java
        NameCase{"java/lang/String", true, false}, NameCase{"javax/swing/JFrame", true, false},
        NameCase{"jdk/internal/misc/Unsafe", true, false},
        NameCase{"io/netty/Channel", true, false}, NameCase{"okio/Buffer", true, false},
        NameCase{"okhttp3/OkHttpClient", true, false}, NameCase{"oshi/SystemInfo", true, false},
        NameCase{"sun/misc/Unsafe", true, false}, NameCase{"com/sun/proxy/X", true, false},
        NameCase{"com/mojang/authlib/GameProfile", true, false},
        NameCase{"com/example/sun/X", false, false},  // only a leading prefix counts
        NameCase{"org/json", false, false},           // no closing slash
        NameCase{"org/json/JSONObject", true, false},
        NameCase{"org/checkerframework/", true, false},  // the prefix itself
        NameCase{"org/bukkit/Server", false, false}, NameCase{"kotlin/Unit", true, false},
        NameCase{"scala/Option", true, false}, NameCase{"io", false, false},
        NameCase{"", false, false}));

// shouldTransform takes a whole string, which may hold null bytes that a
// C string would end at: a target must match with its length, too.
TEST(ShouldTransform, MatchesWholeStringsOnly) {
    using namespace std::string_literals;
    // Each target is taken as a std::string, so appending or splicing a null byte makes a longer
    // string instead of ending the text early.
    for (const std::string target : reference::kTargetClasses) {
        EXPECT_TRUE(ClassTransformer::shouldTransform(target)) << target;
        EXPECT_FALSE(ClassTransformer::shouldTransform(target + '\0')) << target;
        EXPECT_FALSE(ClassTransformer::shouldTransform(target + "\0$1"s)) << target;
        // substr(0, 14) plus a null plus substr(15) replaces the character at index 14 with a
        // null, so the length equals the target's and only that one byte differs.
        EXPECT_FALSE(
            ClassTransformer::shouldTransform(target.substr(0, 14) + '\0' + target.substr(15)))
            << target;
    }
}

}  // namespace
