// Calls the class hook of libEmberhook.so from an exit handler that runs after
// the library's static destructors: a JVM does not stop its threads when one
// of them calls System.exit, so classes may still load while exit() tears the
// library's objects down, and after. A target, an inner class of a target and
// an excluded name must be handled as at any other time. Meant to run under
// valgrind's memcheck, which reports any read of memory the destructors freed.
//
//   emberhook_after_exit_driver path/to/libEmberhook.so
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "console_lines.h"
#include "export_names.h"
#include "fake_jvm.h"
#include "sized_names.h"

namespace {

using AgentOnLoadFn = jint(JNICALL*)(JavaVM*, char*, void*);

// Plain pointers and arrays: nothing the exit handler uses has a destructor
// that could run before it. The fake JVM is never freed for the same reason.
fake::FakeJvm* g_jvm = nullptr;
char g_outFile[] = "/tmp/emberhook-after-exit-XXXXXX";

// clang-format off
const char* const kExpectedOut =
    EMBERHOOK_LINE_MODMANAGER_INITIALIZED "\n"
    EMBERHOOK_LINE_AGENT_ONLOAD_CALLED "\n"
    EMBERHOOK_LINE_AGENT_LOADED "\n"
    // exit() has run the library's destructors ...
    EMBERHOOK_LINE_MODMANAGER_DESTROYED "\n"
    // ... before the hook calls below.
    EMBERHOOK_LINE_TRANSFORMING("net/minecraft/client/Minecraft") "\n"
    EMBERHOOK_LINE_COPIED "\n";
// clang-format on

std::string readFile(const char* path) {
    std::string text;
    if (std::FILE* f = std::fopen(path, "rb")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Whether the hook handed back a copy of data, and left the out-parameters
// alone otherwise.
bool hookCopies(const char* className, const unsigned char* data, jint length, bool& ok) {
    std::unique_ptr<char[]> name = reference::exactBlock(className);
    unsigned char sentinel = 0;
    unsigned char* newData = &sentinel;
    jint newLength = -1;
    g_jvm->callbacks.ClassFileLoadHook(g_jvm->jvmti(0), g_jvm->jni(), nullptr, nullptr, name.get(),
                                       nullptr, length, data, &newLength, &newData);
    if (newData == &sentinel) {
        ok = ok && newLength == -1;
        return false;
    }
    ok = ok && newLength == length &&
         std::memcmp(newData, data, static_cast<std::size_t>(length)) == 0;
    return true;
}

// Registered before the library is loaded, so exit() runs it after every
// destructor the library registered as it loaded.
void afterLibraryDestructors() {
    unsigned char data[100];
    for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
    bool ok = true;
    const bool target = hookCopies("net/minecraft/client/Minecraft", data, sizeof data, ok);
    const bool inner = hookCopies("net/minecraft/client/Minecraft$1", data, sizeof data, ok);
    const bool excluded = hookCopies("java/lang/String", data, sizeof data, ok);
    std::fflush(stdout);
    const std::string out = readFile(g_outFile);
    std::remove(g_outFile);

    int failures = 0;
    auto check = [&failures](bool good, const std::string& what) {
        if (!good) {
            std::fprintf(stderr, "after-exit driver: FAILED: %s\n", what.c_str());
            ++failures;
        }
    };
    check(ok, "out-parameters as the copy requires");
    check(target, "the target is copied");
    check(!inner, "the inner class is left alone");
    check(!excluded, "the excluded class is left alone");
    check(out == kExpectedOut, "standard output:\n" + out);
    std::fprintf(stderr, "after-exit driver: %s\n", failures == 0 ? "ok" : "FAILED");
    if (failures != 0) _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: emberhook_after_exit_driver path/to/libEmberhook.so\n");
        return 2;
    }
    if (std::atexit(afterLibraryDestructors) != 0) return 2;

    const int fd = mkstemp(g_outFile);
    if (fd < 0) return 2;
    std::fflush(stdout);
    dup2(fd, STDOUT_FILENO);
    close(fd);

    // Left loaded: the JVM does not unload an agent when it exits.
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "after-exit driver: dlopen: %s\n", dlerror());
        _exit(1);
    }
    void* onLoad = dlsym(handle, EMBERHOOK_EXPORT_AGENT_ONLOAD_NAME);
    if (onLoad == nullptr) {
        std::fprintf(stderr, "after-exit driver: no " EMBERHOOK_EXPORT_AGENT_ONLOAD_NAME "\n");
        _exit(1);
    }
    AgentOnLoadFn agentOnLoad;
    std::memcpy(&agentOnLoad, &onLoad, sizeof agentOnLoad);

    g_jvm = new fake::FakeJvm;
    if (agentOnLoad(g_jvm->vm(), nullptr, nullptr) != 0 ||
        g_jvm->callbacks.ClassFileLoadHook == nullptr) {
        std::fprintf(stderr, "after-exit driver: set-up failed\n");
        _exit(1);
    }
    // As System.exit does: the process ends with the library still loaded,
    // running its destructors and then the handler above.
    std::exit(0);
}
