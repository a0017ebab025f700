package ru.kestrane;

/**
 * Java 8 with class data sharing on (-Xshare:on, or -Xshare:auto with an
 * archive): its JVMTI grants one of the capabilities the class hook needs
 * only before start-up then, so a library loaded by -javaagent cannot install
 * it, while one loaded by -agentpath can. The JVM says whether sharing is on
 * in java.vm.info ("mixed mode, sharing").
 */
final class ClassSharing {
    private ClassSharing() {}

    /**
     * The reason a -javaagent cannot install the class hook of LIBRARY in a
     * JVM of this specification version and vm.info, its fix written for the
     * system's shell; null when it can.
     */
    static String problem(String specification, String vmInfo, String library, boolean windows) {
        if (!"1.8".equals(specification) || vmInfo == null || !vmInfo.contains("sharing")) {
            return null;
        }
        String word = "-agentpath:" + library;
        String agentpath = ShellQuote.forShell(word, windows);
        if (agentpath == null) {
            agentpath = word;
        }
        return "this Java 8 JVM shares class data (-Xshare:on, or -Xshare:auto with an archive),"
            + " which keeps a -javaagent from installing the class hook: add -Xshare:off, or"
            + " load the library with " + agentpath + " in place of -javaagent";
    }

    /** The same for this JVM. */
    static String problem(String library) {
        return problem(System.getProperty("java.specification.version"),
            System.getProperty("java.vm.info"), library,
            System.getProperty("os.name", "").startsWith("Windows"));
    }
}
