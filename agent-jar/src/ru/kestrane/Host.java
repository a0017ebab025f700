package ru.kestrane;

import java.io.File;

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
    /** The Java version (8, 17, 25), from java.specification.version; 0 when unknown. */
    final int java;
    /** Whether the JVM is Java 8 sharing class data, where -javaagent cannot hook classes. */
    final boolean java8Sharing;

    private Boolean musl;

    private Host(String osName, String osArch, String specification, String vmInfo) {
        this.osName = osName;
        this.osArch = osArch;
        this.platform = WarmStart.platform(osName, osArch);
        this.windows = osName.startsWith("Windows");
        this.java = major(specification);
        this.java8Sharing = WarmStart.java8Sharing(specification, vmInfo);
    }

    static Host of(String osName, String osArch) { return new Host(osName, osArch, null, null); }

    /** This JVM's system. */
    static Host current() {
        return new Host(System.getProperty("os.name", ""), System.getProperty("os.arch", ""),
            System.getProperty("java.specification.version"), System.getProperty("java.vm.info"));
    }

    /** 8 for "1.8", 24 for "24"; 0 for what is no version (null too). */
    static int major(String specification) {
        if (specification == null) {
            return 0;
        }
        String digits = specification.startsWith("1.") ? specification.substring(2) : specification;
        // Read by hand: Integer.parseInt's NumberFormatException is a class more for every start.
        int major = 0;
        for (int i = 0; i < digits.length(); i++) {
            char c = digits.charAt(i);
            if (c < '0' || c > '9' || i >= 4) {
                return 0;
            }
            major = major * 10 + (c - '0');
        }
        return major;
    }

    boolean linux() { return osName.equals("Linux"); }

    /** The library's file name here: what -agentpath users see too. */
    String libraryName() { return windows ? WarmStart.WINDOWS_LIBRARY : WarmStart.LINUX_LIBRARY; }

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
            musl = linux() && WarmStart.isMusl(new File(WarmStart.MAPS));
        }
        return musl;
    }
}
