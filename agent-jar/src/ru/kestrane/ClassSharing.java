package ru.kestrane;

/**
 * Java 8 with class data sharing on (-Xshare:on, or -Xshare:auto with an
 * archive): its JVMTI grants one of the capabilities the class hook needs
 * only before start-up then, so a library loaded by -javaagent cannot install
 * it, while one loaded by -agentpath can. Host tells whether this JVM is one.
 */
final class ClassSharing {
    private ClassSharing() {}

    /** The refusal of LIBRARY on such a JVM, its fix written for the system's shell. */
    static Refusal refusal(String library, boolean windows) {
        String word = "-agentpath:" + library;
        String agentpath = ShellQuote.forShell(word, windows);
        return new Refusal("this Java 8 JVM shares class data (-Xshare:on, or -Xshare:auto with"
                + " an archive), which keeps a -javaagent from installing the class hook",
            null,
            // -Xshare:on with an -agentpath agent stops the JVM ("Tool agent requires
            // sharing to be disabled"): only -Xshare:auto gives sharing up for it.
            Fix.to("add -Xshare:off, or, where -Xshare:on is not given, load the library with "
                + (agentpath == null ? word : agentpath) + " in place of -javaagent"));
    }
}
