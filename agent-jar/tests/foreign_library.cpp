// A library that loads like any other but is not Emberhook: the agent jar,
// given it, must say so in one line and let the game go on.
extern "C" __attribute__((visibility("default"))) int emberhook_foreign_fixture() {
    return 0;
}
