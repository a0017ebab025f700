// Loads Emberhook.dll the way a JVM does, with LoadLibraryW, looks its six
// entry points up by name with GetProcAddress, and drives them with the fake
// JVM. First the command-line road with a failing GetEnv: with no set-up,
// FreeLibrary unloads the DLL, destructors and all. Then, loaded again, the
// Java-side road (start, init, cleanup) and the events the installed
// callbacks receive; after that FreeLibrary must leave the DLL loaded with
// its hook working, as the JVM may still call it.
//
//   dll_driver PATH\Emberhook.dll
//
// The driver runs itself again as a child process, in a fresh working
// directory holding mods\<Cyrillic name>.jar, with standard output and error
// going to files. It then compares those files byte for byte with what the
// DLL must write: the real console streams, in text mode, so CR LF.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "console_lines.h"
#include "export_names.h"
#include "fake_jvm.h"

namespace {

namespace fs = std::filesystem;

using AgentOnLoadFn = jint(JNICALL*)(JavaVM*, char*, void*);
using NativeFn = void(JNICALL*)(JNIEnv*, jclass);
using InitFn = void(JNICALL*)(JNIEnv*, jclass, jobject);

// "мод" in UTF-8 and in UTF-16.
const std::string kModUtf8 = "\xd0\xbc\xd0\xbe\xd0\xb4";
const std::wstring kModWide = L"\x043c\x043e\x0434";

const char* const kMainClass = "net/minecraft/client/main/Main";

int g_failures = 0;

void fail(const std::string& what) {
    std::fprintf(stderr, "dll_driver: %s\n", what.c_str());
    ++g_failures;
}

void expectCalls(const fake::FakeJvm& jvm, const std::vector<std::string>& want, const char* step) {
    if (jvm.calls == want) return;
    std::string got;
    for (const std::string& call : jvm.calls) got += "\n  " + call;
    fail(std::string(step) + ": unexpected JVM calls:" + got);
}

bool isLoaded(const wchar_t* dllPath) {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, dllPath, &module) != 0;
}

// Loads the DLL, runs a set-up the JVM refuses, with options, and frees it.
void loadWithoutSetUp(const wchar_t* dllPath) {
    HMODULE dll = LoadLibraryW(dllPath);
    if (dll == nullptr) {
        fail("LoadLibraryW failed, error " + std::to_string(GetLastError()));
        return;
    }
    auto agentOnLoad = reinterpret_cast<AgentOnLoadFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, EMBERHOOK_EXPORT_AGENT_ONLOAD_NAME)));
    if (agentOnLoad == nullptr) {
        fail("no export named " EMBERHOOK_EXPORT_AGENT_ONLOAD_NAME);
        return;
    }
    fake::FakeJvm refusing;
    refusing.getEnvResult = JNI_EVERSION;
    char options[] = "debug=true";
    if (agentOnLoad(refusing.vm(), options, nullptr) != -1)
        fail(EMBERHOOK_EXPORT_AGENT_ONLOAD_NAME " did not return -1");
    if (!FreeLibrary(dll)) fail("FreeLibrary failed");
    if (isLoaded(dllPath)) fail("without set-up, FreeLibrary left the DLL loaded");
}

// The child: everything the DLL prints goes to the real standard streams.
int drive(const wchar_t* dllPath) {
    loadWithoutSetUp(dllPath);
    HMODULE dll = LoadLibraryW(dllPath);
    if (dll == nullptr) {
        fail("LoadLibraryW failed, error " + std::to_string(GetLastError()));
        return 2;
    }
    auto lookUp = [&](const char* name) {
        FARPROC proc = GetProcAddress(dll, name);
        if (proc == nullptr) fail(std::string("no export named ") + name);
        return reinterpret_cast<void*>(proc);
    };
    lookUp(EMBERHOOK_EXPORT_AGENT_ONLOAD_NAME);  // all six by name; the first load called it
    auto start = reinterpret_cast<NativeFn>(lookUp(EMBERHOOK_EXPORT_NATIVE_START_NAME));
    auto startAlias = reinterpret_cast<NativeFn>(lookUp(EMBERHOOK_EXPORT_NATIVE_START_ALIAS_NAME));
    auto init = reinterpret_cast<InitFn>(lookUp(EMBERHOOK_EXPORT_NATIVE_INIT_NAME));
    auto initAlias = reinterpret_cast<InitFn>(lookUp(EMBERHOOK_EXPORT_NATIVE_INIT_ALIAS_NAME));
    auto cleanup = reinterpret_cast<NativeFn>(lookUp(EMBERHOOK_EXPORT_NATIVE_CLEANUP_NAME));
    if (g_failures != 0) return 2;

    // The Java-side road: start, then init twice (by both names).
    fake::FakeJvm jvm;
    start(jvm.jni(), nullptr);
    startAlias(jvm.jni(), nullptr);
    init(jvm.jni(), nullptr, nullptr);
    std::vector<std::string> want = {"GetJavaVM"};
    for (const std::string& call : fake::setUpCalls(1)) want.push_back(call);
    expectCalls(jvm, want, "nativeAgentInit");
    jvm.calls.clear();
    initAlias(jvm.jni(), nullptr, nullptr);
    want = {"GetJavaVM"};
    for (const std::string& call : fake::setUpCalls(2)) want.push_back(call);
    expectCalls(jvm, want, EMBERHOOK_EXPORT_NATIVE_INIT_ALIAS_NAME);

    // The events, through the callbacks the DLL installed.
    const jvmtiEventCallbacks callbacks = jvm.callbacks;
    if (!callbacks.VMInit || !callbacks.VMDeath || !callbacks.ClassFileLoadHook) {
        fail("the three callbacks are not all installed");
        return 2;
    }
    callbacks.VMInit(jvm.jvmti(2), jvm.jni(), nullptr);
    std::vector<unsigned char> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    const jint length = static_cast<jint>(bytes.size());
    // Main is copied each time, by the event's environment (the third).
    auto hookMain = [&](std::size_t copies, const char* when) {
        jint newLength = -1;
        unsigned char* newBytes = nullptr;
        callbacks.ClassFileLoadHook(jvm.jvmti(2), jvm.jni(), nullptr, nullptr, kMainClass, nullptr,
                                    length, bytes.data(), &newLength, &newBytes);
        if (newBytes == nullptr || newLength != length ||
            std::memcmp(newBytes, bytes.data(), bytes.size()) != 0 ||
            jvm.allocatedBy != std::vector<int>(copies, 3)) {
            fail(std::string("the hook did not hand back a copy from the event's environment ") +
                 when);
        }
    };
    jint untouchedLength = -1;
    unsigned char* untouchedBytes = nullptr;
    callbacks.ClassFileLoadHook(jvm.jvmti(2), jvm.jni(), nullptr, nullptr, "java/lang/String",
                                nullptr, length, bytes.data(), &untouchedLength, &untouchedBytes);
    if (untouchedBytes != nullptr || untouchedLength != -1) {
        fail("the hook touched the out-parameters for java/lang/String");
    }
    hookMain(1, "before FreeLibrary");
    callbacks.VMDeath(jvm.jvmti(2), jvm.jni());
    cleanup(jvm.jni(), nullptr);

    // The JVM still holds the callbacks: FreeLibrary must not unload them.
    if (!FreeLibrary(dll)) fail("FreeLibrary failed");
    if (!isLoaded(dllPath)) {
        fail("after set-up, FreeLibrary unloaded the DLL");
        return 1;
    }
    hookMain(2, "after FreeLibrary");
    return g_failures == 0 ? 0 : 1;
}

// What the child must write: one CR LF per line.
std::string crlfLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::string expectedStdout() {
    std::vector<std::string> lines = {
        // Loaded, no set-up, freed: the destructor's line comes at FreeLibrary.
        EMBERHOOK_LINE_MODMANAGER_INITIALIZED,
        EMBERHOOK_LINE_AGENT_ONLOAD_CALLED,
        EMBERHOOK_LINE_MODMANAGER_DESTROYED,
        // Loaded again, from a clean state.
        EMBERHOOK_LINE_MODMANAGER_INITIALIZED,
        EMBERHOOK_LINE_AGENT_STARTED,
        EMBERHOOK_LINE_AGENT_STARTED,
    };
    const std::string listing =
        EMBERHOOK_LINE_MOD_ITEM_HEAD + kModUtf8 + " v1.0 (mods\\" + kModUtf8 + "-1.0.jar)";
    for (int scan = 1; scan <= 2; ++scan) {
        const std::vector<std::string> initLines = {
            EMBERHOOK_LINE_AGENT_INIT,
            EMBERHOOK_LINE_SCANNING("mods"),
            EMBERHOOK_LINE_LOADING_HEAD + kModUtf8 + "-1.0.jar",
            EMBERHOOK_LINE_PARSED_JAR_HEAD + kModUtf8 + " v1.0",
            EMBERHOOK_LINE_LOADED_ONE_HEAD + kModUtf8 + " v1.0",
            EMBERHOOK_LINE_DISCOVERED("1"),
            EMBERHOOK_LINE_LOADED_COUNT_HEAD + std::to_string(scan) +
                EMBERHOOK_LINE_LOADED_COUNT_TAIL,
            "",
            EMBERHOOK_LINE_LOADED_MODS};
        lines.insert(lines.end(), initLines.begin(), initLines.end());
        for (int i = 0; i < scan; ++i) lines.push_back(listing);
        lines.push_back("");
        lines.push_back(EMBERHOOK_LINE_AGENT_ONLOAD_CALLED);
        lines.push_back(EMBERHOOK_LINE_AGENT_LOADED);
    }
    const std::vector<std::string> tail = {
        EMBERHOOK_LINE_VM_INITIALIZED, EMBERHOOK_LINE_AGENT_READY,
        std::string(EMBERHOOK_LINE_TRANSFORMING_HEAD) + kMainClass, EMBERHOOK_LINE_COPIED,
        EMBERHOOK_LINE_VM_SHUTTING_DOWN, EMBERHOOK_LINE_CLEANUP,
        // After FreeLibrary: still there, hook and all; destroyed at exit.
        std::string(EMBERHOOK_LINE_TRANSFORMING_HEAD) + kMainClass, EMBERHOOK_LINE_COPIED,
        EMBERHOOK_LINE_MODMANAGER_DESTROYED};
    lines.insert(lines.end(), tail.begin(), tail.end());
    return crlfLines(lines);
}

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string visible(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n\n";
        } else {
            out += c;
        }
    }
    return out;
}

bool sameBytes(const char* stream, const std::string& got, const std::string& want) {
    if (got == want) return true;
    std::fprintf(stderr, "dll_driver: %s differs.\n--- expected\n%s--- got\n%s---\n", stream,
                 visible(want).c_str(), visible(got).c_str());
    return false;
}

HANDLE inheritableFile(const fs::path& file) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs this program as the child, in dir; returns its exit code, or -1.
int runChild(const std::wstring& dllPath, const fs::path& dir) {
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return -1;
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --child \"" + dllPath + L"\"";

    HANDLE out = inheritableFile(dir / "stdout.txt");
    HANDLE err = inheritableFile(dir / "stderr.txt");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const fs::path workDir = dir / "game";
    const BOOL started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                         CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, workDir.c_str(), &startup, &process);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    if (!started) return -1;
    DWORD code = 1;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &code)) {
        TerminateProcess(process.hProcess, 1);
        code = static_cast<DWORD>(-1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

int check(const wchar_t* dllArgument) {
    wchar_t full[MAX_PATH];
    if (GetFullPathNameW(dllArgument, MAX_PATH, full, nullptr) == 0) {
        std::fprintf(stderr, "dll_driver: bad DLL path\n");
        return 2;
    }
    std::random_device random;
    const fs::path dir =
        fs::temp_directory_path() /
        ("emberhook-driver-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir / "game" / "mods");
    std::ofstream(dir / "game" / "mods" / fs::path(kModWide + L"-1.0.jar")).close();

    const int code = runChild(full, dir);
    const std::string out = readBytes(dir / "stdout.txt");
    const std::string err = readBytes(dir / "stderr.txt");
    std::error_code ignored;
    fs::remove_all(dir, ignored);

    bool ok = code == 0;
    if (!ok) std::fprintf(stderr, "dll_driver: the child exited with %d\n", code);
    ok = sameBytes("standard output", out, expectedStdout()) && ok;
    ok = sameBytes("standard error", err, crlfLines({EMBERHOOK_LINE_NO_JVMTI})) && ok;
    std::printf("dll_driver: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        if (argc == 3 && std::wcscmp(argv[1], L"--child") == 0) return drive(argv[2]);
        if (argc == 2) return check(argv[1]);
        std::fprintf(stderr, "usage: dll_driver PATH\\Emberhook.dll\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dll_driver: %s\n", e.what());
        return 2;
    }
}
