package ru.kestrane;

import java.io.File;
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

    private static Map<String, String> sums(String... names) {
        Map<String, String> sums = new HashMap<String, String>();
        for (String name : names) {
            sums.put(name, NativeLibrary.sha256(name.getBytes(StandardCharsets.UTF_8)));
        }
        return sums;
    }

    private static String select(Map<String, String> sums, String osName, String osArch) {
        try {
            return NativeLibrary.select(sums, osName, osArch);
        } catch (NativeLibrary.Refusal e) {
            return "refused: " + e.getMessage();
        }
    }

    private static void selection() {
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
        String[][] cases = {
            // platform, XDG_CACHE_HOME, LOCALAPPDATA, home -> root
            {"linux-x86_64", null, null, "/home/ann", "/home/ann/.cache/emberhook"},
            {"linux-aarch64", "/srv/cache", null, "/home/ann", "/srv/cache/emberhook"},
            {"linux-x86_64", "relative/cache", null, "/home/ann", "/home/ann/.cache/emberhook"},
            {"linux-x86_64", "", null, "/home/ann", "/home/ann/.cache/emberhook"},
            {"windows-x86_64", "/srv/cache", "/users/ann/AppData/Local", "/users/ann",
                "/users/ann/AppData/Local/Emberhook"},
            {"windows-x86_64", null, null, "/users/ann", "/users/ann/AppData/Local/Emberhook"},
        };
        for (String[] c : cases) {
            Map<String, String> env = new HashMap<String, String>();
            if (c[1] != null) {
                env.put("XDG_CACHE_HOME", c[1]);
            }
            if (c[2] != null) {
                env.put("LOCALAPPDATA", c[2]);
            }
            Path got = NativeLibrary.cacheRoot(c[0], env, c[3]);
            expect(got.equals(Paths.get(c[4])), "cacheRoot" + Arrays.toString(c) + ": " + got);
        }
    }

    private static void sumsFormat() {
        String hash = NativeLibrary.sha256(new byte[0]);
        try {
            Map<String, String> sums =
                NativeLibrary.parseSums(hash + "  linux-x86_64/libEmberhook.so\n");
            expect(sums.equals(Collections.singletonMap("linux-x86_64/libEmberhook.so", hash)),
                "parseSums: " + sums);
        } catch (NativeLibrary.Refusal e) {
            failures.add("parseSums refused a good line: " + e.getMessage());
        }
        String[] bad = {hash + " linux-x86_64/libEmberhook.so", hash.substring(1) + "  x/y",
            hash.toUpperCase() + "  x/y", "linux-x86_64/libEmberhook.so"};
        for (String line : bad) {
            try {
                NativeLibrary.parseSums(line + "\n");
                failures.add("parseSums took a bad line: " + line);
            } catch (NativeLibrary.Refusal expected) {
                // refused, as it should be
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
            String got = NativeLibrary.builtFor((byte[]) k[0]);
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
            String got = NativeLibrary.mismatch(file.toFile(), (String) c[1], (String) c[2]);
            expect(c[3] == null ? got == null : c[3].equals(got),
                "mismatch on " + c[1] + "/" + c[2] + ": " + got + ", expected " + c[3]);
        }
        expect(NativeLibrary.mismatch(base.resolve("missing").toFile(), "Linux", "amd64") == null,
            "missing file");
    }

    private static void sh(String... command) throws Exception {
        Process p = new ProcessBuilder(command).inheritIO().start();
        if (p.waitFor() != 0) {
            throw new IllegalStateException("failed: " + Arrays.toString(command));
        }
    }

    private static String checkFolder(Path dir) {
        try {
            NativeLibrary.checkOnlyUserCanWrite(dir.toRealPath(), false);
            return "ok";
        } catch (Exception e) {
            return e.getMessage();
        }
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
        Path group = Files.createDirectory(base.resolve("group"));
        sh("chmod", "0770", group.toString());
        Files.setOwner(theirs, users.lookupPrincipalByName("nobody"));
        Files.setOwner(stickyTheirs, users.lookupPrincipalByName("nobody"));
        Files.getFileAttributeView(group, java.nio.file.attribute.PosixFileAttributeView.class)
            .setGroup(users.lookupPrincipalByGroupName("daemon"));
        Path ownGroup = Files.createDirectory(base.resolve("own-group"));
        sh("chmod", "0770", ownGroup.toString()); // the group is the owner's own
        Object[][] cases = {
            {own, "ok"},
            {stickyMine, "ok"},
            {ownGroup, "ok"},
            {open, "unsafe folder " + open + ": other users can write to it (rwxrwxrwx)"},
            {openChild, "unsafe folder " + open + ": other users can write to it (rwxrwxrwx)"},
            {sticky, "unsafe folder " + sticky + ": other users can write to it (rwxrwxrwx)"},
            {stickyTheirs, "unsafe folder " + stickyTheirs + ": it belongs to nobody, not to root"},
            {theirs, "unsafe folder " + theirs + ": it belongs to nobody, not to root"},
            {group, "unsafe folder " + group + ": group daemon can write to it (rwxrwx---)"},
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

    private static void placing(Path base) throws Exception {
        byte[] lib = "the library's bytes".getBytes(StandardCharsets.UTF_8);
        String hash = NativeLibrary.sha256(lib);
        Path dir = base.resolve("cache").resolve(hash);

        Path placed = NativeLibrary.place(dir, "libEmberhook.so", lib, hash);
        expect(placed.equals(dir.toRealPath().resolve("libEmberhook.so")), "placed at " + placed);
        expect(Arrays.equals(Files.readAllBytes(placed), lib), "fresh file's bytes");
        expect(
            PosixFilePermissions.toString(Files.getPosixFilePermissions(dir)).equals("rwx------"),
            "a new folder is the user's only");

        // A whole file is kept as it is; a damaged one or a link is replaced.
        Object before = inode(placed);
        NativeLibrary.place(dir, "libEmberhook.so", lib, hash);
        expect(inode(placed).equals(before), "a good file is reused");
        Files.write(placed, "damaged".getBytes(StandardCharsets.UTF_8));
        NativeLibrary.place(dir, "libEmberhook.so", lib, hash);
        expect(Arrays.equals(Files.readAllBytes(placed), lib), "a damaged file is replaced");
        Path good = base.resolve("elsewhere.so");
        Files.write(good, lib);
        Files.delete(placed);
        Files.createSymbolicLink(placed, good);
        NativeLibrary.place(dir, "libEmberhook.so", lib, hash);
        expect(
            Files.isRegularFile(placed, LinkOption.NOFOLLOW_LINKS), "a link is replaced by a file");

        // Threads racing into a fresh folder all get the whole file, and no
        // temporary file is left behind.
        final Path raced = base.resolve("race").resolve(hash);
        final byte[] bytes = lib;
        final String sum = hash;
        ExecutorService pool = Executors.newFixedThreadPool(8);
        List<Future<Path>> results = new ArrayList<Future<Path>>();
        for (int i = 0; i < 32; i++) {
            results.add(pool.submit(new Callable<Path>() {
                @Override
                public Path call() throws Exception {
                    return NativeLibrary.place(raced, "libEmberhook.so", bytes, sum);
                }
            }));
        }
        for (Future<Path> result : results) {
            try {
                Path p = result.get();
                expect(Arrays.equals(Files.readAllBytes(p), bytes), "raced file's bytes");
            } catch (Exception e) {
                failures.add("a racing place() failed: " + e.getCause());
            }
        }
        pool.shutdown();
        List<String> left = new ArrayList<String>();
        for (Path p : Files.newDirectoryStream(raced)) {
            left.add(p.getFileName().toString());
        }
        expect(
            left.equals(Collections.singletonList("libEmberhook.so")), "after the race: " + left);

        // Below a sticky folder like /tmp, a folder of this user's own is made and used.
        Path sticky = Files.createDirectory(base.resolve("sticky-cache"));
        sh("chmod", "1777", sticky.toString());
        Path underSticky =
            NativeLibrary.place(sticky.resolve("mine").resolve(hash), "libEmberhook.so", lib, hash);
        expect(Arrays.equals(Files.readAllBytes(underSticky), lib), "placed below a sticky folder");

        // A folder another user could write to is refused before anything is written.
        Path open = Files.createDirectory(base.resolve("open-cache"));
        sh("chmod", "0777", open.toString());
        try {
            NativeLibrary.place(open.resolve(hash), "libEmberhook.so", lib, hash);
            failures.add("place() used a folder under a world-writable one");
        } catch (NativeLibrary.Refusal e) {
            expect(e.getMessage().equals("unsafe folder " + open.toRealPath()
                       + ": other users can write to it (rwxrwxrwx)"),
                "refusal: " + e.getMessage());
            expect(!Files.exists(open.resolve(hash)), "nothing made in it");
        }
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
            NativeLibraryTest.class.getName(), "place", home.resolve("cache").toString())
                        .redirectErrorStream(true)
                        .start();
        String out = new String(NativeLibrary.readAll(p.getInputStream()), StandardCharsets.UTF_8);
        expect(p.waitFor() == 0 && out.equals("placed\n"), "as user " + uid + ": " + out);
        sh("chown", "0:0", base.toString());
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 2 && args[0].equals("place")) { // the nameless user's side
            byte[] lib = "the library's bytes".getBytes(StandardCharsets.UTF_8);
            String hash = NativeLibrary.sha256(lib);
            Path placed =
                NativeLibrary.place(Paths.get(args[1], hash), "libEmberhook.so", lib, hash);
            System.out.println(
                Arrays.equals(Files.readAllBytes(placed), lib) ? "placed" : "wrong bytes");
            return;
        }
        selection();
        cacheRoots();
        sumsFormat();
        Path base = Files.createTempDirectory("emberhook-jar-test");
        try {
            folderSafety(base);
            libraryKinds(base);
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
