/* A JVM as small as it gets, in C, built against musl: it loads the Linux
 * library the way a JVM does and runs its whole path inside a root that holds
 * nothing but musl's loader and this test's own files. The library file is
 * deleted right after loading. Then: the JVMTI set-up and the three events;
 * the mods scan three times (missing folder: created with its README; a link
 * loop: an exception thrown and caught inside the library; one mod); the
 * class hook copying a target and passing a JDK class by; 8 threads through
 * the hook at once; dlclose, after which the hook must still work. The
 * library's standard output and error go to files and are compared with what
 * it must print. Exit code 0 when everything matched.
 *
 *   musl_jvm /path/to/libEmberhook.so   (run from a folder it may write) */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <jni.h>
#include <jvmti.h>
#include <link.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console_lines.h"
#include "export_names.h"
#include "mods_readme_text.h"

typedef jint(JNICALL* AgentOnLoadFn)(JavaVM*, char*, void*);
typedef void(JNICALL* NativeFn)(JNIEnv*, jclass);
typedef void(JNICALL* InitFn)(JNIEnv*, jclass, jobject);

static int failures;
static int out_fd = -1; /* the test's own standard error, kept aside */

static void say(const char* format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > (int)sizeof line - 1) n = (int)sizeof line - 1;
    if (n > 0 && write(out_fd, line, (size_t)n) < 0) failures++;
}

static void check(int ok, const char* what) {
    if (!ok) {
        say("musl_jvm: FAILED: %s\n", what);
        failures++;
    }
}

/* ---- the fake JVM: one JavaVM, one JNIEnv, one jvmtiEnv ---- */

static struct JNIInvokeInterface_ invoke_table;
static JavaVM vm = &invoke_table;
static struct JNINativeInterface_ jni_table;
static JNIEnv jni = &jni_table;
static struct jvmtiInterface_1_ jvmti_table;
static jvmtiEnv jvmti = &jvmti_table;

static jvmtiEventCallbacks callbacks;
static int enabled_events[3];
static int enabled_count;

static jint JNICALL get_env(JavaVM* v, void** env, jint version) {
    (void)v;
    (void)version;
    *env = &jvmti;
    return JNI_OK;
}

static jint JNICALL get_java_vm(JNIEnv* e, JavaVM** v) {
    (void)e;
    *v = &vm;
    return JNI_OK;
}

static jvmtiError JNICALL add_capabilities(jvmtiEnv* e, const jvmtiCapabilities* caps) {
    (void)e;
    return caps->can_generate_all_class_hook_events ? JVMTI_ERROR_NONE
                                                    : JVMTI_ERROR_ILLEGAL_ARGUMENT;
}

static jvmtiError JNICALL set_event_callbacks(jvmtiEnv* e, const jvmtiEventCallbacks* given,
                                              jint size) {
    (void)e;
    if (size != (jint)sizeof callbacks) return JVMTI_ERROR_ILLEGAL_ARGUMENT;
    memcpy(&callbacks, given, sizeof callbacks);
    enabled_count = 0;
    return JVMTI_ERROR_NONE;
}

static jvmtiError JNICALL set_event_notification_mode(jvmtiEnv* e, jvmtiEventMode mode,
                                                      jvmtiEvent event, jthread thread, ...) {
    (void)e;
    if (mode != JVMTI_ENABLE || thread != NULL || enabled_count == 3)
        return JVMTI_ERROR_ILLEGAL_ARGUMENT;
    enabled_events[enabled_count++] = event;
    return JVMTI_ERROR_NONE;
}

static jvmtiError JNICALL allocate(jvmtiEnv* e, jlong size, unsigned char** mem) {
    (void)e;
    if (size <= 0) return JVMTI_ERROR_ILLEGAL_ARGUMENT;
    *mem = malloc((size_t)size);
    return *mem ? JVMTI_ERROR_NONE : JVMTI_ERROR_OUT_OF_MEMORY;
}

static void set_up_fake_jvm(void) {
    invoke_table.GetEnv = get_env;
    jni_table.GetJavaVM = get_java_vm;
    jvmti_table.AddCapabilities = add_capabilities;
    jvmti_table.SetEventCallbacks = set_event_callbacks;
    jvmti_table.SetEventNotificationMode = set_event_notification_mode;
    jvmti_table.Allocate = allocate;
}

/* ---- helpers ---- */

static char* read_file(const char* path) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return strdup("");
    static char text[1 << 20];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    return strdup(text);
}

/* Sends the library's standard output and error to two files. */
static void capture(const char* out_file, const char* err_file) {
    fflush(stdout);
    fflush(stderr);
    int out = open(out_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
}

static void expect_file(const char* path, const char* want) {
    char* got = read_file(path);
    if (strcmp(got, want) != 0) {
        say("musl_jvm: FAILED: %s is\n%s---- instead of\n%s----\n", path, got, want);
        failures++;
    }
    free(got);
}

static void make_dir(const char* path) {
    check(mkdir(path, 0700) == 0 || errno == EEXIST, path);
}

static unsigned char class_bytes[1000];

/* Calls the hook; 1 when the class came back copied, 0 when left alone, -1
 * for anything else. */
static int hook(const char* name) {
    unsigned char* new_data = NULL;
    jint new_length = -1;
    callbacks.ClassFileLoadHook(&jvmti, &jni, NULL, NULL, name, NULL, (jint)sizeof class_bytes,
                                class_bytes, &new_length, &new_data);
    if (new_data == NULL && new_length == -1) return 0;
    int copied = new_data != NULL && new_data != class_bytes &&
                 new_length == (jint)sizeof class_bytes &&
                 memcmp(new_data, class_bytes, sizeof class_bytes) == 0;
    free(new_data);
    return copied ? 1 : -1;
}

enum { kThreads = 8, kRounds = 200 };
static const char* const kTargets[] = {"net/minecraft/client/main/Main",
                                       "net/minecraft/client/Minecraft",
                                       "net/minecraft/server/MinecraftServer"};
static const char* const kPassedBy[] = {"java/lang/String", "net/minecraft/world/World"};

static void* hook_many(void* arg) {
    long bad = 0;
    for (int i = 0; i < kRounds; ++i) {
        if (hook(kTargets[((long)arg + i) % 3]) != 1) bad++;
        if (hook(kPassedBy[i % 2]) != 0) bad++;
    }
    return (void*)bad;
}

/* Every line of the threads' output is one of the two the hook prints, and
 * there are as many as the threads asked for. */
static void check_thread_lines(const char* path) {
    char* text = read_file(path);
    long copies = 0, transforms[3] = {0, 0, 0}, broken = 0;
    for (char* line = strtok(text, "\n"); line != NULL; line = strtok(NULL, "\n")) {
        if (strcmp(line, EMBERHOOK_LINE_COPIED) == 0) {
            copies++;
            continue;
        }
        int known = 0;
        for (int t = 0; t < 3; ++t) {
            char want[128];
            snprintf(want, sizeof want, EMBERHOOK_LINE_TRANSFORMING("%s"), kTargets[t]);
            if (strcmp(line, want) == 0) {
                transforms[t]++;
                known = 1;
            }
        }
        if (!known) {
            if (broken++ < 3) say("musl_jvm: a broken line: \"%s\"\n", line);
        }
    }
    check(broken == 0, "every line from the threads is whole");
    check(copies == (long)kThreads * kRounds, "one copy line per hooked target");
    for (int t = 0; t < 3; ++t) check(transforms[t] > 0, "each target hooked");
    check(transforms[0] + transforms[1] + transforms[2] == (long)kThreads * kRounds,
          "one transform line per hooked target");
    free(text);
}

struct Search {
    const void* address;
    int found;
};

static int find_address(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct Search* search = data;
    ElfW(Addr) at = (ElfW(Addr))search->address;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* p = &info->dlpi_phdr[i];
        if (p->p_type == PT_LOAD && at >= info->dlpi_addr + p->p_vaddr &&
            at < info->dlpi_addr + p->p_vaddr + p->p_memsz)
            search->found = 1;
    }
    return search->found;
}

static int still_mapped(const void* address) {
    struct Search search = {address, 0};
    dl_iterate_phdr(find_address, &search);
    return search.found;
}

static void* symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    check(address != NULL, name);
    return address;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: musl_jvm /path/to/libEmberhook.so\n");
        return 2;
    }
    out_fd = dup(2);
    set_up_fake_jvm();
    for (size_t i = 0; i < sizeof class_bytes; ++i) class_bytes[i] = (unsigned char)(i * 13 + 5);
    char work[4096];
    if (getcwd(work, sizeof work) == NULL) return 2;

    /* The library prints its first line while it loads. */
    make_dir("fresh");
    capture("setup.out", "setup.err");
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        say("musl_jvm: FAILED: dlopen: %s\n", dlerror());
        return 1;
    }
    check(unlink(argv[1]) == 0, "the library file is deleted after loading");
    AgentOnLoadFn on_load = (AgentOnLoadFn)symbol(library, EMBERHOOK_EXPORT_AGENT_ONLOAD_NAME);
    NativeFn start = (NativeFn)symbol(library, EMBERHOOK_EXPORT_NATIVE_START_NAME);
    InitFn init = (InitFn)symbol(library, EMBERHOOK_EXPORT_NATIVE_INIT_NAME);
    NativeFn cleanup = (NativeFn)symbol(library, EMBERHOOK_EXPORT_NATIVE_CLEANUP_NAME);
    if (failures > 0) return 1;

    /* Set-up, then the scan of a missing folder: created, README written. */
    check(chdir("fresh") == 0, "chdir fresh");
    jint loaded = on_load(&vm, NULL, NULL);
    start(&jni, NULL);
    init(&jni, NULL, NULL);
    check(chdir(work) == 0, "chdir back");
    check(loaded == 0, EMBERHOOK_EXPORT_AGENT_ONLOAD_NAME " returns 0");
    check(callbacks.ClassFileLoadHook != NULL && callbacks.VMInit != NULL &&
              callbacks.VMDeath != NULL,
          "the three callbacks are set");
    check(enabled_count == 3 && enabled_events[0] == JVMTI_EVENT_CLASS_FILE_LOAD_HOOK &&
              enabled_events[1] == JVMTI_EVENT_VM_INIT && enabled_events[2] == JVMTI_EVENT_VM_DEATH,
          "the hook, VMInit and VMDeath are enabled, the hook first");
    if (failures > 0) return 1;

    /* A mods entry that is a link to itself: its status query throws inside
     * the library, whose scan catches it. Then a folder with one mod. */
    make_dir("loop");
    make_dir("loop/mods");
    check(symlink("loop.jar", "loop/mods/loop.jar") == 0, "symlink loop.jar");
    make_dir("one");
    make_dir("one/mods");
    close(open("one/mods/coolmod-1.2.3.jar", O_WRONLY | O_CREAT | O_TRUNC, 0600));
    capture("scan.out", "scan.err");
    check(chdir("loop") == 0, "chdir loop");
    init(&jni, NULL, NULL);
    check(chdir("../one") == 0, "chdir one");
    init(&jni, NULL, NULL);
    check(chdir(work) == 0, "chdir back");

    /* The events and the hook, one thread, then eight at once. */
    capture("hook.out", "hook.err");
    callbacks.VMInit(&jvmti, &jni, NULL);
    check(hook("net/minecraft/client/main/Main") == 1, "Main is copied");
    check(hook("java/lang/String") == 0, "String is passed by");
    capture("threads.out", "threads.err");
    pthread_t threads[kThreads];
    for (long t = 0; t < kThreads; ++t)
        check(pthread_create(&threads[t], NULL, hook_many, (void*)t) == 0, "pthread_create");
    long bad = 0;
    for (long t = 0; t < kThreads; ++t) {
        void* result = NULL;
        pthread_join(threads[t], &result);
        bad += (long)result;
    }
    check(bad == 0, "every hook call from the threads copied a target and passed others by");

    /* The JVM still holds the callbacks after dlclose: they must be there. */
    capture("after.out", "after.err");
    callbacks.VMDeath(&jvmti, &jni);
    cleanup(&jni, NULL);
    dlclose(library);
    check(still_mapped((const void*)callbacks.ClassFileLoadHook), "mapped after dlclose");
    check(hook("net/minecraft/server/MinecraftServer") == 1, "the hook copies after dlclose");
    fflush(stdout);
    fflush(stderr);
    dup2(out_fd, 1);
    dup2(out_fd, 2);

    /* One transcript line per source line. */
    /* clang-format off */
    expect_file("setup.out",
                EMBERHOOK_LINE_MODMANAGER_INITIALIZED "\n"
                EMBERHOOK_LINE_AGENT_ONLOAD_CALLED "\n"
                EMBERHOOK_LINE_AGENT_LOADED "\n"
                EMBERHOOK_LINE_AGENT_STARTED "\n"
                EMBERHOOK_LINE_AGENT_INIT "\n"
                EMBERHOOK_LINE_SCANNING("mods") "\n"
                EMBERHOOK_LINE_CREATED("mods") "\n"
                EMBERHOOK_LINE_AGENT_ONLOAD_CALLED "\n"
                EMBERHOOK_LINE_AGENT_LOADED "\n");
    expect_file("setup.err", "");
    expect_file("fresh/mods/README.txt", EMBERHOOK_MODS_README);
    expect_file("scan.out",
                EMBERHOOK_LINE_AGENT_INIT "\n"
                EMBERHOOK_LINE_SCANNING("mods") "\n"
                EMBERHOOK_LINE_AGENT_ONLOAD_CALLED "\n"
                EMBERHOOK_LINE_AGENT_LOADED "\n"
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
                EMBERHOOK_LINE_AGENT_LOADED "\n");
    /* The message is libstdc++'s filesystem_error: operation, musl's
     * strerror text, the path. */
    expect_file("scan.err",
                EMBERHOOK_LINE_DISCOVERY_ERROR("filesystem error: status: "
                                               "Symbolic link loop [mods/loop.jar]") "\n");
    expect_file("hook.out",
                EMBERHOOK_LINE_VM_INITIALIZED "\n"
                EMBERHOOK_LINE_AGENT_READY "\n"
                EMBERHOOK_LINE_TRANSFORMING("net/minecraft/client/main/Main") "\n"
                EMBERHOOK_LINE_COPIED "\n");
    expect_file("hook.err", "");
    check_thread_lines("threads.out");
    expect_file("threads.err", "");
    expect_file("after.out",
                EMBERHOOK_LINE_VM_SHUTTING_DOWN "\n"
                EMBERHOOK_LINE_CLEANUP "\n"
                EMBERHOOK_LINE_TRANSFORMING("net/minecraft/server/MinecraftServer") "\n"
                EMBERHOOK_LINE_COPIED "\n");
    /* clang-format on */
    expect_file("after.err", "");

    say("musl_jvm: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
