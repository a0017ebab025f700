package ru.kestrane;

import java.io.File;

/**
 * Which library a JVM needs, from its os.name and os.arch. Plain text in,
 * plain text out, so every system a JVM may report can be checked here.
 */
final class Platform {
    private Platform() {}

    /**
     * The platform name the jar files a library under ("linux-x86_64"), or
     * null for a system no build is made for.
     */
    static String of(String osName, String osArch) {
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

    static boolean isWindows(String platform) { return platform.startsWith("windows-"); }

    /** The library's file name on a platform: what -agentpath users see too. */
    static String libraryName(String platform) {
        return isWindows(platform) ? "Emberhook.dll" : "libEmberhook.so";
    }

    /** What LibraryFile.builtFor() says of a platform's libraries. */
    static String builtFor(String platform) {
        String[] parts = platform.split("-", 2);
        return (parts[0].equals("windows") ? "Windows " : "Linux ")
            + (parts[1].equals("x86_64") ? "x86-64" : parts[1]);
    }

    /**
     * Whether this process runs on musl rather than glibc, from its memory map
     * (/proc/self/maps): musl's loader, ld-musl-ARCH.so.1, is its C library.
     * A glibc system may have musl installed beside it, so the files in /lib
     * do not tell. Asked only once loading has failed, where it tells the
     * user why no build fits.
     */
    static boolean isMusl(File maps) {
        String[] lines = Proc.lines(maps);
        if (lines == null) {
            return false; // no /proc: say nothing
        }
        for (String line : lines) {
            if (line.contains("/ld-musl-")) {
                return true;
            }
        }
        return false;
    }
}
