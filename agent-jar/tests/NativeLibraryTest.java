package ru.kestrane;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipalLookupService;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.jar.JarOutputStream;

/**
 * The agent's choice of library, its cache folder, the folder safety check and
 * the unpacking, without a JVM per case: os.name and os.arch of every system a
 * JVM reports (Windows included, which cannot run here) go in as text. Run as
 * root: it hands folders to other users (nobody, daemon, a user with no name).
 *
 *   java -cp AGENT-CLASSES:TEST-CLASSES ru.kestrane.NativeLibraryTest
 */
public final class NativeLibraryTest {
    private static final List<String> failures = new ArrayList<String>();

    private static void expect(boolean ok, String what) {
        if (!ok) {
            failures.add(what);
        }
    }

    private static String sha256(byte[] bytes) throws IOException {
        return NativeLibrary.sha256(new ByteArrayInputStream(bytes));
    }

    private static Map<String, String> sums(String... names) throws IOException {
        Map<String, String> sums = new HashMap<String, String>();
        for (String name : names) {
            sums.put(name, sha256(name.getBytes(StandardCharsets.UTF_8)));
        }
        return sums;
    }

    private static String select(Map<String, String> sums, String osName, String osArch) {
        try {
            return NativeLibrary.select(sums, osName, osArch);
        } catch (Refusal e) {
            return "refused: " + e.getMessage();
        }
    }

    private static void selection() throws IOException {
        Map<String, String> full = sums("linux-x86_64/libEmberhook.so",
            "linux-aarch64/libEmberhook.so", "windows-x86_64/Emberhook.dll");
        String refusedFull = "in this jar, which has linux-aarch64, linux-x86_64, windows-x86_64";
        // os.name, os.arch as JVMs report them -> the entry, or the refusal's end.
        String[][] cases = {
            {"Linux", "amd64", "linux-x86_64/libEmberhook.so"},
            {"Linux", "x86_64", "linux-x86_64/libEmberhook.so"},
            {"Linux", "aarch64", "linux-aarch64/libEmberhook.so"},
            {"Windows 10", "amd64", "windows-x86_64/Emberhook.dll"},
            {"Windows 11", "amd64", "windows-x86_64/Emberhook.dll"},
            {"Windows Server 2022", "amd64", "windows-x86_64/Emberhook.dll"},
            {"Windows 11", "aarch64",
                "refused: no library for Windows 11 on aarch64 " + refusedFull},
            {"Windows 10", "x86", "refused: no library for Windows 10 on x86 " + refusedFull},
            {"Mac OS X", "aarch64", "refused: no library for Mac OS X on aarch64 " + refusedFull},
            {"Mac OS X", "x86_64", "refused: no library for Mac OS X on x86_64 " + refusedFull},
            {"FreeBSD", "amd64", "refused: no library for FreeBSD on amd64 " + refusedFull},
            {"SunOS", "sparcv9", "refused: no library for SunOS on sparcv9 " + refusedFull},
            {"Linux", "i386", "refused: no library for Linux on i386 " + refusedFull},
            {"Linux", "arm", "refused: no library for Linux on arm " + refusedFull},
            {"Linux", "ppc64le", "refused: no library for Linux on ppc64le " + refusedFull},
            {"Linux", "riscv64", "refused: no library for Linux on riscv64 " + refusedFull},
        };
        for (String[] c : cases) {
            String got = select(full, c[0], c[1]);
            expect(got.equals(c[2]),
                "select(" + c[0] + ", " + c[1] + "): " + got + ", expected " + c[2]);
        }
        // A jar of one build carries one library: the others are refused by name.
        Map<String, String> arm = sums("linux-aarch64/libEmberhook.so");
        expect(select(arm, "Linux", "aarch64").equals("linux-aarch64/libEmberhook.so"),
            "one-library jar");
        String got = select(arm, "Linux", "amd64");
        expect(got.equals(
                   "refused: no library for Linux on amd64 in this jar, which has linux-aarch64"),
            "one-library jar on another processor: " + got);
    }

    private static void cacheRoots() {
        String use = "name another with -Demberhook.cache=FOLDER";
        String ru = "C:\\Users\\\u0414\u043c\u0438\u0442\u0440\u0438\u0439\\AppData\\Local";
        String zh = "C:\\Users\\\u5f20\u4f1f\\AppData\\Local";
        String[][] cases = {
            // platform, -Demberhook.cache, XDG_CACHE_HOME, LOCALAPPDATA, HOME, user.home,
            // sun.jnu.encoding -> the root, or the refusal
            {"linux-x86_64", null, null, null, null, "/home/ann", "UTF-8",
                "/home/ann/.cache/emberhook"},
            {"linux-aarch64", null, "/srv/cache", null, null, "/home/ann", "UTF-8",
                "/srv/cache/emberhook"},
            {"linux-x86_64", null, "relative/cache", null, null, "/home/ann", "UTF-8",
                "/home/ann/.cache/emberhook"},
            {"linux-x86_64", null, "", null, null, "/home/ann", "UTF-8",
                "/home/ann/.cache/emberhook"},
            {"linux-x86_64", "/srv/game/.emberhook", "/srv/cache", null, null, "/home/ann", "UTF-8",
                "/srv/game/.emberhook"},
            {"linux-x86_64", "game/.emberhook", null, null, null, "/home/ann", "UTF-8",
                "refused: -Demberhook.cache=game/.emberhook is not an absolute path to a folder"},
            // A user with no passwd entry: the JVM says "?".
            {"linux-x86_64", null, null, null, "/home/ann", "?", "UTF-8",
                "/home/ann/.cache/emberhook"},
            {"linux-x86_64", null, null, null, null, "?", "UTF-8",
                "refused: no folder of yours to unpack the library into (user.home is \"?\", and"
                    + " $HOME is unset): name one with -Demberhook.cache=FOLDER"},
            {"linux-x86_64", null, null, null, "home", "?", "UTF-8",
                "refused: no folder of yours to unpack the library into (user.home is \"?\", and"
                    + " $HOME is \"home\"): name one with -Demberhook.cache=FOLDER"},
            {"linux-x86_64", null, "/srv/caf\u00e9", null, null, "/home/ann", "UTF-8",
                "/srv/caf\u00e9/emberhook"},
            // The C locale: a name the JVM could not decode, or cannot encode.
            {"linux-x86_64", null, "/srv/caf\u00e9", null, null, "/home/ann", "ANSI_X3.4-1968",
                "refused: the folder /srv/caf\u00e9/emberhook cannot be spelled in this JVM's"
                    + " file-name encoding (ANSI_X3.4-1968): " + use},
            {"linux-x86_64", null, null, null, null, "/home/caf\ufffd", "UTF-8",
                "refused: the folder /home/caf\ufffd/.cache/emberhook cannot be spelled in this"
                    + " JVM's file-name encoding (UTF-8): " + use},
            {"windows-x86_64", null, "/srv/cache", "C:\\Users\\ann\\AppData\\Local", null,
                "C:\\Users\\ann", "Cp1252", "C:\\Users\\ann\\AppData\\Local\\Emberhook"},
            {"windows-x86_64", null, null, null, null, "C:\\Users\\ann", "Cp1252",
                "C:\\Users\\ann\\AppData\\Local\\Emberhook"},
            {"windows-x86_64", null, null, "\\\\server\\ann", null, "C:\\Users\\ann", "Cp1252",
                "\\\\server\\ann\\Emberhook"},
            {"windows-x86_64", "D:\\Games\\emberhook", null, ru, null, "C:\\Users\\ann", "Cp1252",
                "D:\\Games\\emberhook"},
            {"windows-x86_64", "\\Games", null, null, null, "C:\\Users\\ann", "Cp1252",
                "refused: -Demberhook.cache=\\Games is not an absolute path to a folder"},
            {"windows-x86_64", null, null, null, null, "?", "Cp1252",
                "refused: no folder of yours to unpack the library into (user.home is \"?\", and"
                    + " $HOME is unset): name one with -Demberhook.cache=FOLDER"},
            // A profile the system code page cannot spell: HotSpot loads DLLs
            // through the ANSI calls.
            {"windows-x86_64", null, null, ru, null, "C:\\Users\\x", "Cp1251", ru + "\\Emberhook"},
            {"windows-x86_64", null, null, ru, null, "C:\\Users\\x", "UTF-8", ru + "\\Emberhook"},
            {"windows-x86_64", null, null, ru, null, "C:\\Users\\x", "Cp1252",
                "refused: the folder " + ru + "\\Emberhook cannot be spelled in this JVM's"
                    + " file-name encoding (Cp1252): " + use},
            {"windows-x86_64", null, null, zh, null, "C:\\Users\\x", "GBK", zh + "\\Emberhook"},
            {"windows-x86_64", null, null, zh, null, "C:\\Users\\x", "Cp1251",
                "refused: the folder " + zh + "\\Emberhook cannot be spelled in this JVM's"
                    + " file-name encoding (Cp1251): " + use},
            {"windows-x86_64", "D:\\\u0418\u0433\u0440\u044b", null, null, null, "C:\\Users\\x",
                "Cp1252",
                "refused: the folder D:\\\u0418\u0433\u0440\u044b cannot be spelled in"
                    + " this JVM's file-name encoding (Cp1252): " + use},
        };
        for (String[] c : cases) {
            Map<String, String> env = new HashMap<String, String>();
            String[] names = {"XDG_CACHE_HOME", "LOCALAPPDATA", "HOME"};
            for (int i = 0; i < names.length; i++) {
                if (c[2 + i] != null) {
                    env.put(names[i], c[2 + i]);
                }
            }
            String got;
            try {
                got = CacheFolder.root(c[0], c[1], env, c[5], c[6]);
            } catch (Refusal e) {
                got = "refused: " + e.getMessage();
            }
            expect(got.equals(c[7]), "root" + Arrays.toString(c) + ": " + got);
        }
    }

    private static void sumsFormat() throws IOException {
        String hash = sha256(new byte[0]);
        String name = "linux-x86_64/libEmberhook.so";
        // Unix and Windows line ends, a last line without one.
        String[] good = {hash + "  " + name + "\n", hash + "  " + name + "\r\n", hash + "  " + name,
            "\n" + hash + "  " + name + "\r\n\r\n"};
        for (String text : good) {
            try {
                Map<String, String> sums = NativeLibrary.parseSums(text);
                expect(sums.equals(Collections.singletonMap(name, hash)),
                    "parseSums(" + text + "): " + sums);
            } catch (Refusal e) {
                failures.add("parseSums refused a good file: " + e.getMessage());
            }
        }
        String[] bad = {hash + " " + name, hash.substring(1) + "  x/y",
            hash.toUpperCase() + "  x/y", name, hash + "  ", hash + "\t" + name};
        for (String line : bad) {
            try {
                NativeLibrary.parseSums(line + "\n");
                failures.add("parseSums took a bad line: " + line);
            } catch (Refusal e) {
                expect(e.getMessage().equals("the jar's emberhook/SHA256SUMS has a line that is not"
                           + " \"SHA-256  NAME\": " + line + ": the jar is damaged"),
                    "bad line refusal: " + e.getMessage());
            }
        }
    }

    private static byte[] elf(int machine) {
        byte[] h = new byte[64];
        h[0] = 0x7f;
        h[1] = 'E';
        h[2] = 'L';
        h[3] = 'F';
        h[4] = 2;
        h[5] = 1;
        h[0x12] = (byte) machine;
        h[0x13] = (byte) (machine >> 8);
        return h;
    }

    private static byte[] pe(int machine) {
        byte[] h = new byte[0x100];
        h[0] = 'M';
        h[1] = 'Z';
        h[0x3c] = (byte) 0x80;
        h[0x80] = 'P';
        h[0x81] = 'E';
        h[0x84] = (byte) machine;
        h[0x85] = (byte) (machine >> 8);
        return h;
    }

    /** A library's header against the JVM that loads it by =PATH. */
    private static void libraryKinds(Path base) throws Exception {
        Object[][] kinds = {
            {elf(62), "Linux x86-64"},
            {elf(183), "Linux aarch64"},
            {elf(3), "Linux x86"},
            {elf(40), "Linux arm"},
            {elf(243), null},
            {pe(0x8664), "Windows x86-64"},
            {pe(0xaa64), "Windows aarch64"},
            {pe(0x14c), "Windows x86"},
            {pe(0x1c4), null},
            {"#!/bin/sh\n".getBytes(StandardCharsets.UTF_8), null},
            {new byte[3], null},
        };
        for (Object[] k : kinds) {
            String got = Platform.builtFor((byte[]) k[0]);
            expect(k[1] == null ? got == null : k[1].equals(got),
                "builtFor -> " + got + ", expected " + k[1]);
        }
        // file header, os.name, os.arch -> what the refusal says
        Object[][] cases = {
            {elf(183), "Linux", "amd64",
                "it is a library for Linux aarch64, and this JVM runs Linux on amd64"},
            {elf(62), "Linux", "aarch64",
                "it is a library for Linux x86-64, and this JVM runs Linux on aarch64"},
            {pe(0x8664), "Linux", "amd64",
                "it is a library for Windows x86-64, and this JVM runs Linux on amd64"},
            {elf(62), "Windows 11", "amd64",
                "it is a library for Linux x86-64, and this JVM runs Windows 11 on amd64"},
            {pe(0x8664), "Windows 10", "x86",
                "it is a library for Windows x86-64, and this JVM runs Windows 10 on x86"},
            {elf(62), "Linux", "amd64", null},
            {elf(183), "Linux", "aarch64", null},
            {pe(0x8664), "Windows 10", "amd64", null},
            {new byte[0], "Linux", "amd64", null},
        };
        Path file = base.resolve("library");
        for (Object[] c : cases) {
            Files.write(file, (byte[]) c[0]);
            String got = Platform.mismatch(file.toFile(), (String) c[1], (String) c[2]);
            expect(c[3] == null ? got == null : c[3].equals(got),
                "mismatch on " + c[1] + "/" + c[2] + ": " + got + ", expected " + c[3]);
        }
        expect(Platform.mismatch(base.resolve("missing").toFile(), "Linux", "amd64") == null,
            "missing file");
    }

    /** A process's memory map on each C library, as /proc/self/maps shows it. */
    private static void muslDetection(Path base) throws Exception {
        String jvm = "7f3a00000000-7f3a00200000 r-xp 00000000 08:01 1234 "
            + "/usr/lib/jvm/java-17/lib/server/libjvm.so\n";
        Object[][] maps = {
            {"7f3b00000000-7f3b00020000 r-xp 00000000 08:01 99 /lib/ld-musl-x86_64.so.1\n", true},
            {"ffff8000-ffff9000 r-xp 00000000 08:01 99 /lib/ld-musl-aarch64.so.1\n", true},
            {"7f3b00000000-7f3b00020000 r-xp 00000000 08:01 98 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
                    + "7f3b00100000-7f3b00120000 r-xp 00000000 08:01 97 "
                    + "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2\n",
                false},
            // glibc's JVM on a system that has musl installed beside it
            {"7f3b00000000-7f3b00020000 r-xp 00000000 08:01 98 /usr/lib/x86_64-linux-gnu/libc.so.6\n",
                false},
            {"", false},
        };
        Path file = base.resolve("maps");
        for (Object[] m : maps) {
            Files.write(file, (jvm + m[0]).getBytes(StandardCharsets.UTF_8));
            expect(Platform.isMusl(file.toFile()) == (Boolean) m[1], "isMusl(" + m[0] + ")");
        }
        expect(!Platform.isMusl(base.resolve("no-proc").toFile()), "isMusl without /proc");
        // This JVM is glibc's, whatever else /lib holds.
        expect(!Platform.isMusl(new File("/proc/self/maps")), "isMusl of this JVM");
    }

    private static void sh(String... command) throws Exception {
        Process p = new ProcessBuilder(command).inheritIO().start();
        if (p.waitFor() != 0) {
            throw new IllegalStateException("failed: " + Arrays.toString(command));
        }
    }

    private static String checkFolder(Path dir) {
        try {
            CacheFolder.check(dir.toRealPath(), false);
            return "ok";
        } catch (Exception e) {
            return e.getMessage();
        }
    }

    private static String writable(Path dir, String who, String mode) throws IOException {
        Path real = dir.toRealPath();
        return "unsafe folder " + real + ": " + who + " (" + mode + "): run chmod g-w,o-w " + real
            + ", or name another folder with -Demberhook.cache=FOLDER";
    }

    private static String notOurs(Path dir, String owner) throws IOException {
        return "unsafe folder " + dir.toRealPath() + ": it belongs to " + owner
            + ", not to root: name a folder of your own with -Demberhook.cache=FOLDER";
    }

    /** Folders in a private base folder, each made unsafe in one way. */
    private static void folderSafety(Path base) throws Exception {
        UserPrincipalLookupService users = base.getFileSystem().getUserPrincipalLookupService();
        Path own = Files.createDirectory(base.resolve("own"));
        Path open = Files.createDirectory(base.resolve("open"));
        sh("chmod", "0777", open.toString());
        Path openChild = Files.createDirectory(open.resolve("child"));
        Path sticky = Files.createDirectory(base.resolve("sticky"));
        sh("chmod", "1777", sticky.toString());
        Path stickyMine = Files.createDirectory(sticky.resolve("mine"));
        Path stickyTheirs = Files.createDirectory(sticky.resolve("theirs"));
        Path theirs = Files.createDirectory(base.resolve("theirs"));
        Path nameless = Files.createDirectory(base.resolve("nameless-owner"));
        sh("chown", "54321", nameless.toString());
        Path theirSticky = Files.createDirectory(base.resolve("their-sticky"));
        sh("chmod", "1777", theirSticky.toString());
        Path belowTheirSticky = Files.createDirectory(theirSticky.resolve("mine"));
        Path group = Files.createDirectory(base.resolve("group"));
        sh("chmod", "0770", group.toString());
        Files.setOwner(theirs, users.lookupPrincipalByName("nobody"));
        Files.setOwner(stickyTheirs, users.lookupPrincipalByName("nobody"));
        Files.setOwner(theirSticky, users.lookupPrincipalByName("nobody"));
        Files.getFileAttributeView(group, java.nio.file.attribute.PosixFileAttributeView.class)
            .setGroup(users.lookupPrincipalByGroupName("daemon"));
        // The user's own group counts as others: it may have other members.
        Path ownGroup = Files.createDirectory(base.resolve("own-group"));
        sh("chmod", "0770", ownGroup.toString());
        Object[][] cases = {
            {own, "ok"},
            {stickyMine, "ok"},
            {ownGroup,
                writable(
                    ownGroup, "its group (root) or an ACL lets others write to it", "rwxrwx---")},
            {group,
                writable(
                    group, "its group (daemon) or an ACL lets others write to it", "rwxrwx---")},
            {open, writable(open, "every user can write to it", "rwxrwxrwx")},
            {openChild, writable(open, "every user can write to it", "rwxrwxrwx")},
            {sticky, writable(sticky, "every user can write to it", "rwxrwxrwx")},
            {stickyTheirs, notOurs(stickyTheirs, "nobody (uid 65534)")},
            {theirs, notOurs(theirs, "nobody (uid 65534)")},
            {nameless, notOurs(nameless, "uid 54321")},
            {belowTheirSticky, notOurs(theirSticky, "nobody (uid 65534)")},
        };
        for (Object[] c : cases) {
            String got = checkFolder((Path) c[0]);
            expect(got.equals(c[1]), "folder " + c[0] + ": " + got + ", expected " + c[1]);
        }
    }

    private static Object inode(Path p) throws Exception {
        return Files
            .readAttributes(
                p, java.nio.file.attribute.BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS)
            .fileKey();
    }

    /** A library of some size whose bytes are not all alike. */
    private static byte[] library() {
        byte[] lib = new byte[200000];
        for (int i = 0; i < lib.length; i++) {
            lib[i] = (byte) (i * 31 + (i >> 9));
        }
        return lib;
    }

    private static final String ENTRY = "emberhook/linux-x86_64/libEmberhook.so";

    /** A jar that carries LIB, compressed, as the agent jar does. */
    private static JarFile jarWith(Path file, byte[] lib) throws IOException {
        try (JarOutputStream out = new JarOutputStream(Files.newOutputStream(file))) {
            out.putNextEntry(new JarEntry(ENTRY));
            out.write(lib);
            out.closeEntry();
        }
        return new JarFile(file.toFile());
    }

    /** place() of JAR's library, recorded with SHA256, and what it printed. */
    private static String place(Path dir, JarFile jar, String sha256) throws Refusal {
        PrintStream err = System.err;
        ByteArrayOutputStream said = new ByteArrayOutputStream();
        System.setErr(new PrintStream(said, true));
        try {
            NativeLibrary.place(dir, "libEmberhook.so", jar, jar.getJarEntry(ENTRY), sha256);
        } finally {
            System.setErr(err);
        }
        return new String(said.toByteArray(), StandardCharsets.UTF_8);
    }

    private static void placing(Path base) throws Exception {
        final byte[] lib = library();
        final JarFile jar = jarWith(base.resolve("lib.jar"), lib);
        final String hash = sha256(lib);
        Path dir = base.resolve("cache").resolve(hash);
        Path placed = dir.resolve("libEmberhook.so");

        expect(place(dir, jar, hash).isEmpty(), "a fresh copy is placed quietly");
        expect(Arrays.equals(Files.readAllBytes(placed), lib), "fresh file's bytes");
        expect(
            PosixFilePermissions.toString(Files.getPosixFilePermissions(dir)).equals("rwx------"),
            "a new folder is the user's only");
        Object before = inode(placed);
        expect(place(dir, jar, hash).isEmpty() && inode(placed).equals(before),
            "a good file is reused");

        // What is found where the library should be -> what the one line says.
        byte[] altered = lib.clone();
        altered[lib.length / 2] ^= 1;
        final Path good = base.resolve("elsewhere.so");
        Files.write(good, lib);
        String replaced =
            "[Emberhook] Replaced " + dir.toRealPath().resolve("libEmberhook.so") + ": ";
        Object[][] cases = {
            {"altered", "its bytes differed from the library in the jar"},
            {"truncated", "it was 1000 bytes long, and the library in the jar is 200000 bytes"},
            // Read whole, it would not fit in this JVM's memory.
            {"huge", "it was 68719476736 bytes long, and the library in the jar is 200000 bytes"},
            {"link", "it was a link, not a file"},
            {"theirs", "it belonged to nobody (uid 65534), not to you"},
        };
        for (Object[] c : cases) {
            Files.delete(placed);
            String kind = (String) c[0];
            if (kind.equals("altered")) {
                Files.write(placed, altered);
            } else if (kind.equals("truncated")) {
                Files.write(placed, Arrays.copyOf(lib, 1000));
            } else if (kind.equals("huge")) {
                try (RandomAccessFile f = new RandomAccessFile(placed.toFile(), "rw")) {
                    f.setLength(64L << 30); // sparse
                }
            } else if (kind.equals("link")) {
                Files.createSymbolicLink(placed, good);
            } else {
                Files.write(placed, lib);
                sh("chown", "nobody", placed.toString());
            }
            String said = place(dir, jar, hash);
            expect(said.equals(replaced + c[1] + "\n"), kind + " file: said " + said);
            expect(Files.isRegularFile(placed, LinkOption.NOFOLLOW_LINKS)
                    && Arrays.equals(Files.readAllBytes(placed), lib),
                kind + " file: not replaced by the library");
        }

        // Threads racing into a fresh folder all get the whole file, none says
        // it replaced one, and no temporary file is left behind.
        final Path raced = base.resolve("race").resolve(hash);
        PrintStream err = System.err;
        ByteArrayOutputStream said = new ByteArrayOutputStream();
        System.setErr(new PrintStream(said, true));
        ExecutorService pool = Executors.newFixedThreadPool(8);
        List<Future<String>> results = new ArrayList<Future<String>>();
        for (int i = 0; i < 32; i++) {
            results.add(pool.submit(new Callable<String>() {
                @Override
                public String call() throws Exception {
                    NativeLibrary.place(
                        raced, "libEmberhook.so", jar, jar.getJarEntry(ENTRY), hash);
                    return "";
                }
            }));
        }
        try {
            for (Future<String> result : results) {
                try {
                    result.get();
                } catch (Exception e) {
                    failures.add("a racing place() failed: " + e.getCause());
                }
            }
        } finally {
            System.setErr(err);
            pool.shutdown();
        }
        expect(said.size() == 0, "the race printed: " + said);
        expect(Arrays.equals(Files.readAllBytes(raced.resolve("libEmberhook.so")), lib),
            "raced file's bytes");
        List<String> left = new ArrayList<String>();
        for (Path p : Files.newDirectoryStream(raced)) {
            left.add(p.getFileName().toString());
        }
        expect(
            left.equals(Collections.singletonList("libEmberhook.so")), "after the race: " + left);

        // Below a sticky folder like /tmp, a folder of this user's own is made and used.
        Path sticky = Files.createDirectory(base.resolve("sticky-cache"));
        sh("chmod", "1777", sticky.toString());
        Path mine = sticky.resolve("mine").resolve(hash);
        place(mine, jar, hash);
        expect(Arrays.equals(Files.readAllBytes(mine.resolve("libEmberhook.so")), lib),
            "placed below a sticky folder");

        // A folder another user could write to is refused before anything is written.
        Path open = Files.createDirectory(base.resolve("open-cache"));
        sh("chmod", "0777", open.toString());
        try {
            place(open.resolve(hash), jar, hash);
            failures.add("place() used a folder under a world-writable one");
        } catch (Refusal e) {
            expect(e.getMessage().equals(writable(open, "every user can write to it", "rwxrwxrwx")),
                "refusal: " + e.getMessage());
            expect(!Files.exists(open.resolve(hash)), "nothing made in it");
        }

        // A jar whose library lacks its recorded SHA-256 leaves nothing behind.
        JarFile damaged = jarWith(base.resolve("damaged.jar"), altered);
        Path none = base.resolve("none").resolve(hash);
        try {
            place(none, damaged, hash);
            failures.add("place() took a damaged jar's library");
        } catch (Refusal e) {
            expect(e.getMessage().equals(ENTRY + " in " + damaged.getName()
                       + " does not match the SHA-256 recorded when the jar was built:"
                       + " the jar is damaged"),
                "damaged jar: " + e.getMessage());
            expect(!Files.exists(none), "a damaged jar made a folder");
        }
        jar.close();
        damaged.close();
    }

    /**
     * A user with no name, as a container's numeric user is: the JVM says
     * user.name "?", so ownership must go by user id. This test runs itself
     * again as such a user, to unpack into a cache folder of its own.
     */
    private static void namelessUser(Path base) throws Exception {
        String uid = "54321";
        Path home = Files.createDirectory(base.resolve("nameless"));
        sh("chown", uid + ":" + uid, base.toString(), home.toString());
        String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
        // The class path may lie where that user cannot enter (a checkout
        // under /root): it runs from a copy it can read.
        List<String> classPath = new ArrayList<String>();
        for (String entry : System.getProperty("java.class.path").split(File.pathSeparator)) {
            String copy = base.resolve("classes" + classPath.size()).toString();
            sh("cp", "-R", entry, copy);
            sh("chmod", "-R", "a+rX", copy);
            classPath.add(copy);
        }
        Process p = new ProcessBuilder("setpriv", "--reuid=" + uid, "--regid=" + uid,
            "--clear-groups", java, "-cp", String.join(File.pathSeparator, classPath),
            NativeLibraryTest.class.getName(), "place", home.toString())
                        .redirectErrorStream(true)
                        .start();
        String out =
            new String(NativeLibrary.readAll(p.getInputStream(), 1 << 20), StandardCharsets.UTF_8);
        expect(p.waitFor() == 0 && out.equals("placed\n"), "as user " + uid + ": " + out);
        sh("chown", "0:0", base.toString());
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 2 && args[0].equals("place")) { // the nameless user's side
            byte[] lib = library();
            JarFile jar = jarWith(Paths.get(args[1], "lib.jar"), lib);
            String hash = sha256(lib);
            Path placed = NativeLibrary.place(Paths.get(args[1], "cache", hash), "libEmberhook.so",
                jar, jar.getJarEntry(ENTRY), hash);
            String said = place(placed.getParent(), jar, hash); // found in place, quietly
            System.out.println(Arrays.equals(Files.readAllBytes(placed), lib) && said.isEmpty()
                    ? "placed"
                    : "wrong bytes, or said " + said);
            return;
        }
        selection();
        cacheRoots();
        sumsFormat();
        Path base = Files.createTempDirectory("emberhook-jar-test");
        try {
            folderSafety(base);
            libraryKinds(base);
            muslDetection(base);
            namelessUser(base);
            placing(base);
        } finally {
            sh("rm", "-rf", base.toString());
        }
        for (String failure : failures) {
            System.out.println("FAILED: " + failure);
        }
        System.out.println("NativeLibraryTest: " + (failures.isEmpty() ? "ok" : "FAILED"));
        System.exit(failures.isEmpty() ? 0 : 1);
    }
}
