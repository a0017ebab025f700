// A library that loads like any other but is not Emberhook: the agent jar,
// given it, must say so in one line and let the game go on. Planted as an
// attacker's library, it prints $EMBERHOOK_TEST_MARKER when loaded: the
// tests assert that line never appears.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void say_it_ran() {
    if (const char* marker = std::getenv("EMBERHOOK_TEST_MARKER")) {
        std::fprintf(stderr, "%s\n", marker);
    }
}

extern "C" __attribute__((visibility("default"))) int emberhook_foreign_fixture() {
    return 0;
}
