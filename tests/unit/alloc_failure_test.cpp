// Memory exhaustion at every allocation along each way into the library.
//
// This executable replaces the global operator new: once armed, the N-th
// allocation on the arming thread fails (throws std::bad_alloc, or returns null
// for the nothrow forms). Each path is run for N = 1, 2, ... until a run makes
// fewer than N allocations, and every run must end normally with the lines
// that are written for that failure: nothing may escape an exported function
// or a JVMTI callback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>
#ifdef _WIN32
#include <malloc.h>
#endif

#include "../../src/agent/entry_points.h"
#include "../../src/console/console.h"
#include "class_transformer.h"
#include "console_lines.h"
#include "jvmti_handler.h"
#include "mod_manager.h"
#include "mods_readme.h"
#include "temp_dir.h"

// ---- The failing allocator --------------------------------------------------

namespace {

thread_local bool t_armed = false;
thread_local int t_paused = 0;
thread_local long t_seen = 0;
thread_local long t_failAt = 0;

// Counts the allocation and says whether it is the one that fails.
bool failsNow() noexcept {
    if (!t_armed || t_paused > 0) return false;
    return ++t_seen == t_failAt;
}

// Over-aligned blocks come from the C library's own pair on each platform
// (Windows has no aligned_alloc, and its aligned blocks need _aligned_free).
void* alignedAlloc(std::size_t size, std::size_t align) noexcept {
#ifdef _WIN32
    return _aligned_malloc(size, align);
#else
    return std::aligned_alloc(align, (size + align - 1) / align * align);
#endif
}

void alignedFree(void* p) noexcept {
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

void* allocate(std::size_t size, std::size_t align, bool nothrow) {
    if (failsNow()) {
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    if (size == 0) size = 1;
    void* p = align <= alignof(std::max_align_t) ? std::malloc(size) : alignedAlloc(size, align);
    if (p == nullptr && !nothrow) throw std::bad_alloc();
    return p;
}

constexpr std::size_t kDefault = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t n) {
    return allocate(n, kDefault, false);
}
void* operator new[](std::size_t n) {
    return allocate(n, kDefault, false);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n, kDefault, true);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocate(n, kDefault, true);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocate(n, static_cast<std::size_t>(a), false);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a), true);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    alignedFree(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    alignedFree(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    alignedFree(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    alignedFree(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    alignedFree(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    alignedFree(p);
}

namespace {

namespace fs = std::filesystem;
using testing::ElementsAreArray;

// Lets the test's own bookkeeping allocate while armed.
struct Pause {
    Pause() { ++t_paused; }
    ~Pause() { --t_paused; }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
};

// Runs work with the N-th allocation failing; returns how many allocations it
// asked for (counting the failed one).
long runFailingAt(long n, const std::function<void()>& work) {
    t_seen = 0;
    t_failAt = n;
    t_armed = true;
    work();
    t_armed = false;
    return t_seen;
}

// ---- What the library writes, taken without allocating while armed ----------

std::vector<std::string> g_lines;  // "out: ..." / "err: ..."

void sink(console::Stream stream, std::string_view prefix, const std::string_view* parts,
          std::size_t count) {
    Pause pause;
    std::string line = stream == console::Stream::Out ? "out: " : "err: ";
    line.append(prefix);
    for (std::size_t i = 0; i < count; ++i) line.append(parts[i]);
    g_lines.push_back(line);
}

std::string out(const std::string& text) {
    return "out: " + text;
}
std::string err(const std::string& text) {
    return "err: " + text;
}

class AllocFailureTest : public testing::Test {
  protected:
    void SetUp() override {
        g_lines.reserve(4096);
        g_lines.clear();
        console::setSink(sink);
    }
    void TearDown() override { console::setSink(nullptr); }
};

// ---- A JVM that never allocates --------------------------------------------

struct QuietJvm {
    jint getJavaVMResult = JNI_OK;
    int getEnv = 0, addCapabilities = 0, setEventCallbacks = 0, enable = 0, getJavaVM = 0;
    int allocate = 0;
    unsigned char buffer[64];
    jvmtiEventCallbacks callbacks;

    jvmtiInterface_1_ jvmtiTable{};
    _jvmtiEnv env{};
    JNIInvokeInterface_ invokeTable{};
    JavaVM_ vm{};
    JNINativeInterface_ jniTable{};
    JNIEnv_ jni{};

    QuietJvm();
};

QuietJvm* g_quiet = nullptr;

jvmtiError JNICALL enableEvent(jvmtiEnv*, jvmtiEventMode, jvmtiEvent, jthread, ...) {
    ++g_quiet->enable;
    return JVMTI_ERROR_NONE;
}

QuietJvm::QuietJvm() {
    g_quiet = this;
    jvmtiTable.AddCapabilities = [](jvmtiEnv*, const jvmtiCapabilities*) {
        ++g_quiet->addCapabilities;
        return JVMTI_ERROR_NONE;
    };
    jvmtiTable.SetEventCallbacks = [](jvmtiEnv*, const jvmtiEventCallbacks* cb, jint size) {
        ++g_quiet->setEventCallbacks;
        std::memcpy(&g_quiet->callbacks, cb, static_cast<std::size_t>(size));
        return JVMTI_ERROR_NONE;
    };
    jvmtiTable.SetEventNotificationMode = enableEvent;
    jvmtiTable.Allocate = [](jvmtiEnv*, jlong size, unsigned char** mem) {
        ++g_quiet->allocate;
        if (size <= 0 || size > static_cast<jlong>(sizeof(g_quiet->buffer))) {
            return JVMTI_ERROR_ILLEGAL_ARGUMENT;
        }
        *mem = g_quiet->buffer;
        return JVMTI_ERROR_NONE;
    };
    env.functions = &jvmtiTable;
    invokeTable.GetEnv = [](JavaVM*, void** penv, jint) -> jint {
        ++g_quiet->getEnv;
        *penv = &g_quiet->env;
        return JNI_OK;
    };
    vm.functions = &invokeTable;
    jniTable.GetJavaVM = [](JNIEnv*, JavaVM** vm) -> jint {
        ++g_quiet->getJavaVM;
        if (g_quiet->getJavaVMResult != JNI_OK) return g_quiet->getJavaVMResult;
        *vm = &g_quiet->vm;
        return JNI_OK;
    };
    jni.functions = &jniTable;
}

// ---- Paths that must not allocate at all -----------------------------------

struct QuietCase {
    const char* label;
    std::function<void(QuietJvm&)> run;
    std::vector<std::string> lines;
};

void PrintTo(const QuietCase& c, std::ostream* os) {
    *os << c.label;
}

class NoAllocationTest : public AllocFailureTest, public testing::WithParamInterface<QuietCase> {};

// With the very first allocation set to fail, each of these runs as usual: it
// never asks for memory, so memory exhaustion cannot reach it.
TEST_P(NoAllocationTest, RunsWithoutAllocating) {
    const QuietCase& c = GetParam();
    QuietJvm jvm;
    EXPECT_EQ(runFailingAt(1, [&] { c.run(jvm); }), 0);
    EXPECT_THAT(g_lines, ElementsAreArray(c.lines));
}

const unsigned char kClass[] = {0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 61};

void hook(QuietJvm& jvm, const char* name) {
    unsigned char* newData = nullptr;
    jint newLength = 0;
    ClassTransformer::classFileLoadHook(&jvm.env, &jvm.jni, nullptr, nullptr, name, nullptr,
                                        sizeof(kClass), kClass, &newLength, &newData);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NoAllocationTest,
    testing::Values(
        QuietCase{"AgentOnLoad",
                  [](QuietJvm& jvm) { EMBERHOOK_EXPORT_AGENT_ONLOAD(&jvm.vm, nullptr, nullptr); },
                  {out(EMBERHOOK_LINE_AGENT_ONLOAD_CALLED), out(EMBERHOOK_LINE_AGENT_LOADED)}},
        QuietCase{"HookCopiesATarget",
                  [](QuietJvm& jvm) { hook(jvm, "net/minecraft/client/Minecraft"); },
                  {out(EMBERHOOK_LINE_TRANSFORMING("net/minecraft/client/Minecraft")),
                   out(EMBERHOOK_LINE_COPIED)}},
        QuietCase{"HookPassesOverOtherClasses",
                  [](QuietJvm& jvm) {
                      for (const char* name :
                           {"java/lang/Object", "net/minecraft/world/World", "", "a"}) {
                          hook(jvm, name);
                      }
                      hook(jvm, nullptr);
                  },
                  {}},
        QuietCase{"VmInitAndVmDeath",
                  [](QuietJvm& jvm) {
                      JvmtiHandler::vmInit(&jvm.env, &jvm.jni, nullptr);
                      JvmtiHandler::vmDeath(&jvm.env, &jvm.jni);
                  },
                  {out(EMBERHOOK_LINE_VM_INITIALIZED), out(EMBERHOOK_LINE_AGENT_READY),
                   out(EMBERHOOK_LINE_VM_SHUTTING_DOWN)}},
        QuietCase{"StartAndCleanup",
                  [](QuietJvm& jvm) {
                      EMBERHOOK_EXPORT_NATIVE_START(&jvm.jni, nullptr);
                      EMBERHOOK_EXPORT_NATIVE_START_ALIAS(&jvm.jni, nullptr);
                      EMBERHOOK_EXPORT_NATIVE_CLEANUP(&jvm.jni, nullptr);
                  },
                  {out(EMBERHOOK_LINE_AGENT_STARTED), out(EMBERHOOK_LINE_AGENT_STARTED),
                   out(EMBERHOOK_LINE_CLEANUP)}},
        QuietCase{"RegistryLifetime",
                  [](QuietJvm&) { ModManager manager; },
                  {out(EMBERHOOK_LINE_MODMANAGER_INITIALIZED),
                   out(EMBERHOOK_LINE_MODMANAGER_DESTROYED)}}),
    [](const testing::TestParamInfo<QuietCase>& info) { return info.param.label; });

// ---- Mod discovery ---------------------------------------------------------

struct ModFile {
    std::string fileName;
    std::string parsedLine;
    std::string loadedLine;
    std::string item;  // without the path
};

// Mod files of both kinds, with names short and long enough to need the heap.
const std::vector<ModFile> kModFiles = {
    {"coolmod-1.2.3.jar", EMBERHOOK_LINE_PARSED_JAR("coolmod v1.2.3"),
     EMBERHOOK_LINE_LOADED_ONE("coolmod v1.2.3"), EMBERHOOK_LINE_MOD_ITEM("coolmod v1.2.3")},
    {"worldgen-tools-0.9.1+1.20.1.jar", EMBERHOOK_LINE_PARSED_JAR("worldgen-tools v0.9.1+1.20.1"),
     EMBERHOOK_LINE_LOADED_ONE("worldgen-tools v0.9.1+1.20.1"),
     EMBERHOOK_LINE_MOD_ITEM("worldgen-tools v0.9.1+1.20.1")},
    {"a.so", EMBERHOOK_LINE_PARSED_NATIVE("a"), EMBERHOOK_LINE_LOADED_ONE("a vunknown"),
     EMBERHOOK_LINE_MOD_ITEM("a vunknown")},
    {"tools-1.0.dll", EMBERHOOK_LINE_PARSED_NATIVE("tools-1.0"),
     EMBERHOOK_LINE_LOADED_ONE("tools-1.0 vunknown"),
     EMBERHOOK_LINE_MOD_ITEM("tools-1.0 vunknown")},
};

const ModFile& modFile(const std::string& fileName) {
    for (const ModFile& f : kModFiles) {
        if (f.fileName == fileName) return f;
    }
    throw std::logic_error("not a mod file: " + fileName);
}

void makeModsDir(const fs::path& dir) {
    fs::create_directories(dir / "subdir.jar");
    for (const ModFile& f : kModFiles) std::ofstream(dir / f.fileName).close();
    std::ofstream(dir / "notes.txt").close();
}

// The mod files of dir in the order the scan meets them.
std::vector<std::string> modFilesInOrder(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name != "notes.txt") names.push_back(name);
    }
    return names;
}

enum class Outcome { Complete, FileFailed, ScanFailed };

// Reads the lines of one scan of an existing directory, starting at `pos`,
// checking them against what the scan may write when at most one allocation
// fails: each file either loads (three lines) or fails in its own block
// ("Loading mod", perhaps the parsed line, then "Failed to load mod"), after
// which the scan goes on; or the scan itself fails, with its error line and
// nothing more from the scan. `registry` holds the listing items of the records
// so far and is updated.
#ifdef _WIN32
const char* const kSeparator = "\\";  // what the path append puts between directory and name
#else
const char* const kSeparator = "/";
#endif

Outcome checkScan(const std::vector<std::string>& lines, std::size_t& pos, const std::string& dir,
                  const std::vector<std::string>& order, std::vector<std::string>& registry) {
    const std::string scanError = err(EMBERHOOK_LINE_DISCOVERY_ERROR("std::bad_alloc"));
    auto next = [&]() -> std::string { return pos < lines.size() ? lines[pos++] : "(none)"; };
    auto peek = [&]() -> std::string { return pos < lines.size() ? lines[pos] : "(none)"; };
    auto expect = [&](const std::string& want) {
        std::string got = next();
        if (got != want) {
            ADD_FAILURE() << "line " << pos - 1 << ": " << got << "\n  expected: " << want;
            return false;
        }
        return true;
    };

    Outcome outcome = Outcome::Complete;
    if (!expect(out(EMBERHOOK_LINE_SCANNING_HEAD + dir))) return outcome;
    for (const std::string& fileName : order) {
        if (peek() == scanError) {
            ++pos;
            return Outcome::ScanFailed;
        }
        const ModFile& f = modFile(fileName);
        if (!expect(out(EMBERHOOK_LINE_LOADING_HEAD + fileName))) return outcome;
        const std::string failed =
            err(EMBERHOOK_LINE_LOAD_FAILED_HEAD + fileName + ": std::bad_alloc");
        if (peek() == failed) {
            ++pos;
            outcome = Outcome::FileFailed;
            continue;
        }
        if (!expect(out(f.parsedLine))) return outcome;
        if (peek() == failed) {
            ++pos;
            outcome = Outcome::FileFailed;
            continue;
        }
        if (!expect(out(f.loadedLine))) return outcome;
        registry.push_back(f.item + " (" + dir + kSeparator + fileName + ")");
    }
    if (peek() == scanError) {
        ++pos;
        return Outcome::ScanFailed;
    }
    expect(out(EMBERHOOK_LINE_DISCOVERED_HEAD + std::to_string(order.size()) +
               EMBERHOOK_LINE_DISCOVERED_TAIL));
    expect(out(EMBERHOOK_LINE_LOADED_COUNT_HEAD + std::to_string(registry.size()) +
               EMBERHOOK_LINE_LOADED_COUNT_TAIL));
    if (!registry.empty()) {
        expect(out(""));
        expect(out(EMBERHOOK_LINE_LOADED_MODS));
        for (const std::string& item : registry) expect(out(item));
        expect(out(""));
    }
    return outcome;
}

TEST_F(AllocFailureTest, ScanOfAnExistingDirectory) {
    fake::TempDir tmp;
    const fs::path dir = tmp.path() / "mods";
    makeModsDir(dir);
    const std::vector<std::string> order = modFilesInOrder(dir);
    const std::string dirText = dir.string();
    ModManager manager;

    std::map<Outcome, int> outcomes;
    std::vector<std::string> registry;
    for (long n = 1;; ++n) {
        g_lines.clear();
        const long made = runFailingAt(n, [&] { manager.discoverMods(dirText); });
        std::size_t pos = 0;
        const std::size_t before = registry.size();
        const Outcome outcome = checkScan(g_lines, pos, dirText, order, registry);
        EXPECT_EQ(pos, g_lines.size()) << "lines after the scan's end";
        // A failure always shows, and only one failure can happen.
        EXPECT_EQ(outcome == Outcome::Complete, made < n);
        // The registry is what the lines say was loaded.
        std::vector<std::string> actual;
        for (const ModInfo& mod : manager.getLoadedMods()) {
            actual.push_back(EMBERHOOK_LINE_MOD_ITEM_HEAD + mod.name + " v" + mod.version + " (" +
                             mod.path + ")");
        }
        EXPECT_EQ(actual, registry);
        if (HasFailure()) {
            ADD_FAILURE() << "with allocation " << n << " failing; lines:\n"
                          << testing::PrintToString(g_lines);
            return;
        }
        ++outcomes[outcome];
        if (made < n) {
            EXPECT_EQ(registry.size(), before + kModFiles.size());
            break;
        }
    }
    // Both handlers were reached.
    EXPECT_GT(outcomes[Outcome::FileFailed], 0);
    EXPECT_GT(outcomes[Outcome::ScanFailed], 0);
    EXPECT_EQ(outcomes[Outcome::Complete], 1);
}

bool linesAt(const std::vector<std::string>& lines, std::size_t pos,
             const std::vector<std::string>& want) {
    return lines.size() - pos >= want.size() &&
           std::equal(want.begin(), want.end(), lines.begin() + static_cast<std::ptrdiff_t>(pos));
}

// A missing directory: created with its README, or the scan's error line
// after which nothing more of the scan is written. A README that the stream
// could not finish writing is not reported, but what it holds is the start of
// the text.
void checkCreation(const std::vector<std::string>& lines, std::size_t& pos, const std::string& dir,
                   const fs::path& where, bool allocationFailed) {
    const std::string scanning = out(EMBERHOOK_LINE_SCANNING_HEAD + dir);
    const std::string created = out(EMBERHOOK_LINE_CREATED_HEAD + dir);
    const std::string scanError = err(EMBERHOOK_LINE_DISCOVERY_ERROR("std::bad_alloc"));
    const std::string readme = fake::readBytes(where / "README.txt");
    if (linesAt(lines, pos, {scanning, scanError})) {
        pos += 2;
        EXPECT_FALSE(fs::exists(where / "README.txt"));
    } else if (linesAt(lines, pos, {scanning, created, scanError})) {
        pos += 3;
        EXPECT_TRUE(fs::is_directory(where));
    } else if (linesAt(lines, pos, {scanning, created})) {
        pos += 2;
        EXPECT_EQ(fake::modsReadme().compare(0, readme.size(), readme), 0) << readme;
        if (!allocationFailed) {
            EXPECT_EQ(readme, fake::modsReadme());
        }
    } else {
        ADD_FAILURE() << "not a creation transcript from line " << pos;
    }
}

TEST_F(AllocFailureTest, ScanOfAMissingDirectory) {
    ModManager manager;
    int failedRuns = 0;
    for (long n = 1;; ++n) {
        fake::TempDir tmp;
        const fs::path dir = tmp.path() / "a" / "mods";
        const std::string dirText = dir.string();
        g_lines.clear();
        const long made = runFailingAt(n, [&] { manager.discoverMods(dirText); });
        std::size_t pos = 0;
        checkCreation(g_lines, pos, dirText, dir, made >= n);
        EXPECT_EQ(pos, g_lines.size());
        EXPECT_TRUE(manager.getLoadedMods().empty());
        if (HasFailure()) {
            ADD_FAILURE() << "with allocation " << n << " failing";
            return;
        }
        if (made < n) break;
        ++failedRuns;
    }
    EXPECT_GT(failedRuns, 0);
}

// The Java-side init: discovery in the working directory, then the set-up,
// whatever happened in discovery.
void checkInit(const std::vector<std::string>& lines, std::size_t& pos, const QuietJvm& jvm) {
    EXPECT_EQ(jvm.getJavaVM, 1);
    EXPECT_EQ(jvm.getEnv, 1);
    EXPECT_EQ(jvm.enable, 3);
    const std::vector<std::string> tail = {out(EMBERHOOK_LINE_AGENT_ONLOAD_CALLED),
                                           out(EMBERHOOK_LINE_AGENT_LOADED)};
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(pos), lines.end()),
        tail);
    pos = lines.size();
}

// Where the lines after the init entry's own first line begin.
std::size_t afterInitLine(const std::vector<std::string>& lines) {
    if (linesAt(lines, 0, {out(EMBERHOOK_LINE_AGENT_INIT)})) {
        return 1;
    }
    ADD_FAILURE() << "no init line";
    return 0;
}

struct InitEntry {
    const char* label;
    void(JNICALL* fn)(JNIEnv*, jclass, jobject);
};

void PrintTo(const InitEntry& e, std::ostream* os) {
    *os << e.label;
}

class InitTest : public AllocFailureTest, public testing::WithParamInterface<InitEntry> {};

TEST_P(InitTest, WithModsDirectory) {
    const auto init = GetParam().fn;
    fake::TempDir tmp;
    makeModsDir(tmp.path() / "mods");
    const std::vector<std::string> order = modFilesInOrder(tmp.path() / "mods");
    fake::WorkingDirectory cwd(tmp.path());

    // The process-wide registry keeps every record and the listing shows them
    // all, those of earlier runs included: one whole run first learns them.
    std::vector<std::string> registry;
    {
        QuietJvm jvm;
        g_lines.clear();
        init(&jvm.jni, nullptr, nullptr);
        for (const std::string& line : g_lines) {
            if (line.rfind("out:   - ", 0) == 0) registry.push_back(line.substr(5));
        }
        ASSERT_GE(registry.size(), kModFiles.size());
    }
    std::map<Outcome, int> outcomes;
    for (long n = 1;; ++n) {
        QuietJvm jvm;
        g_lines.clear();
        const long made = runFailingAt(n, [&] { init(&jvm.jni, nullptr, nullptr); });
        std::size_t pos = afterInitLine(g_lines);
        const Outcome outcome = checkScan(g_lines, pos, "mods", order, registry);
        checkInit(g_lines, pos, jvm);
        EXPECT_EQ(outcome == Outcome::Complete, made < n);
        if (HasFailure()) {
            ADD_FAILURE() << "with allocation " << n << " failing; lines:\n"
                          << testing::PrintToString(g_lines);
            return;
        }
        ++outcomes[outcome];
        if (made < n) break;
    }
    EXPECT_GT(outcomes[Outcome::FileFailed], 0);
    EXPECT_GT(outcomes[Outcome::ScanFailed], 0);
}

TEST_P(InitTest, WithoutModsDirectory) {
    const auto init = GetParam().fn;
    int failedRuns = 0;
    for (long n = 1;; ++n) {
        fake::TempDir tmp;
        fake::WorkingDirectory cwd(tmp.path());
        QuietJvm jvm;
        g_lines.clear();
        const long made = runFailingAt(n, [&] { init(&jvm.jni, nullptr, nullptr); });
        std::size_t pos = afterInitLine(g_lines);
        checkCreation(g_lines, pos, "mods", tmp.path() / "mods", made >= n);
        checkInit(g_lines, pos, jvm);
        if (HasFailure()) {
            ADD_FAILURE() << "with allocation " << n << " failing; lines:\n"
                          << testing::PrintToString(g_lines);
            return;
        }
        if (made < n) break;
        ++failedRuns;
    }
    EXPECT_GT(failedRuns, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Natives, InitTest,
    testing::Values(InitEntry{"ClassBound", &EMBERHOOK_EXPORT_NATIVE_INIT},
                    InitEntry{"ClassLess", &EMBERHOOK_EXPORT_NATIVE_INIT_ALIAS}),
    [](const testing::TestParamInfo<InitEntry>& info) { return info.param.label; });

}  // namespace
