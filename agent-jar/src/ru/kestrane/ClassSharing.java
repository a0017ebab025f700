package ru.kestrane;

/**
 * Java 8 with class data sharing on (-Xshare:on, or -Xshare:auto with an
 * archive): its JVMTI grants one of the capabilities the class hook needs
 * only before start-up then, so a library loaded by -javaagent cannot install
 * it. Host tells whether this JVM is one.
 */
final class ClassSharing {
    private ClassSharing() {}

    /**
     * The refusal on such a JVM. Its one fix keeps the jar's whole start: an
     * -agentpath into the cache folder would skip the mods scan, stop a JVM
     * given -Xshare:on, and stop every start once --clean of another version
     * removed that folder.
     */
    static Refusal refusal() {
        return new Refusal("this Java 8 JVM shares class data (-Xshare:on, or -Xshare:auto with"
                + " an archive), which keeps a -javaagent from installing the class hook",
            null, Fix.to("add -Xshare:off to the game's JVM arguments"));
    }
}
