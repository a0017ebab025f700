package ru.kestrane;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;

/**
 * Which library a JVM needs, from its os.name and os.arch, and what a library
 * file says it was built for. Plain text in, plain text out, so every system
 * a JVM may report can be checked here.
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

    /**
     * What system and processor a library file is for, from its first bytes
     * ("Linux aarch64", "Windows x86-64"), or null when they say nothing
     * known. Named the way platform names read, so a mismatch is plain.
     */
    static String builtFor(byte[] head) {
        int n = head.length;
        if (n >= 20 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
            int machine = (head[0x12] & 0xff) | (head[0x13] & 0xff) << 8;
            String arch = machine == 62 ? "x86-64"
                : machine == 183        ? "aarch64"
                : machine == 3          ? "x86"
                : machine == 40         ? "arm"
                                        : null;
            return arch == null ? null : "Linux " + arch;
        }
        if (n >= 0x40 && head[0] == 'M' && head[1] == 'Z') {
            int pe = (head[0x3c] & 0xff) | (head[0x3d] & 0xff) << 8;
            if (pe + 6 <= n && head[pe] == 'P' && head[pe + 1] == 'E') {
                int machine = (head[pe + 4] & 0xff) | (head[pe + 5] & 0xff) << 8;
                String arch = machine == 0x8664 ? "x86-64"
                    : machine == 0xaa64         ? "aarch64"
                    : machine == 0x14c          ? "x86"
                                                : null;
                return arch == null ? null : "Windows " + arch;
            }
        }
        return null;
    }

    /** The builtFor() text of a platform's libraries. */
    static String builtFor(String platform) {
        String[] parts = platform.split("-", 2);
        return (parts[0].equals("windows") ? "Windows " : "Linux ")
            + (parts[1].equals("x86_64") ? "x86-64" : parts[1]);
    }

    /**
     * Why a library file the JVM would not load is wrong for this JVM, when
     * its header tells: "it is a library for Linux aarch64, and this JVM runs
     * Linux on amd64". Null when it looks right, or unknown. The JVMs' own
     * words for this (glibc's "cannot open shared object file: No such file
     * or directory") send the user looking for a missing file.
     */
    static String mismatch(File library, String osName, String osArch) {
        byte[] head = new byte[1024];
        int n = 0;
        try (InputStream in = new FileInputStream(library)) {
            for (int got; n < head.length && (got = in.read(head, n, head.length - n)) > 0;) {
                n += got;
            }
        } catch (IOException | RuntimeException e) {
            return null;
        }
        byte[] read = new byte[n];
        System.arraycopy(head, 0, read, 0, n);
        String kind = builtFor(read);
        String platform = of(osName, osArch);
        if (kind == null || (platform != null && kind.equals(builtFor(platform)))) {
            return null;
        }
        return "it is a library for " + kind + ", and this JVM runs " + osName + " on " + osArch;
    }

    /**
     * Whether this process runs on musl rather than glibc, from its memory map
     * (/proc/self/maps): musl's loader, ld-musl-ARCH.so.1, is its C library.
     * A glibc system may have musl installed beside it, so the files in /lib
     * do not tell. Asked only once loading has failed, where it tells the
     * user why no build fits.
     */
    static boolean isMusl(File maps) {
        // Read as bytes: a Reader's classes would load with this class on
        // every start, and this is asked only after a failure.
        byte[] map;
        try (InputStream in = new FileInputStream(maps)) {
            map = NativeLibrary.readAll(in, 16 << 20);
        } catch (IOException e) {
            return false; // no /proc: say nothing
        }
        return new String(map, StandardCharsets.ISO_8859_1).contains("/ld-musl-");
    }
}
