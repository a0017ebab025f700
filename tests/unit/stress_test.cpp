// The class hook on many class-loading threads at once, as the JVM calls it,
// while another thread runs the agent's set-up and VM callbacks. Built into
// the unit suite, which CI also runs under ThreadSanitizer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../src/agent/entry_points.h"
#include "class_transformer.h"
#include "console_lines.h"
#include "fake_jvm.h"
#include "jvmti_handler.h"
#include "temp_dir.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 400;

const char* const kTargets[] = {"net/minecraft/client/Minecraft", "net/minecraft/client/main/Main",
                                "net/minecraft/server/MinecraftServer"};
const char* const kOthers[] = {"java/lang/String",
                               "com/mojang/blaze3d/Window",
                               "io/netty/Channel",
                               "net/minecraft/client/Minecraft$1",
                               "net/minecraft/client/MinecraftX",
                               "net/minecraft/world/World",
                               "net/minecrell/terminalconsole/X",
                               "javafx/scene/Node",
                               ""};

// A JVMTI environment safe to share between threads: Allocate is malloc, and
// every fifth request is refused.
std::atomic<int> g_allocations{0};

jvmtiError JNICALL sharedAllocate(jvmtiEnv*, jlong size, unsigned char** mem) {
    if (g_allocations.fetch_add(1) % 5 == 4) return JVMTI_ERROR_OUT_OF_MEMORY;
    if (size <= 0) return JVMTI_ERROR_ILLEGAL_ARGUMENT;
    *mem = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
    return *mem == nullptr ? JVMTI_ERROR_OUT_OF_MEMORY : JVMTI_ERROR_NONE;
}

struct ThreadResult {
    std::map<std::string, int> transforming;  // target name -> hook calls
    int copies = 0;
    std::vector<std::string> failures;
};

void loadClasses(jvmtiEnv* env, int id, ThreadResult& result) {
    // Each thread's class bytes differ, so a copy handed to the wrong thread shows.
    std::vector<unsigned char> data(256 + id);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + id);
    const jint length = static_cast<jint>(data.size());

    for (int round = 0; round < kRounds; ++round) {
        const bool target = (round + id) % 3 == 0;
        const char* name = target ? kTargets[(round / 3 + id) % 3]
                                  : kOthers[(round + id) % (sizeof(kOthers) / sizeof(*kOthers))];
        unsigned char sentinel = 0;
        unsigned char* newData = &sentinel;
        jint newLength = -1;
        ClassTransformer::classFileLoadHook(env, nullptr, nullptr, nullptr, name, nullptr, length,
                                            data.data(), &newLength, &newData);
        if (target) ++result.transforming[name];
        if (newData == &sentinel) {
            if (newLength != -1) result.failures.push_back(std::string("length set: ") + name);
            continue;
        }
        if (!target) result.failures.push_back(std::string("copied: ") + name);
        if (newLength != length || std::memcmp(newData, data.data(), data.size()) != 0) {
            result.failures.push_back(std::string("wrong copy: ") + name);
        }
        ++result.copies;
        std::free(newData);
    }
}

// Sends standard output to a file for as long as it lives.
class StdoutToFile {
  public:
    explicit StdoutToFile(const std::string& file) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~StdoutToFile() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;

  private:
    int saved_;
};

TEST(HookStress, EightLoadingThreadsGetTheirOwnCopiesAndWholeLines) {
    jvmtiInterface_1_ table{};
    table.Allocate = sharedAllocate;
    _jvmtiEnv env{};
    env.functions = &table;

    fake::TempDir tmp;
    const std::string out = (tmp.path() / "stdout.txt").string();
    std::vector<ThreadResult> results(kThreads);
    int setUps = 0;
    {
        StdoutToFile redirect(out);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int id = 0; id < kThreads; ++id) {
            threads.emplace_back([&, id] {
                while (!go.load()) std::this_thread::yield();
                loadClasses(&env, id, results[static_cast<std::size_t>(id)]);
            });
        }
        // Meanwhile the agent is set up again and the VM starts and stops, as
        // when the Java-side init runs while classes load elsewhere.
        std::thread agent([&] {
            fake::FakeJvm jvm;
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 50; ++i) {
                setUps += EMBERHOOK_EXPORT_AGENT_ONLOAD(jvm.vm(), nullptr, nullptr) == 0;
                JvmtiHandler::vmInit(jvm.jvmti(0), nullptr, nullptr);
                JvmtiHandler::vmDeath(jvm.jvmti(0), nullptr);
            }
        });
        go.store(true);
        for (std::thread& t : threads) t.join();
        agent.join();
    }
    EXPECT_EQ(setUps, 50);

    std::map<std::string, int> transforming;
    int copies = 0;
    for (const ThreadResult& r : results) {
        for (const std::string& failure : r.failures) ADD_FAILURE() << failure;
        for (const auto& [name, n] : r.transforming) transforming[name] += n;
        copies += r.copies;
    }
    // Every fifth allocation was refused, so some targets were not copied.
    EXPECT_GT(copies, 0);
    EXPECT_LT(copies, g_allocations.load());
    EXPECT_EQ(copies, g_allocations.load() - g_allocations.load() / 5);

    // Each line came out whole: one of the known lines, and as many of each
    // as there were events.
    std::map<std::string, int> lines;
    std::istringstream text(fake::readBytes(out));
    for (std::string line; std::getline(text, line);) {
#ifdef _WIN32
        // Standard output is in text mode: every line ends in CR LF.
        if (line.empty() || line.back() != '\r') ADD_FAILURE() << "no CR before LF: " << line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
#endif
        ++lines[line];
    }
    std::map<std::string, int> expected = {
        {EMBERHOOK_LINE_AGENT_ONLOAD_CALLED, 50}, {EMBERHOOK_LINE_AGENT_LOADED, 50},
        {EMBERHOOK_LINE_VM_INITIALIZED, 50},      {EMBERHOOK_LINE_AGENT_READY, 50},
        {EMBERHOOK_LINE_VM_SHUTTING_DOWN, 50},    {EMBERHOOK_LINE_COPIED, copies}};
    int events = 0;
    for (const auto& [name, n] : transforming) {
        expected[EMBERHOOK_LINE_TRANSFORMING_HEAD + name] = n;
        events += n;
    }
    EXPECT_EQ(events, g_allocations.load());  // every target reached Allocate
    EXPECT_EQ(lines, expected);
}

}  // namespace
