// Loads libEmberhook.so as a JVM would and runs every entry point through the
// fake JVM. First without a set-up that succeeds (GetEnv refused): dlclose
// unloads it, destructors and all. Then the Java-side natives (with a mods
// directory to scan), the JVMTI set-up, the VM callbacks and the class hook on
// targets, other classes, names in heap blocks of exactly their size and a
// failing Allocate; then dlclose, which must leave it mapped with its hook
// working, as the JVM may still call it. Standard output and error are caught
// in files and compared with the expected transcript; the exit code says
// whether everything matched. Meant to run under valgrind's memcheck.
//
//   emberhook_driver path/to/libEmberhook.so
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console_lines.h"
#include "export_names.h"
#include "fake_jvm.h"
#include "sized_names.h"

namespace {

namespace fs = std::filesystem;

using AgentOnLoadFn = jint(JNICALL*)(JavaVM*, char*, void*);
using NativeFn = void(JNICALL*)(JNIEnv*, jclass);
using InitFn = void(JNICALL*)(JNIEnv*, jclass, jobject);

int g_failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::cerr << "driver: FAILED: " << what << "\n";
        ++g_failures;
    }
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends one standard stream to a file while it lives.
class Redirect {
  public:
    Redirect(std::FILE* stream, const fs::path& file) : stream_(stream), fd_(fileno(stream)) {
        std::fflush(stream_);
        saved_ = dup(fd_);
        int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(target, fd_);
        close(target);
    }
    ~Redirect() {
        std::fflush(stream_);
        dup2(saved_, fd_);
        close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

  private:
    std::FILE* stream_;
    int fd_;
    int saved_;
};

template <typename Fn>
Fn symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    check(address != nullptr, std::string("symbol ") + name);
    Fn fn;
    std::memcpy(&fn, &address, sizeof(fn));
    return fn;
}

std::vector<unsigned char> classBytes(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 13 + 5);
    return bytes;
}

struct HookResult {
    bool touched;
    bool equal;
};

HookResult callHook(fake::FakeJvm& jvm, jvmtiEnv* env, const char* name, jint length,
                    const unsigned char* data) {
    unsigned char sentinel = 0;
    unsigned char* newData = &sentinel;
    jint newLength = -1;
    jvm.callbacks.ClassFileLoadHook(env, jvm.jni(), nullptr, nullptr, name, nullptr, length, data,
                                    &newLength, &newData);
    if (newData == &sentinel) return {newLength != -1, false};
    return {true, newLength == length && newData != data &&
                      std::memcmp(newData, data, static_cast<std::size_t>(length)) == 0};
}

const char* const kExpectedOutStart =
    // Loaded, no set-up, unloaded: the destructor's line comes at dlclose.
    EMBERHOOK_LINE_MODMANAGER_INITIALIZED "\n"
    EMBERHOOK_LINE_AGENT_STARTED "\n"
    EMBERHOOK_LINE_AGENT_ONLOAD_CALLED "\n"
    EMBERHOOK_LINE_MODMANAGER_DESTROYED "\n"
    // Loaded again, from a clean state.
    EMBERHOOK_LINE_MODMANAGER_INITIALIZED "\n"
    EMBERHOOK_LINE_AGENT_STARTED "\n"
    EMBERHOOK_LINE_AGENT_STARTED "\n"
    EMBERHOOK_LINE_AGENT_INIT "\n"
    EMBERHOOK_LINE_SCANNING("mods") "\n"
    EMBERHOOK_LINE_LOADING("coolmod-1.2.3.jar") "\n"
    EMBERHOOK_LINE_PARSED_JAR("coolmod v1.2.3") "\n"
    EMBERHOOK_LINE_LOADED_ONE("coolmod v1.2.3") "\n"
    EMBERHOOK_LINE_DISCOVERED("1") "\n"
    EMBERHOOK_LINE_LOADED_COUNT("1") "\n"
    "\n"
    EMBERHOOK_LINE_LOADED_MODS "\n"
    EMBERHOOK_LINE_MOD_ITEM("coolmod v1.2.3 (mods/coolmod-1.2.3.jar)") "\n"
    "\n"
    EMBERHOOK_LINE_AGENT_ONLOAD_CALLED "\n"
    EMBERHOOK_LINE_AGENT_LOADED "\n"
    EMBERHOOK_LINE_VM_INITIALIZED "\n"
    EMBERHOOK_LINE_AGENT_READY "\n"
    EMBERHOOK_LINE_TRANSFORMING("net/minecraft/client/main/Main") "\n"
    EMBERHOOK_LINE_COPIED "\n"
    EMBERHOOK_LINE_TRANSFORMING("net/minecraft/server/MinecraftServer") "\n"
    EMBERHOOK_LINE_TRANSFORMING("net/minecraft/client/Minecraft") "\n";
// Then the names in blocks of their own size: two lines for each target.
const char* const kExpectedOutEnd =
    EMBERHOOK_LINE_TRANSFORMING("net/minecraft/client/Minecraft") "\n"
    EMBERHOOK_LINE_AGENT_INIT "\n"
    EMBERHOOK_LINE_SCANNING("mods") "\n"
    EMBERHOOK_LINE_LOADING("coolmod-1.2.3.jar") "\n"
    EMBERHOOK_LINE_PARSED_JAR("coolmod v1.2.3") "\n"
    EMBERHOOK_LINE_LOADED_ONE("coolmod v1.2.3") "\n"
    EMBERHOOK_LINE_DISCOVERED("1") "\n"
    EMBERHOOK_LINE_LOADED_COUNT("2") "\n"
    "\n"
    EMBERHOOK_LINE_LOADED_MODS "\n"
    EMBERHOOK_LINE_MOD_ITEM("coolmod v1.2.3 (mods/coolmod-1.2.3.jar)") "\n"
    EMBERHOOK_LINE_MOD_ITEM("coolmod v1.2.3 (mods/coolmod-1.2.3.jar)") "\n"
    "\n"
    EMBERHOOK_LINE_AGENT_ONLOAD_CALLED "\n"
    EMBERHOOK_LINE_VM_SHUTTING_DOWN "\n"
    EMBERHOOK_LINE_CLEANUP "\n"
    // After dlclose: still there, hook and all; destroyed only at exit.
    EMBERHOOK_LINE_TRANSFORMING("net/minecraft/client/main/Main") "\n"
    EMBERHOOK_LINE_COPIED "\n";

const char* const kExpectedErr = EMBERHOOK_LINE_NO_JVMTI "\n" EMBERHOOK_LINE_NO_CAPABILITIES "\n";

// Loads the library, runs a set-up the JVM refuses, and closes it again;
// whether it is unloaded then.
bool unloadsWithoutSetUp(const fs::path& library) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    check(handle != nullptr, std::string("dlopen: ") + (handle ? "" : dlerror()));
    if (handle == nullptr) return false;
    auto agentOnLoad = symbol<AgentOnLoadFn>(handle, EMBERHOOK_EXPORT_AGENT_ONLOAD_NAME);
    auto start = symbol<NativeFn>(handle, EMBERHOOK_EXPORT_NATIVE_START_NAME);
    if (agentOnLoad == nullptr || start == nullptr) return false;
    fake::FakeJvm refusing;
    refusing.getEnvResult = JNI_EVERSION;
    start(refusing.jni(), nullptr);
    check(agentOnLoad(refusing.vm(), nullptr, nullptr) == -1, "a refused set-up returns -1");
    dlclose(handle);
    return dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: emberhook_driver path/to/libEmberhook.so\n";
        return 2;
    }
    const fs::path library = fs::absolute(argv[1]);
    char tmpl[] = "/tmp/emberhook-driver-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 2;
    const fs::path work = tmpl;
    fs::create_directory(work / "mods");
    std::ofstream(work / "mods" / "coolmod-1.2.3.jar").close();
    std::ofstream(work / "mods" / "notes.txt").close();
    const fs::path saved = fs::current_path();
    fs::current_path(work);

    std::string expectedOut = kExpectedOutStart;
    bool unloaded = false;
    bool stillMapped = false;
    {
        Redirect out(stdout, work / "stdout.txt");
        Redirect err(stderr, work / "stderr.txt");
        unloaded = unloadsWithoutSetUp(library);

        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        check(handle != nullptr, std::string("dlopen: ") + (handle ? "" : dlerror()));
        if (handle == nullptr) return 1;
        auto agentOnLoad = symbol<AgentOnLoadFn>(handle, EMBERHOOK_EXPORT_AGENT_ONLOAD_NAME);
        auto start = symbol<NativeFn>(handle, EMBERHOOK_EXPORT_NATIVE_START_NAME);
        auto startAlias = symbol<NativeFn>(handle, EMBERHOOK_EXPORT_NATIVE_START_ALIAS_NAME);
        auto init = symbol<InitFn>(handle, EMBERHOOK_EXPORT_NATIVE_INIT_NAME);
        auto initAlias = symbol<InitFn>(handle, EMBERHOOK_EXPORT_NATIVE_INIT_ALIAS_NAME);
        auto cleanup = symbol<NativeFn>(handle, EMBERHOOK_EXPORT_NATIVE_CLEANUP_NAME);
        check(agentOnLoad != nullptr, EMBERHOOK_EXPORT_AGENT_ONLOAD_NAME);
        if (g_failures > 0) return 1;

        // Outlives dlclose, as a JVM would.
        fake::FakeJvm jvm;
        const std::vector<unsigned char> data = classBytes(1000);
        {
            start(jvm.jni(), nullptr);
            startAlias(jvm.jni(), nullptr);
            init(jvm.jni(), nullptr, nullptr);  // scans mods, then sets up JVMTI on env1
            check(jvm.callbacks.ClassFileLoadHook != nullptr && jvm.callbacks.VMInit != nullptr &&
                      jvm.callbacks.VMDeath != nullptr,
                  "callbacks installed");
            if (g_failures > 0) return 1;

            jvm.callbacks.VMInit(jvm.jvmti(1), jvm.jni(), nullptr);

            HookResult copied =
                callHook(jvm, jvm.jvmti(1), "net/minecraft/client/main/Main", 1000, data.data());
            check(copied.touched && copied.equal, "Main is copied");
            check(!callHook(jvm, jvm.jvmti(1), "java/lang/String", 1000, data.data()).touched,
                  "String is left alone");
            check(!callHook(jvm, jvm.jvmti(1), nullptr, 1000, data.data()).touched,
                  "a class without a name is left alone");
            check(!callHook(jvm, jvm.jvmti(1), "net/minecraft/server/MinecraftServer", -3,
                            data.data())
                       .touched,
                  "a negative length is refused");
            check(!callHook(jvm, jvm.jvmti(1), "net/minecraft/client/Minecraft", 0, data.data())
                       .touched,
                  "an empty class is not copied");
            // Names in heap blocks of exactly their size: memcheck reports any
            // read past a name's null.
            std::size_t targets = 0;
            for (const reference::SizedName& n : reference::sizedNames()) {
                std::unique_ptr<char[]> name = reference::exactBlock(n.name);
                HookResult result = callHook(jvm, jvm.jvmti(1), name.get(), 1000, data.data());
                check(result.touched == n.target && result.equal == n.target,
                      "exact-size name \"" + n.name + "\"");
                if (n.target) {
                    expectedOut += EMBERHOOK_LINE_WITH(EMBERHOOK_LINE_TRANSFORMING, n.name) +
                                   "\n" EMBERHOOK_LINE_COPIED "\n";
                    ++targets;
                }
            }
            check(targets == 3, "the exact-size names hold the three targets");
            expectedOut += kExpectedOutEnd;
            jvm.allocateResult = JVMTI_ERROR_OUT_OF_MEMORY;
            check(!callHook(jvm, jvm.jvmti(1), "net/minecraft/client/Minecraft", 1000, data.data())
                       .touched,
                  "a failed Allocate leaves the class alone");
            check(jvm.allocated.size() == 1 + targets, "one buffer per copy handed out");

            // A second init in the live phase, where the capabilities are refused.
            jvm.addCapabilitiesResult = JVMTI_ERROR_NOT_AVAILABLE;
            initAlias(jvm.jni(), nullptr, nullptr);
            jvm.callbacks.VMDeath(jvm.jvmti(1), jvm.jni());
            cleanup(jvm.jni(), nullptr);
        }

        // The JVM still holds the callbacks: dlclose must not unmap them.
        dlclose(handle);
        stillMapped = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
        if (stillMapped) {
            jvm.allocateResult = JVMTI_ERROR_NONE;
            HookResult copied =
                callHook(jvm, jvm.jvmti(1), "net/minecraft/client/main/Main", 1000, data.data());
            check(copied.touched && copied.equal, "Main is copied after dlclose");
        }
    }

    check(unloaded, "without set-up, the library is unloaded by dlclose");
    check(stillMapped, "after set-up, the library stays loaded through dlclose");
    const std::string actualOut = readFile(work / "stdout.txt");
    const std::string actualErr = readFile(work / "stderr.txt");
    check(actualOut == expectedOut, "standard output:\n" + actualOut);
    check(actualErr == kExpectedErr, "standard error:\n" + actualErr);
    check(readFile(work / "mods" / "coolmod-1.2.3.jar").empty(), "the mod file is untouched");

    fs::current_path(saved);
    fs::remove_all(work);
    std::cout << "driver: " << (g_failures == 0 ? "ok" : "FAILED") << "\n";
    return g_failures == 0 ? 0 : 1;
}
