// The class hook reads the first bytes of a name in place before it knows the
// name's length. These tests put names right against an unreadable page and
// follow them with stray bytes, and check that the hook neither faults nor
// lets those bytes change which classes it copies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "class_transformer.h"
#include "console_capture.h"
#include "fake_jvm.h"

namespace {

using fake::Out;
using testing::ElementsAre;
using testing::IsEmpty;

// Two pages, the second unreadable: bytes placed to end at the boundary are
// the last readable ones.
class GuardedPage {
  public:
    GuardedPage() : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void* p =
            mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<char*>(p);
        if (mprotect(base_ + size_, size_, PROT_NONE) != 0) {
            throw std::runtime_error("mprotect failed");
        }
    }
    ~GuardedPage() { munmap(base_, 2 * size_); }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    // Copies bytes so that they end gap bytes before the unreadable page.
    const char* place(const std::string& bytes, std::size_t gap) {
        std::memset(base_, 'x', size_);
        char* at = base_ + size_ - gap - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

  private:
    std::size_t size_;
    char* base_;
};

struct ReadAheadCase {
    const char* label;
    std::string bytes;  // the name, its null, and whatever follows it
    bool copied;
};

void PrintTo(const ReadAheadCase& c, std::ostream* os) {
    *os << c.label;
}

std::string withNull(const std::string& name, const std::string& after = "") {
    return name + std::string(1, '\0') + after;
}

class HookReadAheadTest : public testing::TestWithParam<ReadAheadCase> {};

TEST_P(HookReadAheadTest, CopiesExactlyTheTargetsWhereverTheNameLies) {
    const ReadAheadCase& c = GetParam();
    GuardedPage page;
    std::vector<unsigned char> data(100, 0x5A);
    // Every distance from the boundary at which the hook's read-ahead would
    // reach the unreadable page, and some at which it would not.
    for (std::size_t gap = 0; gap <= 48; ++gap) {
        const char* name = page.place(c.bytes, gap);
        fake::FakeJvm jvm;
        fake::ConsoleCapture capture;
        unsigned char sentinel = 0;
        unsigned char* newData = &sentinel;
        jint newLength = -1;
        ClassTransformer::classFileLoadHook(jvm.jvmti(0), jvm.jni(), nullptr, nullptr, name,
                                            nullptr, 100, data.data(), &newLength, &newData);
        if (c.copied) {
            ASSERT_EQ(jvm.allocated.size(), 1u) << "gap " << gap;
            EXPECT_EQ(newData, jvm.allocated[0]);
            EXPECT_EQ(newLength, 100);
            EXPECT_EQ(std::memcmp(newData, data.data(), data.size()), 0);
            EXPECT_THAT(capture.lines(),
                        ElementsAre(Out("[Emberhook] Transforming class: " + std::string(name)),
                                    Out("[Emberhook] Successfully copied class (no "
                                        "transformation applied)")))
                << "gap " << gap;
        } else {
            EXPECT_EQ(newData, &sentinel) << "gap " << gap;
            EXPECT_EQ(newLength, -1);
            EXPECT_THAT(jvm.calls, IsEmpty());
            EXPECT_THAT(capture.lines(), IsEmpty()) << "gap " << gap;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, HookReadAheadTest,
    testing::Values(
        ReadAheadCase{"ClientTarget", withNull("net/minecraft/client/Minecraft"), true},
        ReadAheadCase{"LaunchTarget", withNull("net/minecraft/client/main/Main"), true},
        ReadAheadCase{"ServerTarget", withNull("net/minecraft/server/MinecraftServer"), true},
        // Stray bytes after the null do not make a target something else.
        ReadAheadCase{"TargetThenStrayBytes",
                      withNull("net/minecraft/client/Minecraft", "$1\xff/java/"), true},
        // ...nor a name that ends early a target.
        ReadAheadCase{"CutTargetThenItsRest", withNull("net/minecraft/client/Minecraf", "t"),
                      false},
        ReadAheadCase{"CutInsideHeadThenItsRest", withNull("net/minecraft/client/Mi", "necraft"),
                      false},
        ReadAheadCase{"InnerClassOfTarget", withNull("net/minecraft/client/Minecraft$1"), false},
        ReadAheadCase{"ExcludedClass", withNull("java/lang/String"), false},
        ReadAheadCase{"ExcludedGameLibrary", withNull("net/minecrell/terminalconsole/X"), false},
        ReadAheadCase{"OrdinaryGameClass", withNull("net/minecraft/world/level/Level"), false},
        ReadAheadCase{"EmptyName", withNull(""), false},
        ReadAheadCase{"EmptyNameThenATarget", withNull("", "net/minecraft/client/Minecraft"),
                      false}),
    [](const testing::TestParamInfo<ReadAheadCase>& info) { return info.param.label; });

}  // namespace
