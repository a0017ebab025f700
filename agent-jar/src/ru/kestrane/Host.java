package ru.kestrane;

/**
 * The system the agent runs on, decided once from the JVM's os.name and
 * os.arch (and Java 8's class data sharing) and handed down: which library
 * it needs, and its C library. Plain
 * text in, so every system a JVM may report can be checked.
 */
final class Host {
    final String osName;
    final String osArch;
    /** The name the jar files a library under ("linux-x86_64"); null where none is built. */
    final String platform;
    final boolean windows;
    /** Whether the JVM is Java 8 sharing class data, where -javaagent cannot hook classes. */
    final boolean java8Sharing;

    private Boolean musl;

    private Host(String osName, String osArch, boolean java8Sharing) {
        this.osName = osName;
        this.osArch = osArch;
        this.platform = platform(osName, osArch);
        this.windows = osName.startsWith("Windows");
        this.java8Sharing = java8Sharing;
    }

    static Host of(String osName, String osArch) { return new Host(osName, osArch, false); }

    /** This JVM's system. */
    static Host current() {
        return new Host(System.getProperty("os.name", ""), System.getProperty("os.arch", ""),
            java8Sharing(System.getProperty("java.specification.version"),
                System.getProperty("java.vm.info")));
    }

    /**
     * Whether a JVM of this specification version and java.vm.info ("mixed
     * mode, sharing") is Java 8 sharing class data (ClassSharing).
     */
    static boolean java8Sharing(String specification, String vmInfo) {
        return "1.8".equals(specification) && vmInfo != null && vmInfo.contains("sharing");
    }

    private static String platform(String osName, String osArch) {
        String os;
        if (osName.equals("Linux")) {
            os = "linux";
        } else if (osName.startsWith("Windows")) {
            os = "windows";
        } else {
            return null;
        }
        String arch;
        if (osArch.equals("amd64") || osArch.equals("x86_64")) {
            arch = "x86_64";
        } else if (osArch.equals("aarch64") || osArch.equals("arm64")) {
            arch = "aarch64";
        } else {
            return null;
        }
        return os + "-" + arch;
    }

    boolean linux() { return osName.equals("Linux"); }

    /** The library's file name here: what -agentpath users see too. */
    String libraryName() { return windows ? "Emberhook.dll" : "libEmberhook.so"; }

    /**
     * What LibraryHeader.builtFor() says of the library this host loads; null where none is built.
     */
    String builtFor() {
        if (platform == null) {
            return null;
        }
        String[] parts = platform.split("-", 2);
        return (windows ? "Windows " : "Linux ")
            + (parts[1].equals("x86_64") ? "x86-64" : parts[1]);
    }

    /**
     * Whether this process runs on musl rather than glibc. Asked only for
     * lines (a refusal's hint, the self-check's report), so it is read
     * then, once.
     */
    synchronized boolean musl() {
        if (musl == null) {
            musl = linux() && Proc.isMusl(Proc.MAPS);
        }
        return musl;
    }
}
