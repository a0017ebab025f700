package ru.kestrane;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.io.RandomAccessFile;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.nio.file.attribute.UserPrincipalLookupService;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.EnumSet;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.jar.JarOutputStream;
import java.util.regex.Pattern;

/**
 * The agent's choice of library, its cache folder, the folder safety check and
 * the unpacking, without a JVM per case: os.name and os.arch of every system a
 * JVM reports (Windows included, which cannot run here) go in as text. Run as
 * root: it hands folders to other users (nobody, daemon, a user with no name).
 *
 *   java -cp AGENT-CLASSES:TEST-CLASSES ru.kestrane.JarLogicTest
 */
public final class JarLogicTest {
    private static final List<String> failures = new ArrayList<String>();
    /** Why parts were skipped: what this machine or user cannot give them. */
    private static final List<String> skipped = new ArrayList<String>();
    /** The section running now, which names each of its failures. */
    private static String section = "setup";

    /** A failure when not OK: WHAT names the case and what differed. */
    private static void expect(boolean ok, String what) {
        if (!ok) {
            failures.add(section + ": " + what);
        }
    }

    /** A failure naming the case WHAT when GOT is not EXPECTED (either may be null). */
    private static void same(String what, Object expected, Object got) {
        boolean equal = expected == null ? got == null : expected.equals(got);
        expect(equal, what + ": expected " + expected + ", got " + got);
    }

    /** One section of the test: a body whose failures, and what it throws, name it. */
    private interface Body {
        void run() throws Exception;
    }

    private static void section(String name, Body body) {
        section = name;
        try {
            body.run();
        } catch (Exception e) {
            expect(false, "threw " + e);
        }
    }

    /** Every line the agent would print that a case made, for plainWords(). */
    private static final List<String> lines = new ArrayList<String>();

    /** A refusal's text, kept for plainWords(). */
    private static String refused(Refusal e) {
        lines.add(e.getMessage());
        return "refused: " + e.getMessage();
    }

    /**
     * The words that name what to do, one of which ends every line (after the
     * last ": "; a flag's own colon, -Xshare:off, is part of it).
     */
    private static final Pattern FIX = Pattern.compile(": (run|name|give|set|add|remove|download|"
        + "put|move|free|grant|load|check|use|take|free|copy)\\b(?:[^:]|:\\S)*$");
    /** A class name ("java.nio.file.AccessDeniedException", "IOException"). */
    private static final Pattern CLASS =
        Pattern.compile("\\b(java|javax|sun|jdk)\\.[a-z]|[A-Z][A-Za-z]*(Exception|Error)\\b");

    /**
     * Every line the cases made holds no class name and ends with what to do
     * (a line that only reports a replaced file, which needs nothing, aside).
     */
    private static void plainWords() {
        expect(lines.size() > 20, "too few lines gathered: " + lines);
        for (String line : lines) {
            expect(!CLASS.matcher(line).find(), "a class name in: " + line);
            expect(line.startsWith("[Emberhook] Replaced ") || FIX.matcher(line).find(),
                "no fix named in: " + line);
        }
    }

    private static String sha256(byte[] bytes) throws IOException {
        try {
            return Bytes.hex(java.security.MessageDigest.getInstance("SHA-256").digest(bytes));
        } catch (java.security.NoSuchAlgorithmException e) {
            throw new IOException(e);
        }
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
            return AgentJar.select(sums, Host.of(osName, osArch));
        } catch (Refusal e) {
            return "refused: " + e.getMessage();
        }
    }

    private static void selection() throws IOException {
        Map<String, String> full = sums("linux-x86_64/libEmberhook.so",
            "linux-aarch64/libEmberhook.so", "windows-x86_64/Emberhook.dll");
        String refusedFull = "in this jar, which has linux-aarch64, linux-x86_64, windows-x86_64:"
            + " use a Java for one of those";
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
            if (got.startsWith("refused: ")) {
                lines.add(got.substring("refused: ".length()));
            }
            same("select(" + c[0] + ", " + c[1] + ")", c[2], got);
        }
        // A jar of one build carries one library: the others are refused by name.
        Map<String, String> arm = sums("linux-aarch64/libEmberhook.so");
        expect(select(arm, "Linux", "aarch64").equals("linux-aarch64/libEmberhook.so"),
            "one-library jar");
        String got = select(arm, "Linux", "amd64");
        expect(got.equals(
                   "refused: no library for Linux on amd64 in this jar, which has linux-aarch64:"
                   + " use a Java for one of those"),
            "one-library jar on another processor: " + got);
    }

    /** The host of a platform name, as its JVM reports it. */
    private static Host host(String platform) {
        return platform.startsWith("windows-")
            ? Host.of("Windows 10", "amd64")
            : Host.of("Linux", platform.endsWith("aarch64") ? "aarch64" : "amd64");
    }

    /**
     * A folder rule that knows only which folders are the user's own (all
     * of them when OURS is null) and the user's id (none when null).
     */
    private static FolderRule homes(final Set<String> ours, final String uid) {
        return homes(ours, uid, Collections.<String>emptySet());
    }

    /** The same, where the cache roots in UNSAFE are refused as a group may write to them. */
    private static FolderRule homes(final Set<String> ours, final String uid,
        final Set<String> unsafe) {
        return new FolderRule() {
            @Override
            public Refusal unusable(String root) {
                return unsafe.contains(root)
                    ? new Refusal("unsafe folder " + root, "its group can write to it",
                        Fix.ANOTHER_FOLDER)
                    : null;
            }

            @Override
            public TempRoot tempRoot(Path tmp, String name) {
                throw new UnsupportedOperationException();
            }

            @Override
            public boolean ownFolder(String path) {
                return ours == null || ours.contains(path);
            }

            @Override
            public String userId() {
                return uid;
            }

            @Override
            public void checkFolder(Path real, boolean childOurs) {
                throw new UnsupportedOperationException();
            }

            @Override
            public FolderRule.Mismatch checkFile(Path file, long[] size) {
                throw new UnsupportedOperationException();
            }

            @Override
            public void makeFolder(Path dir) {
                throw new UnsupportedOperationException();
            }

            @Override
            public boolean owns(Path path) {
                throw new UnsupportedOperationException();
            }

            @Override
            public String ownerAndMode(Path dir) {
                throw new UnsupportedOperationException();
            }
        };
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
            // Taken as written: "a/.." never makes "a" on the way.
            {"linux-x86_64", null, "/x/a/../b", null, null, "/home/ann", "UTF-8", "/x/b/emberhook"},
            {"linux-x86_64", "/srv/./game//.emberhook/", null, null, null, "/home/ann", "UTF-8",
                "/srv/game/.emberhook"},
            {"linux-x86_64", "/../srv", null, null, null, "/home/ann", "UTF-8", "/srv"},
            {"linux-x86_64", null, null, null, null, "/home/ann/../bob/", "UTF-8",
                "/home/bob/.cache/emberhook"},
            {"windows-x86_64", null, null, "C:\\Users\\ann\\..\\bob\\AppData\\Local", null,
                "C:\\Users\\x", "Cp1252", "C:\\Users\\bob\\AppData\\Local\\Emberhook"},
            {"windows-x86_64", "D:/Games/./emberhook", null, null, null, "C:\\Users\\x", "Cp1252",
                "D:\\Games\\emberhook"},
            {"linux-x86_64", "game/.emberhook", null, null, null, "/home/ann", "UTF-8",
                "refused: -Demberhook.cache=game/.emberhook is not an absolute path to a folder: give an absolute one"},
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
                "refused: -Demberhook.cache=\\Games is not an absolute path to a folder: give an absolute one"},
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
                got = CacheRoot.choose(host(c[0]), c[1], env, c[5], c[6], null, homes(null, null))
                          .path;
            } catch (Refusal e) {
                got = refused(e);
            }
            same("root" + Arrays.toString(c), c[7], got);
            if (c[0].startsWith("linux")) {
                String warm = WarmStart.root(c[1], null, c[2], c[5], c[4]);
                expect(warm == null || warm.equals(got),
                    "warm root " + Arrays.toString(c) + ": " + warm + ", chosen " + got);
                // Text to mend or spell is the whole way's.
                expect(warm == null
                        || CacheRoot.normal(warm, false).equals(warm) && WarmStart.isAscii(warm),
                    "warm root taken as it is " + Arrays.toString(c) + ": " + warm);
            }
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
                Map<String, String> sums = AgentJar.parseSums(text);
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
                AgentJar.parseSums(line + "\n");
                failures.add("parseSums took a bad line: " + line);
            } catch (Refusal e) {
                expect(e.getMessage().equals("the jar's emberhook/SHA256SUMS has a line that is not"
                           + " \"SHA-256  NAME\": " + line
                           + ": the jar is damaged: download it again"),
                    "bad line refusal: " + e.getMessage());
                refused(e);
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

    /** A Windows account, told apart by name as Windows tells them by SID. */
    private static final class Account implements UserPrincipal {
        private final String name;

        Account(String name) { this.name = name; }

        @Override
        public String getName() {
            return name;
        }

        @Override
        public boolean equals(Object o) {
            return o instanceof Account && ((Account) o).name.equals(name);
        }

        @Override
        public int hashCode() {
            return name.hashCode();
        }
    }

    private static AclEntry ace(
        AclEntryType type, String who, String rights, AclEntryFlag... flags) {
        Set<AclEntryPermission> permissions = EnumSet.noneOf(AclEntryPermission.class);
        for (String right : rights.split(",")) {
            permissions.add(AclEntryPermission.valueOf(right));
        }
        return AclEntry.newBuilder()
            .setType(type)
            .setPrincipal(new Account(who))
            .setPermissions(permissions)
            .setFlags(flags)
            .build();
    }

    /**
     * The Windows folder rule over access control lists as Windows sets them:
     * no Windows JVM runs here, so the lists are written out.
     */
    private static void windowsAcls() {
        Set<UserPrincipal> trusted = new HashSet<UserPrincipal>(Arrays.asList(
            new Account("PC\\ann"), new Account("NT AUTHORITY\\SYSTEM"),
            new Account("BUILTIN\\Administrators"), new Account("NT SERVICE\\TrustedInstaller")));
        AclEntryType allow = AclEntryType.ALLOW;
        String full = "READ_DATA,WRITE_DATA,APPEND_DATA,DELETE,DELETE_CHILD,WRITE_ACL,WRITE_OWNER";
        AclEntry system = ace(allow, "NT AUTHORITY\\SYSTEM", full);
        AclEntry admins = ace(allow, "BUILTIN\\Administrators", full);
        AclEntry ann = ace(allow, "PC\\ann", full);
        // owner, entries, the folder below is safe -> the problem, or null
        Object[][] cases = {
            // A profile folder, as made.
            {"PC\\ann", Arrays.asList(system, admins, ann), false, null},
            // C:\ lets signed-in users make folders, and pass Modify on to them.
            {"NT SERVICE\\TrustedInstaller",
                Arrays.asList(system, admins,
                    ace(allow, "NT AUTHORITY\\Authenticated Users", "APPEND_DATA"),
                    ace(allow, "NT AUTHORITY\\Authenticated Users", "WRITE_DATA,DELETE",
                        AclEntryFlag.INHERIT_ONLY),
                    ace(allow, "BUILTIN\\Users", "READ_DATA")),
                true, null},
            {"NT SERVICE\\TrustedInstaller",
                Arrays.asList(
                    system, ace(allow, "NT AUTHORITY\\Authenticated Users", "APPEND_DATA")),
                false, "NT AUTHORITY\\Authenticated Users may write to it"},
            // A second drive's folder inherits Modify for every signed-in user.
            {"PC\\ann",
                Arrays.asList(ann,
                    ace(allow, "NT AUTHORITY\\Authenticated Users",
                        "READ_DATA,WRITE_DATA,APPEND_DATA,DELETE")),
                true, "NT AUTHORITY\\Authenticated Users may remove or rename what it holds"},
            {"PC\\ann", Arrays.asList(ann, ace(allow, "Everyone", "DELETE_CHILD")), true,
                "Everyone may remove or rename what it holds"},
            {"PC\\ann", Arrays.asList(ann, ace(allow, "PC\\bob", "WRITE_ACL")), true,
                "PC\\bob may remove or rename what it holds"},
            {"PC\\ann", Arrays.asList(ann, ace(allow, "BUILTIN\\Users", "WRITE_DATA")), false,
                "BUILTIN\\Users may write to it"},
            // Denials and audits give no one a right.
            {"PC\\ann",
                Arrays.asList(ann, ace(AclEntryType.DENY, "Everyone", full),
                    ace(AclEntryType.AUDIT, "Everyone", full)),
                false, null},
            {"PC\\bob", Arrays.asList(ann), true, "it belongs to PC\\bob, not to you"},
        };
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked") List<AclEntry> acl = (List<AclEntry>) c[1];
            String got = WindowsFolderRule.problem(
                new Account((String) c[0]), acl, trusted, (Boolean) c[2], "may");
            same("windows " + c[0] + " " + acl, c[3], got);
        }
    }

    /** Little-endian fields into a header. */
    private static void put(byte[] b, int at, long value, int size) {
        for (int i = 0; i < size; i++) {
            b[at + i] = (byte) (value >> (8 * i));
        }
    }

    /**
     * A whole 64-bit ELF file of 592 bytes for MACHINE: two program headers
     * (a load segment of LOAD bytes from 0, a dynamic one), and three
     * sections (none, 100 bytes of code at 300, 100000 bytes of bss) whose
     * table ends the file.
     */
    private static byte[] elfFile(int machine, long load) {
        byte[] f = new byte[592];
        System.arraycopy(elf(machine), 0, f, 0, 64);
        put(f, 0x20, 64, 8); // program headers at 64
        put(f, 0x28, 400, 8); // section headers at 400
        put(f, 0x36, 56, 2);
        put(f, 0x38, 2, 2);
        put(f, 0x3a, 64, 2);
        put(f, 0x3c, 3, 2);
        put(f, 64, 1, 4); // PT_LOAD
        put(f, 64 + 0x20, load, 8);
        put(f, 120, 2, 4); // PT_DYNAMIC
        put(f, 120 + 8, 200, 8);
        put(f, 120 + 0x20, 50, 8);
        put(f, 464 + 4, 1, 4); // SHT_PROGBITS
        put(f, 464 + 0x18, 300, 8);
        put(f, 464 + 0x20, 100, 8);
        put(f, 528 + 4, 8, 4); // SHT_NOBITS: no bytes in the file
        put(f, 528 + 0x18, 400, 8);
        put(f, 528 + 0x20, 100000, 8);
        return f;
    }

    /**
     * A whole PE32+ file of 1536 bytes for MACHINE: two sections of 512
     * bytes at 512 and 1024, and a certificate table of CERT bytes at 1536.
     */
    private static byte[] peFile(int machine, int cert) {
        byte[] f = new byte[1536];
        System.arraycopy(pe(machine), 0, f, 0, 0x86);
        put(f, 0x86, 2, 2); // sections
        put(f, 0x94, 240, 2); // optional header size
        put(f, 0x98, 0x20b, 2); // PE32+
        put(f, 0x98 + 108, 16, 4); // data directories
        put(f, 0x98 + 112 + 32, 1536, 4);
        put(f, 0x98 + 112 + 36, cert, 4);
        int table = 0x98 + 240;
        put(f, table + 16, 512, 4);
        put(f, table + 20, 512, 4);
        put(f, table + 40 + 16, 512, 4);
        put(f, table + 40 + 20, 1024, 4);
        return f;
    }

    /** What a file offered as the library is, before the JVM is asked to load it. */
    private static void libraryFiles(Path base) throws Exception {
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
            String got = LibraryHeader.builtFor((byte[]) k[0]);
            same("builtFor", k[1], got);
        }
        byte[] elf = elfFile(62, 300);
        byte[] pe = peFile(0x8664, 0);
        // file bytes, os.name, os.arch -> what it is (null: a library this JVM can load)
        Object[][] cases = {
            {elf, "Linux", "amd64", null},
            {elfFile(183, 300), "Linux", "aarch64", null},
            {pe, "Windows 10", "amd64", null},
            {elfFile(183, 300), "Linux", "amd64",
                "it is a library for Linux aarch64, and this JVM runs Linux on amd64"},
            {elf, "Linux", "aarch64",
                "it is a library for Linux x86-64, and this JVM runs Linux on aarch64"},
            {pe, "Linux", "amd64",
                "it is a library for Windows x86-64, and this JVM runs Linux on amd64"},
            {elf, "Windows 11", "amd64",
                "it is a library for Linux x86-64, and this JVM runs Windows 11 on amd64"},
            {pe, "Windows 10", "x86",
                "it is a library for Windows x86-64, and this JVM runs Windows 10 on x86"},
            {elf(62), "SunOS", "sparcv9",
                "it is a library for Linux x86-64, and this JVM runs SunOS on sparcv9"},
            {elfFile(243, 300), "Linux", "amd64",
                "it is a library for a system or processor this agent does not know"},
            // Cut short anywhere: in the section table, before it, in the header.
            {Arrays.copyOf(elf, 591), "Linux", "amd64",
                "it is cut short: 591 bytes, its header needs 592"},
            {Arrays.copyOf(elf, 300), "Linux", "amd64",
                "it is cut short: 300 bytes, its header needs 592"},
            {Arrays.copyOf(elf, 40), "Linux", "amd64",
                "it is cut short: 40 bytes, its header needs 64"},
            {Arrays.copyOf(elf, 10), "Linux", "amd64",
                "it is cut short: 10 bytes, its header needs 64"},
            // A segment that runs past the end, as in a file cut and patched.
            {elfFile(62, 4096), "Linux", "amd64",
                "it is cut short: 592 bytes, its header needs 4096"},
            {elfFile(62, -1L), "Linux", "amd64",
                "it is damaged: its header points past the end of any file"},
            {Arrays.copyOf(pe, 1535), "Windows 10", "amd64",
                "it is cut short: 1535 bytes, its header needs 1536"},
            {Arrays.copyOf(pe, 400), "Windows 10", "amd64",
                "it is cut short: 400 bytes, its header needs 472"},
            {Arrays.copyOf(pe, 0x90), "Windows 10", "amd64",
                "it is cut short: 144 bytes, its header needs 152"},
            {peFile(0x8664, 100), "Windows 10", "amd64",
                "it is cut short: 1536 bytes, its header needs 1636"},
            {new byte[0], "Linux", "amd64", "it is empty"},
            {"#!/bin/sh\n".getBytes(StandardCharsets.UTF_8), "Linux", "amd64",
                "it is not a library: it has no ELF or PE header"},
        };
        Path file = base.resolve("library");
        for (Object[] c : cases) {
            Files.write(file, (byte[]) c[0]);
            String got = LibraryHeader.problem(file, Host.of((String) c[1], (String) c[2]));
            same("problem on " + c[1] + "/" + c[2], c[3], got);
        }
        // What is not a file at all; a FIFO must not be opened (it would block).
        Path fifo = base.resolve("fifo");
        sh("mkfifo", fifo.toString());
        Path link = base.resolve("link-to-folder");
        Files.createSymbolicLink(link, base);
        Object[][] others = {
            {base, "it is a folder"},
            {link, "it is a folder"},
            {fifo, "it is not a plain file"},
            {base.resolve("missing"), "there is no such file"},
        };
        for (Object[] c : others) {
            String got = LibraryHeader.problem((Path) c[0], Host.of("Linux", "amd64"));
            same("problem of " + c[0], c[1], got);
        }
    }

    /** =PATH naming what is no library for this JVM: the whole line, with its fix. */
    private static void loaderLines(Path base) throws Exception {
        int machine = System.getProperty("os.arch").equals("aarch64") ? 183 : 62;
        int other = machine == 62 ? 183 : 62;
        Path cut = base.resolve("cut.so");
        Files.write(cut, Arrays.copyOf(elfFile(machine, 300), 500));
        Path foreign = base.resolve("other.so");
        Files.write(foreign, elfFile(other, 300));
        String fix = ": give =PATH this system's whole library, or drop =PATH";
        String arch = System.getProperty("os.arch");
        // =PATH -> the refusal
        String[][] cases = {
            {cut.toString(),
                "cannot load " + cut + ": it is cut short: 500 bytes, its header needs 592" + fix},
            {base + "/./cut.so",
                "cannot load " + cut + ": it is cut short: 500 bytes, its header needs 592" + fix},
            {foreign.toString(),
                "cannot load " + foreign + ": it is a library for Linux "
                    + (other == 62 ? "x86-64" : "aarch64") + ", and this JVM runs Linux on " + arch
                    + fix},
            {base.toString(), "cannot load " + base + ": it is a folder" + fix},
            {base.resolve("none.so").toString(),
                "cannot load " + base.resolve("none.so") + ": there is no such file" + fix},
        };
        for (String[] c : cases) {
            try {
                Loader.load(c[0], Host.current(), AgentJar.own());
                failures.add("loaded " + c[0]);
            } catch (Refusal e) {
                same("=PATH " + c[0], c[1], e.getMessage());
                refused(e);
            }
        }
    }

    /** What /proc says of a process, from files written as the kernel writes them. */
    private static void procFiles(Path base) throws Exception {
        Path maps = base.resolve("maps");
        String lib = "7f3b00000000-7f3b00020000 r-xp 00000000 08:01 99 ";
        Object[][] mapped = {
            {lib + "/srv/game/libEmberhook.so\n", "/srv/game/libEmberhook.so"},
            {lib + "/srv/caf\u00e9/libEmberhook.so (deleted)\n", "/srv/caf\u00e9/libEmberhook.so"},
            {lib + "/srv/game/libEmberhook.so.bak\n", null},
            {lib + "/srv/game/xlibEmberhook.so\n", null},
            {"7f3b00000000-7f3b00020000 rw-p 00000000 00:00 0 [heap]\n", null},
        };
        for (Object[] c : mapped) {
            Files.write(maps, ((String) c[0]).getBytes(StandardCharsets.UTF_8));
            String got = Loader.mapped(maps.toFile(), "libEmberhook.so");
            same("mapped(" + c[0] + ")", c[1], got);
        }
        expect(Loader.mapped(base.resolve("none").toFile(), "libEmberhook.so") == null, "no maps");

        Path info = base.resolve("mountinfo");
        Files.write(info,
            ("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                + "30 22 0:25 / /tmp rw,nosuid,nodev,noexec shared:5 - tmpfs tmpfs rw\n"
                + "31 22 0:26 / /srv/my\\040games rw,noexec - tmpfs tmpfs rw\n"
                + "32 30 8:1 /home /tmp/bound rw,relatime - ext4 /dev/sda1 rw\n"
                + "33 22 0:27 / /media rw,noexec - tmpfs tmpfs rw\n"
                + "34 22 0:28 / /media rw - tmpfs tmpfs rw\n")
                .getBytes(StandardCharsets.UTF_8));
        // real path -> the noexec mount holding it, or null
        String[][] mounts = {
            {"/tmp/x/libEmberhook.so", "/tmp"},
            {"/tmp", "/tmp"},
            {"/tmpfoo/libEmberhook.so", null},
            {"/tmp/bound/libEmberhook.so", null},
            {"/srv/my games/libEmberhook.so", "/srv/my games"},
            {"/home/ann/.cache/libEmberhook.so", null},
            // Mounted again over it, without noexec.
            {"/media/libEmberhook.so", null},
        };
        // real path -> whether its mount is read-only (a bind mount made so included)
        Files.write(base.resolve("ro-mountinfo"),
            ("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                + "35 22 8:1 /srv/image /srv/image ro,relatime - ext4 /dev/sda1 rw\n")
                .getBytes(StandardCharsets.UTF_8));
        File ro = base.resolve("ro-mountinfo").toFile();
        expect(Proc.readOnlyMount(ro, "/srv/image/root") && Proc.readOnlyMount(ro, "/srv/image")
                && !Proc.readOnlyMount(ro, "/srv/imagex") && !Proc.readOnlyMount(ro, "/tmp")
                && !Proc.readOnlyMount(base.resolve("none").toFile(), "/srv/image"),
            "read-only mounts");
        for (String[] m : mounts) {
            String got = Proc.noexecMount(info.toFile(), m[0]);
            expect(
                m[1] == null ? got == null : m[1].equals(got), "noexecMount(" + m[0] + "): " + got);
        }
        // uid_map -> whether some users show as the overflow id
        Object[][] maps2 = {
            {"         0          0 4294967295\n", false},
            {"      1000       1000          1\n", true},
            {"         0       1000          1\n", true},
            {"", true},
        };
        Path uidMap = base.resolve("uid_map");
        for (Object[] c : maps2) {
            Files.write(uidMap, ((String) c[0]).getBytes(StandardCharsets.UTF_8));
            expect(Proc.partialUserNamespace(uidMap.toFile()) == (Boolean) c[1], "uid_map " + c[0]);
        }
        expect(!Proc.partialUserNamespace(base.resolve("none").toFile()), "no uid_map");
        Path overflow = base.resolve("overflowuid");
        Files.write(overflow, "65000\n".getBytes(StandardCharsets.UTF_8));
        expect(Proc.overflowUid(overflow.toFile()) == 65000, "overflowuid");
        expect(Proc.overflowUid(base.resolve("none").toFile()) == 65534, "overflowuid by default");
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
            expect(WarmStart.isMusl(file.toFile()) == (Boolean) m[1], "isMusl(" + m[0] + ")");
        }
        expect(!WarmStart.isMusl(base.resolve("no-proc").toFile()), "isMusl without /proc");
        // This JVM is glibc's, whatever else /lib holds.
        expect(!WarmStart.isMusl(new File("/proc/self/maps")), "isMusl of this JVM");
    }

    /** Sizes in megabytes, as String.format rounds them (half up). */
    private static void megabytes() {
        long[] sizes = {0, 49999, 50000, 149999, 150000, 1249999, 1250000, 1300000, 999950000L,
            123456789012L};
        for (long size : sizes) {
            same("megabytes(" + size + ")",
                String.format(java.util.Locale.ROOT, "%.1f MB", size / 1e6),
                OldVersions.megabytes(size));
        }
    }

    private static void sh(String... command) throws Exception {
        Process p = new ProcessBuilder(command).inheritIO().start();
        if (p.waitFor() != 0) {
            throw new IllegalStateException("failed: " + Arrays.toString(command));
        }
    }

    private static String checkFolder(Path dir) {
        try {
            new PosixFolderRule().checkFolder(dir.toRealPath(), false);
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

    /** This process's user id: /proc/self belongs to it. */
    private static int uid() throws IOException {
        return (Integer) Files.getAttribute(Paths.get("/proc/self"), "unix:uid");
    }

    /** The name of DIR's group: the user's own for a folder the user made. */
    private static String groupOf(Path dir) throws IOException {
        return Files.readAttributes(dir, java.nio.file.attribute.PosixFileAttributes.class)
            .group()
            .getName();
    }

    /** Folders in a private base folder, each made unsafe in one way. */
    private static void folderSafety(Path base) throws Exception {
        Path own = Files.createDirectory(base.resolve("own"));
        Path open = Files.createDirectory(base.resolve("open"));
        sh("chmod", "0777", open.toString());
        Path openChild = Files.createDirectory(open.resolve("child"));
        Path sticky = Files.createDirectory(base.resolve("sticky"));
        sh("chmod", "1777", sticky.toString());
        Path stickyMine = Files.createDirectory(sticky.resolve("mine"));
        // No group is the owner's alone: a member may come from NSS or
        // /etc/gshadow, and an ACL shows only as the group bits' mask.
        Path ownGroup = Files.createDirectory(base.resolve("own-group"));
        sh("chmod", "0770", ownGroup.toString());
        String groupWrite = "its group (" + groupOf(ownGroup) + ") or an ACL lets others write to it";
        String ownGroupWritable = writable(ownGroup, groupWrite, "rwxrwx---");
        List<Object[]> withAcl = new ArrayList<Object[]>();
        if (Files.isExecutable(Paths.get("/usr/bin/setfacl"))) {
            Path acl = Files.createDirectory(base.resolve("acl"));
            sh("chmod", "0700", acl.toString());
            sh("setfacl", "-m", "u:nobody:rwx", acl.toString());
            withAcl.add(new Object[] {acl.resolve("below"), writable(acl, groupWrite, "rwxrwx---")});
            Files.createDirectory(acl.resolve("below"));
        }
        // Two unsafe folders on the way: one chmod names both, outermost first.
        Path outer = Files.createDirectory(base.resolve("outer"));
        Path inner = Files.createDirectory(outer.resolve("inner space"));
        sh("chmod", "0775", outer.toString(), inner.toString());
        Files.createDirectory(inner.resolve("x"));
        String both = "unsafe folder " + inner.toRealPath() + ": " + groupWrite
            + " (rwxrwxr-x): run chmod g-w,o-w " + outer.toRealPath() + " "
            + ShellQuote.sh(inner.toRealPath().toString())
            + ", or name another folder with -Demberhook.cache=FOLDER";
        Object[][] cases = {
            {own, "ok"},
            {stickyMine, "ok"},
            {ownGroup, ownGroupWritable},
            {inner.resolve("x"), both},
            {open, writable(open, "every user can write to it", "rwxrwxrwx")},
            {openChild, writable(open, "every user can write to it", "rwxrwxrwx")},
            {sticky, writable(sticky, "every user can write to it", "rwxrwxrwx")},
        };
        List<Object[]> all = new ArrayList<Object[]>(Arrays.asList(cases));
        all.addAll(withAcl);
        if (uid() == 0) {
            all.addAll(Arrays.asList(othersFolders(base, sticky)));
        } else {
            skipped.add("folders of other users and groups (handing them over needs root)");
        }
        for (Object[] c : all) {
            String got = checkFolder((Path) c[0]);
            same("folder " + c[0], c[1], got);
            if (!got.equals("ok")) {
                lines.add(got);
            }
        }
    }

    /** Folders of other users (nobody, one with no name) and of a group root is not in. */
    private static Object[][] othersFolders(Path base, Path sticky) throws Exception {
        UserPrincipalLookupService users = base.getFileSystem().getUserPrincipalLookupService();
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
        return new Object[][] {
            {group,
                writable(
                    group, "its group (daemon) or an ACL lets others write to it", "rwxrwx---")},
            {stickyTheirs, notOurs(stickyTheirs, "nobody (uid 65534)")},
            {theirs, notOurs(theirs, "nobody (uid 65534)")},
            {nameless, notOurs(nameless, "uid 54321")},
            {belowTheirSticky, notOurs(theirSticky, "nobody (uid 65534)")},
        };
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

    /** JAR open at its library, recorded with SHA256. */
    private static AgentJar library(JarFile jar, String sha256) {
        return new AgentJar(
            new File(jar.getName()), jar, jar.getJarEntry(ENTRY), sha256, "libEmberhook.so");
    }

    /** DIR's parent as the cache root: DIR is ROOT/HASH. */
    private static CacheRoot root(Path dir) throws Refusal {
        return CacheRoot.of(Host.of("Linux", "amd64"), dir.getParent().toString(),
            new HashMap<String, String>(), "/", "UTF-8", null, new PosixFolderRule());
    }

    /** place() of JAR's library, recorded with SHA256, and what it printed. */
    private static String place(Path dir, JarFile jar, String sha256) throws Refusal {
        PrintStream err = System.err;
        ByteArrayOutputStream said = new ByteArrayOutputStream();
        System.setErr(new PrintStream(said, true));
        try {
            CachedLibrary.place(root(dir), library(jar, sha256), new PosixFolderRule(), false);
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
            // CRC-32 can be forged: a file others may write is not trusted.
            {"0666", "every user could write to it (rw-rw-rw-)"},
            {"0620", "its group or an ACL let others write to it (rw--w----)"},
        };
        boolean root = uid() == 0;
        if (!root) {
            skipped.add("files of another user or group where the library goes (handing them"
                + " over needs root)");
        }
        for (Object[] c : cases) {
            String kind = (String) c[0];
            if (!root && (kind.equals("theirs") || kind.equals("0620"))) {
                continue;
            }
            Files.delete(placed);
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
            } else if (kind.startsWith("0")) {
                Files.write(placed, lib);
                sh("chmod", kind, placed.toString());
                // A group of others, where root may hand the file to one.
                if (root) {
                    sh("chgrp", "daemon", placed.toString());
                }
            } else {
                Files.write(placed, lib);
                sh("chown", "nobody", placed.toString());
            }
            String said = place(dir, jar, hash);
            same(kind + " file: what it said", replaced + c[1] + "\n", said);
            lines.add(said.trim());
            expect(Files.isRegularFile(placed, LinkOption.NOFOLLOW_LINKS)
                    && Arrays.equals(Files.readAllBytes(placed), lib)
                    && PosixFilePermissions.toString(Files.getPosixFilePermissions(placed))
                           .equals("rw-------"),
                kind + " file: not replaced by the library, the user's alone");
        }
        sweeping(dir, jar, hash);
        unusableFolders(base, jar, hash);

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
                    CachedLibrary.place(root(raced), library(jar, hash), new PosixFolderRule(), false);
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
            refused(e);
            expect(!Files.exists(open.resolve(hash)), "nothing made in it");
        }

        // A jar whose library lacks its recorded SHA-256 leaves nothing behind.
        JarFile damaged = jarWith(base.resolve("damaged.jar"), altered);
        Path none = base.resolve("none").resolve("emberhook").resolve(hash);
        try {
            place(none, damaged, hash);
            failures.add("place() took a damaged jar's library");
        } catch (Refusal e) {
            expect(e.getMessage().equals(ENTRY + " in " + damaged.getName()
                       + " does not match the SHA-256 recorded when the jar was built:"
                       + " the jar is damaged: download it again"),
                "damaged jar: " + e.getMessage());
            refused(e);
            expect(!Files.exists(base.resolve("none")), "a damaged jar left a folder it made");
        }
        jar.close();
        damaged.close();
    }

    /**
     * Temporary files that killed starts left are removed by a later start:
     * only those named as the agent names them, only old ones, and never one
     * another JVM holds locked while it writes it.
     */
    private static void sweeping(Path dir, JarFile jar, String hash) throws Exception {
        long old = System.currentTimeMillis() - CachedLibrary.STALE_MILLIS - 60000;
        String[][] files = {
            // name, age -> whether it is left
            {".libEmberhook.so.123456.tmp", "old", "removed"},
            {".libEmberhook.so.789.tmp", "new", "left"},
            {".libEmberhook.so.locked.tmp", "old", "left"},
            {"libEmberhook.so.123.tmp", "old", "left"},
            {".libEmberhook.so.123.part", "old", "left"},
            {".other.so.123.tmp", "old", "left"},
        };
        for (String[] f : files) {
            Path p = dir.resolve(f[0]);
            Files.write(p, new byte[] {1, 2, 3});
            if (f[1].equals("old")) {
                expect(p.toFile().setLastModified(old), "set the age of " + p);
            }
        }
        // Another JVM still writing: it holds the lock, whatever the file's age.
        Path locked = dir.resolve(".libEmberhook.so.locked.tmp");
        Process holder = holdLock(locked);
        try {
            expect(place(dir, jar, hash).isEmpty(), "a sweep said something");
        } finally {
            holder.destroy();
            holder.waitFor();
        }
        for (String[] f : files) {
            boolean left = Files.exists(dir.resolve(f[0]), LinkOption.NOFOLLOW_LINKS);
            expect(left == f[2].equals("left"), f[0] + " (" + f[1] + "): left " + left);
            Files.deleteIfExists(dir.resolve(f[0]));
        }
    }

    /** Where the cache folder cannot be made, the line says what is in the way. */
    private static void unusableFolders(Path base, JarFile jar, String hash) throws Exception {
        Path file = base.resolve("a-file");
        Files.write(file, new byte[0]);
        Path link = base.resolve("dangling");
        Files.createSymbolicLink(link, base.resolve("gone"));
        String use = "-Demberhook.cache=FOLDER";
        // cache root -> the refusal
        Object[][] cases = {
            {file.resolve("emberhook"),
                "cannot make the folder " + file.resolve("emberhook").resolve(hash)
                    + " for the library: " + file + " is a file, not a folder: remove it, or name"
                    + " another folder with " + use},
            {link.resolve("emberhook"),
                "cannot make the folder " + link.resolve("emberhook").resolve(hash)
                    + " for the library: " + link + " is a link to " + base.resolve("gone")
                    + ", which is not a folder: remove the link, or name another folder with "
                    + use},
        };
        for (Object[] c : cases) {
            try {
                place(((Path) c[0]).resolve(hash), jar, hash);
                failures.add("placed below " + c[0]);
            } catch (Refusal e) {
                expect(e.getMessage().equals(c[1]), "refusal: " + e.getMessage());
                refused(e);
            }
        }
        expect(!Files.exists(base.resolve("gone")), "a folder was made through a dangling link");
    }

    /**
     * A user with no name, as a container's numeric user is: the JVM says
     * user.name "?", so ownership must go by user id. This test runs itself
     * again as such a user, to unpack into a cache folder of its own.
     */
    private static void namelessUser(Path base) throws Exception {
        String uid = "54321";
        if (uid() != 0) {
            skipped.add("the part run as uid " + uid + " (only root can run it so)");
            return;
        }
        Path home = Files.createDirectory(base.resolve("nameless"));
        sh("chown", uid + ":" + uid, base.toString(), home.toString());
        Path roots = Files.createDirectory(base.resolve("roots"));
        sh("chmod", "0755", roots.toString());
        // A folder every user may write to that is root's: chmod is not this user's to run.
        sh("chmod", "0777", Files.createDirectory(roots.resolve("open")).toString());
        String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
        // The JVM itself may lie where that user cannot enter: then this part
        // cannot run here, and says so.
        Process probe = new ProcessBuilder(
            "setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", java, "-XX:-UsePerfData",
            "-version")
                            .redirectErrorStream(true)
                            .start();
        String said =
            new String(Bytes.readAll(probe.getInputStream(), 1 << 20), StandardCharsets.UTF_8);
        if (probe.waitFor() != 0) {
            skipped.add("the part run as uid " + uid + ": it cannot run " + java + " ("
                + said.trim() + ")");
            sh("chown", "0:0", base.toString());
            return;
        }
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
            "--clear-groups", java, "-XX:-UsePerfData", "-cp",
            String.join(File.pathSeparator, classPath),
            JarLogicTest.class.getName(), "place", home.toString(), roots.toString())
                        .redirectErrorStream(true)
                        .start();
        String out = new String(Bytes.readAll(p.getInputStream(), 1 << 20), StandardCharsets.UTF_8);
        expect(p.waitFor() == 0 && out.equals("placed\n"), "as user " + uid + ": " + out);
        sh("chown", "0:0", base.toString());
    }

    /** What sh makes of WORD written as ShellQuote.sh writes it. */
    private static String throughSh(String word) throws Exception {
        Process p = new ProcessBuilder("sh", "-c", "printf '%s' " + ShellQuote.sh(word)).start();
        byte[] out = Bytes.readAll(p.getInputStream(), 1 << 20);
        p.waitFor();
        return new String(out, "UTF-8");
    }

    /**
     * What this JVM's own launcher reads from a Java argument file holding
     * WRITTEN (java @FILE): the words main() is given in its "args" mode.
     */
    private static List<String> throughArgFile(Path file, String written) throws Exception {
        Files.write(file,
            ("-cp " + System.getProperty("java.class.path") + " ru.kestrane.JarLogicTest args "
                + written + "\n")
                .getBytes(StandardCharsets.UTF_8));
        Process p = new ProcessBuilder(
            Paths.get(System.getProperty("java.home"), "bin", "java").toString(), "@" + file)
                        .redirectErrorStream(true)
                        .start();
        byte[] out = Bytes.readAll(p.getInputStream(), 1 << 20);
        p.waitFor();
        return Arrays.asList(new String(out, StandardCharsets.UTF_8).split("\0", -1));
    }

    /**
     * The flags' side: the self-check's line written for each shell, the
     * -javaagent flags told apart by where they came from, and Java 8's
     * class data sharing.
     */
    private static void flagLines(Path base) throws Exception {
        // word -> sh and a Java argument file, .bat (null: cmd cannot keep it whole)
        String[][] quoting = {
            {"-javaagent:/srv/game/emberhook-0.1.0.jar", "-javaagent:/srv/game/emberhook-0.1.0.jar",
                "-javaagent:/srv/game/emberhook-0.1.0.jar"},
            {"-javaagent:/srv/my games/e.jar", "\"-javaagent:/srv/my games/e.jar\"",
                "\"-javaagent:/srv/my games/e.jar\""},
            {"-javaagent:/srv/ann's server/e.jar", "\"-javaagent:/srv/ann's server/e.jar\"",
                "\"-javaagent:/srv/ann's server/e.jar\""},
            {"-javaagent:/srv/$x`id`/e.jar", "\"-javaagent:/srv/\\$x\\`id\\`/e.jar\"",
                "\"-javaagent:/srv/$x`id`/e.jar\""},
            {"-javaagent:/srv/a\\b \"c\"/e.jar", "\"-javaagent:/srv/a\\\\b \\\"c\\\"/e.jar\"", null},
            {"-javaagent:/srv/\u0436\u0443\u0440\u043d\u0430\u043b/e.jar",
                "-javaagent:/srv/\u0436\u0443\u0440\u043d\u0430\u043b/e.jar",
                "-javaagent:/srv/\u0436\u0443\u0440\u043d\u0430\u043b/e.jar"},
            {"-javaagent:C:\\Users\\Ann\\e.jar", "\"-javaagent:C:\\\\Users\\\\Ann\\\\e.jar\"",
                "-javaagent:C:\\Users\\Ann\\e.jar"},
            {"-javaagent:C:\\Users\\John Smith\\e.jar",
                "\"-javaagent:C:\\\\Users\\\\John Smith\\\\e.jar\"",
                "\"-javaagent:C:\\Users\\John Smith\\e.jar\""},
            {"-javaagent:C:\\100%\\e.jar", "\"-javaagent:C:\\\\100%\\\\e.jar\"", null},
            {"-javaagent:C:\\Hi!\\e.jar", "\"-javaagent:C:\\\\Hi!\\\\e.jar\"", null},
            // What the console escapes can be pasted nowhere.
            {"-javaagent:/srv/a\nb/e.jar", null, null},
            {"-javaagent:/srv/a\u001b[2Kb/e.jar", null, null},
        };
        for (String[] q : quoting) {
            String sh = ShellQuote.sh(q[0]);
            expect(q[1] == null ? sh == null : q[1].equals(sh), "sh: " + q[0] + " -> " + sh);
            String cmd = ShellQuote.cmd(q[0]);
            expect(q[2] == null ? cmd == null : q[2].equals(cmd), "cmd: " + q[0] + " -> " + cmd);
        }
        // sh and this JVM's launcher (Java 9 and newer read argument files)
        // give back every word whole, whatever it holds; so does the
        // launcher for the Windows form, read by the same code there.
        boolean argFiles = Host.major(System.getProperty("java.specification.version")) >= 9;
        for (String word : new String[] {"a b", "it's", "''", "$HOME `id` $(id)", "a;b|c&d>e<f",
                 "\"\\n\\", "\\t\\f\\", "*?[a]", "~/x", "#x", "a#b c", "caf\u00e9",
                 "C:\\Users\\John Smith\\e.jar"}) {
            // A JVM without a UTF-8 locale cannot hand sh a word it cannot spell.
            if (!Charset.forName(System.getProperty("sun.jnu.encoding", "UTF-8"))
                     .newEncoder()
                     .canEncode(word)) {
                continue;
            }
            String back = throughSh(word);
            expect(back.equals(word), "through sh: " + word + " came back as " + back);
            if (!argFiles) {
                continue;
            }
            for (String written : new String[] {ShellQuote.sh(word), ShellQuote.windowsArgFile(word)}) {
                List<String> read = throughArgFile(base.resolve("args.txt"), written + " end");
                expect(read.equals(Arrays.asList(word, "end")),
                    "through an argument file: " + written + " came back as " + read);
            }
        }

        // The start line's heading says where each form goes: one for all
        // where the forms agree, one line each where they do not.
        String launcher = "A launcher's JVM-arguments field may not read quotes: for a launcher,"
            + " put the jar in a folder whose path has no spaces or quotes, and run this check"
            + " again there.";
        String nl = System.lineSeparator();
        // jar path, Windows -> what the self-check prints, and its exit code
        Object[][] starts = {
            {"/srv/game/e.jar", false,
                "Ready. Add to the game's JVM arguments:" + nl + "  -javaagent:/srv/game/e.jar" + nl, 0},
            {"/srv/ann's server/e.jar", false,
                "Ready. Add to the game's start script or Java argument file (java"
                    + " @user_jvm_args.txt), quoted for both:" + nl
                    + "  \"-javaagent:/srv/ann's server/e.jar\"" + nl + launcher + nl, 0},
            {"C:\\Games\\e.jar", true,
                "Ready. Add to the game's JVM arguments:" + nl + "  -javaagent:C:\\Games\\e.jar" + nl, 0},
            {"C:\\John Smith\\e.jar", true,
                "Ready. Add to the game's start script (.bat), quoted for cmd:" + nl
                    + "  \"-javaagent:C:\\John Smith\\e.jar\"" + nl
                    + "or to its Java argument file (java @user_jvm_args.txt), which reads \\ as an"
                    + " escape inside quotes:" + nl + "  \"-javaagent:C:\\\\John Smith\\\\e.jar\"" + nl
                    + launcher + nl, 0},
            {"C:\\100%\\e.jar", true,
                "Not ready: cmd reads % and ! as the start of a variable's name, and cannot take"
                    + " -javaagent:C:\\100%\\e.jar as it is: move the jar (or the cache folder) into a folder"
                    + " whose path has neither, and run this check again there" + nl, 1},
        };
        for (Object[] c : starts) {
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            PrintStream out = new PrintStream(bytes, true, "UTF-8");
            String path = (String) c[0];
            int code = StartLine.print(out, Arrays.asList("-javaagent:" + path), new File(path) {
                private static final long serialVersionUID = 1L;

                @Override
                public String getAbsolutePath() { return getPath(); }
            }, null, (Boolean) c[1]);
            String got = new String(bytes.toByteArray(), StandardCharsets.UTF_8);
            same("start line for " + path, c[2], got);
            same("start line's exit code for " + path, c[3], code);
        }

        // Every line is one line, with nothing a terminal acts on.
        String[][] escapes = {
            {"/x/a\n[Emberhook] Started", "/x/a\\n[Emberhook] Started"},
            {"/x/\u001b[2K\u001b]0;owned\u0007\r\t", "/x/\\x1b[2K\\x1b]0;owned\\x07\\r\\t"},
            {"/x/\u009b2J\u0085\u007f", "/x/\\x9b2J\\x85\\x7f"},
            {"/x/\u2028\u2029\u202ecod.exe\u2066", "/x/\\u2028\\u2029\\u202ecod.exe\\u2066"},
            // Joiners spell words; a backslash is a Windows path's own.
            {"C:\\x\\\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645",
                "C:\\x\\\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645"},
        };
        for (String[] e : escapes) {
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            PrintStream out = new PrintStream(bytes, true, "UTF-8");
            Console.print(out, e[0]);
            String got = new String(bytes.toByteArray(), StandardCharsets.UTF_8);
            same("console", e[1] + System.lineSeparator(), got);
        }

        // A variable's words, as the JVM splits it.
        expect(AgentFlags.split("  -javaagent:a.jar\t-Dx='a b' \"-javaagent:c d.jar=x\" ")
                   .equals(Arrays.asList("-javaagent:a.jar", "-Dx=a b", "-javaagent:c d.jar=x")),
            "split: " + AgentFlags.split("-javaagent:a.jar -Dx='a b' \"-javaagent:c d.jar=x\""));
        // A command line's flags: up to the main class or jar; an @argfile hides them.
        expect(AgentFlags
                   .ofCommandLine(Arrays.asList("-Xmx1G", "-cp", "lib.jar", "-javaagent:a.jar",
                       "--add-opens", "java.base/java.lang=ALL-UNNAMED", "-javaagent:b.jar=x",
                       "Main", "-javaagent:c.jar"))
                   .equals(Arrays.asList("-javaagent:a.jar", "-javaagent:b.jar=x")),
            "command line flags");
        expect(AgentFlags
                   .ofCommandLine(
                       Arrays.asList("-javaagent:a.jar", "-jar", "server.jar", "-javaagent:b.jar"))
                   .equals(Arrays.asList("-javaagent:a.jar")),
            "command line flags before -jar");
        expect(AgentFlags.ofCommandLine(Arrays.asList("@args", "Main")) == null, "an @argfile");
        // The order the JVM takes them in, each with where it came from; the
        // same from the JVM's own list where the command line is not known.
        String want = "[-javaagent:t.jar, from JAVA_TOOL_OPTIONS, -javaagent:j.jar=x, from"
            + " JDK_JAVA_OPTIONS, -javaagent:c.jar, from the command line, -javaagent:u.jar,"
            + " from _JAVA_OPTIONS]";
        String got = AgentFlags
                         .all("-Xss1m -javaagent:t.jar", "-javaagent:j.jar=x", "-javaagent:u.jar",
                             Arrays.asList("-javaagent:c.jar"), null)
                         .toString();
        same("all flags", want, got);
        got = AgentFlags
                  .all("-Xss1m -javaagent:t.jar", "-javaagent:j.jar=x", "-javaagent:u.jar", null,
                      Arrays.asList("-Xss1m", "-javaagent:t.jar", "-javaagent:j.jar=x", "-Xmx1G",
                          "-javaagent:c.jar", "-javaagent:u.jar"))
                  .toString();
        same("all flags, from the JVM's list", want, got);

        // The refusal of a flag from a variable names it, and where to drop =PATH.
        AgentFlag stale =
            new AgentFlag("-javaagent:J=/opt/old/libEmberhook.so", AgentFlag.Origin.TOOL);
        Refusal missing = new Refusal(
            "cannot load /opt/old/libEmberhook.so", "there is no such file", Source.PATH.fix());
        // A host that is not Linux: no C library hint.
        Host host = Host.of("Windows 11", "amd64");
        String line = Console.notStarted(missing, host, stale, 1);
        expect(line.equals("[Emberhook] Not started (-javaagent:J=/opt/old/libEmberhook.so, from"
                   + " JAVA_TOOL_OPTIONS): cannot load /opt/old/libEmberhook.so: there is no such"
                   + " file: give =PATH this system's whole library, or drop =PATH from"
                   + " JAVA_TOOL_OPTIONS. The next -javaagent tries."),
            "stale flag: " + line);
        // A lone flag on the command line is the one the user sees: not named.
        AgentFlag lone = new AgentFlag("-javaagent:J=/x.so", AgentFlag.Origin.COMMAND_LINE);
        line = Console.notStarted(missing, host, lone, 0);
        expect(line.equals("[Emberhook] Not started: " + missing.getMessage()
                   + ". The game goes on without Emberhook."),
            "lone flag: " + line);
        // The refusal's own text names no variable.
        expect(missing.getMessage().endsWith(", or drop =PATH"), "plain: " + missing.getMessage());

        // Java 8 sharing class data: the one fix that keeps the whole start.
        String sharing = ClassSharing.refusal().getMessage();
        expect(sharing.endsWith(": add -Xshare:off to the game's JVM arguments"), "sharing: " + sharing);
        lines.add(sharing);
        String[][] versions = {{"1.8", "8"}, {"9", "9"}, {"17", "17"}, {"25", "25"}, {"", "0"},
            {null, "0"}, {"1.", "0"}, {"17-ea", "0"}, {"99999", "0"}};
        for (String[] v : versions) {
            same("java version " + v[0], Integer.valueOf(v[1]), Host.major(v[0]));
        }
        expect(WarmStart.java8Sharing("1.8", "mixed mode, sharing"), "8, sharing");
        expect(!WarmStart.java8Sharing("1.8", "mixed mode"), "8, no sharing");
        expect(!WarmStart.java8Sharing("17", "mixed mode, sharing"), "17, sharing");
    }

    /**
     * Ordinary setups the cache folder must serve: a home made with umask 002
     * in the user's private group, a failed write told a fix that works for
     * its reason, and a root for users with no usable home.
     */
    private static void cacheSetups() throws Exception {
        Path fixtures = Files.createTempDirectory("emberhook-setups");
        try {
            cleanStep(fixtures);
        } finally {
            sh("rm", "-rf", fixtures.toString());
        }

        String f = "/home/ann/.cache/emberhook/x";
        String another = "name another folder with -Demberhook.cache=FOLDER";
        // reason, access denied, free bytes, folder ours -> the kind and its fix
        Object[][] writes = {
            {"No space left on device", false, -1L, true, Fix.Write.SPACE,
                "free some space on the file system that holds " + f + ", or " + another},
            {"Disk quota exceeded", false, -1L, true, Fix.Write.SPACE, null},
            // Another language: the free space tells.
            {"Auf dem Ger\u00e4t ist kein Speicherplatz mehr verf\u00fcgbar", false, 4096L, true,
                Fix.Write.SPACE, null},
            {"Auf dem Ger\u00e4t ist kein Speicherplatz mehr verf\u00fcgbar", false, -1L, true,
                Fix.Write.OTHER, another},
            {"Permission denied", false, 1L << 30, true, Fix.Write.PERMISSION,
                "run chmod u+rwx " + f + ", or " + another},
            {null, true, -1L, false, Fix.Write.PERMISSION,
                "name a folder you can write to with -Demberhook.cache=FOLDER"},
            {"Read-only file system", false, 1L << 30, true, Fix.Write.READ_ONLY,
                "name a folder on a file system mounted read-write with"
                    + " -Demberhook.cache=FOLDER"},
            {"Too many open files", false, 1L << 30, true, Fix.Write.OPEN_FILES,
                "set a higher open-files limit (ulimit -n) for the game"},
            {"Too many open files in system", false, 1L << 30, true, Fix.Write.OTHER, another},
            {"File too large", false, 1L << 30, true, Fix.Write.FILE_SIZE,
                "set a higher file-size limit (ulimit -f) for the game"},
            {"Input/output error", false, 1L << 30, true, Fix.Write.OTHER, another},
            {null, false, -1L, true, Fix.Write.OTHER, another},
        };
        for (Object[] c : writes) {
            Fix.Write kind = Fix.Write.of((String) c[0], (Boolean) c[1], (Long) c[2], 1000000);
            String fix = kind.fix(f, (Boolean) c[3]).text;
            expect(kind == c[4] && (c[5] == null || fix.equals(c[5])),
                "write failure " + c[0] + ": " + kind + ": " + fix);
            lines.add("cannot write the library into " + f + ": " + c[0] + ": " + fix);
        }
        // The folder a chmod names comes quoted, or, where no paste can keep it, not at all.
        String spaced = Fix.Write.PERMISSION.fix("/srv/my games/x", true).text;
        expect(spaced.equals("run chmod u+rwx \"/srv/my games/x\", or " + another), spaced);
        String broken = Fix.Write.PERMISSION.fix("/srv/a\nb", true).text;
        expect(broken.equals("name a folder you can write to with -Demberhook.cache=FOLDER"), broken);

        Set<String> ours = new HashSet<String>(
            Arrays.asList("/home/ann", "/home/bea", "/root", "C:\\Users\\ann"));
        // Cache roots the folder rule refuses (a home made with umask 002).
        Set<String> unsafe = new HashSet<String>(Arrays.asList(
            "/home/bea/.cache/emberhook", "/srv/xdg/emberhook", "/var/cache/named/emberhook"));
        String noFolder = "refused: no folder of yours to unpack the library into (user.home is ";
        // windows, property, CACHE_DIRECTORY, XDG_CACHE_HOME (LOCALAPPDATA), HOME, user.home,
        // uid, java.io.tmpdir -> the choice, or the refusal
        Object[][] roots = {
            {false, null, "/var/cache/game", "/x", null, "/home/ann", "1000", "/tmp",
                "/var/cache/game/emberhook"},
            {false, null, "/var/cache/game:/var/cache/more", null, null, "/home/ann", "1000",
                "/tmp", "/var/cache/game/emberhook"},
            {false, null, "cache:/var/cache/more", null, null, "/home/ann", "1000", "/tmp",
                "/home/ann/.cache/emberhook"},
            {false, null, "", "/x", null, "/home/ann", "1000", "/tmp", "/x/emberhook"},
            {false, "/srv/e", "/var/cache/game", null, null, "/home/ann", "1000", "/tmp", "/srv/e"},
            {true, null, "/var/cache/game", "C:\\L", null, "C:\\Users\\ann", null, "C:\\T",
                "C:\\L\\Emberhook"},
            {false, null, null, null, null, "/home/ann", "1000", "/tmp",
                "/home/ann/.cache/emberhook"},
            {false, null, null, null, null, "/root", "0", "/tmp", "/root/.cache/emberhook"},
            // A home that is not there, or not the user's ("/" for a user with no entry).
            {false, null, null, null, null, "/nonexistent", "998", "/tmp", "/tmp/emberhook-998"},
            {false, null, null, null, "/", "?", "54321", "/tmp", "/tmp/emberhook-54321"},
            {false, null, null, null, "/home/ann", "?", "1000", "/tmp",
                "/home/ann/.cache/emberhook"},
            {false, null, null, null, null, "/nonexistent", "998", "/var/tmp/",
                "/var/tmp/emberhook-998"},
            {false, null, null, null, null, "?", null, "/tmp",
                noFolder + "\"?\", and $HOME is unset): name one with -Demberhook.cache=FOLDER"},
            {false, null, null, null, "/", "?", "54321", "tmp",
                noFolder + "\"?\", and $HOME is \"/\"): name one with -Demberhook.cache=FOLDER"},
            {true, null, null, null, null, "C:\\Users\\x", null, "C:\\T",
                noFolder + "\"C:\\Users\\x\", and $HOME is unset): name one with"
                    + " -Demberhook.cache=FOLDER"},
            {true, null, null, null, null, "C:\\Users\\ann", null, "C:\\T",
                "C:\\Users\\ann\\AppData\\Local\\Emberhook"},
            {false, "game/e", "/var/cache/game", null, null, "/home/ann", "1000", "/tmp",
                "refused: -Demberhook.cache=game/e is not an absolute path to a folder: give an"
                    + " absolute one"},
            // A refused home's cache makes way for the temporary folder's; a
            // folder the user named is used, and refused when it starts.
            {false, null, null, null, null, "/home/bea", "1000", "/tmp", "/tmp/emberhook-1000"},
            {false, null, null, null, "/home/bea", "?", "1000", "/tmp", "/tmp/emberhook-1000"},
            {false, null, null, "/srv/xdg", null, "/home/ann", "1000", "/tmp",
                "/srv/xdg/emberhook"},
            {false, null, "/var/cache/named", null, null, "/home/bea", "1000", "/tmp",
                "/var/cache/named/emberhook"},
            {false, "/var/cache/named/emberhook", null, null, null, "/home/ann", "1000", "/tmp",
                "/var/cache/named/emberhook"},
            // No temporary folder's to stand in: the start itself refuses it.
            {false, null, null, null, null, "/home/bea", null, "/tmp",
                "/home/bea/.cache/emberhook"},
        };
        for (Object[] c : roots) {
            boolean windows = (Boolean) c[0];
            Map<String, String> env = new HashMap<String, String>();
            String[] names = {
                "CACHE_DIRECTORY", windows ? "LOCALAPPDATA" : "XDG_CACHE_HOME", "HOME"};
            for (int i = 0; i < names.length; i++) {
                if (c[2 + i] != null) {
                    env.put(names[i], (String) c[2 + i]);
                }
            }
            String got;
            try {
                got = CacheRoot
                          .choose(windows ? Host.of("Windows 10", "amd64")
                                          : Host.of("Linux", "amd64"),
                              (String) c[1], env, (String) c[5], "UTF-8", (String) c[7],
                              homes(ours, (String) c[6], unsafe))
                          .path;
            } catch (Refusal e) {
                got = refused(e);
            }
            same("root choice " + Arrays.toString(c), c[8], got);
            // The warm start's root, where it takes one, is this very choice.
            if (!windows) {
                String warm = WarmStart.root((String) c[1], (String) c[2], (String) c[3],
                    (String) c[5], (String) c[4]);
                String home = WarmStart.home((String) c[5], (String) c[4]);
                boolean passed = warm == null || unsafe.contains(warm)
                    || (warm.equals(home + "/.cache/emberhook") && !ours.contains(home));
                expect(passed || warm.equals(got),
                    "warm root " + Arrays.toString(c) + ": " + warm + ", chosen " + got);
            }
        }
        // The self-check names the first folder passed over, and why.
        CacheRoot chosen = CacheRoot.choose(Host.of("Linux", "amd64"), null,
            new HashMap<String, String>(), "/home/bea", "UTF-8", "/tmp",
            homes(ours, "1000", unsafe));
        expect(chosen.temp && "/home/bea/.cache/emberhook".equals(chosen.passedRoot)
                && chosen.passedWhy.getMessage().equals(
                    "unsafe folder /home/bea/.cache/emberhook: its group can write to it: "
                    + "name another folder with -Demberhook.cache=FOLDER"),
            "passed over: " + chosen.passedRoot + ", " + chosen.passedWhy);
        chosen = CacheRoot.choose(Host.of("Linux", "amd64"), null, new HashMap<String, String>(),
            "/home/ann", "UTF-8", "/tmp", homes(ours, "1000", unsafe));
        expect(!chosen.temp && chosen.passedRoot == null && chosen.passedWhy == null,
            "nothing passed over: " + chosen.passedRoot);
    }

    /**
     * --clean keeps a folder a start is writing into (it holds its temporary
     * file's lock), removes it once the lock is let go, and takes a folder
     * another --clean removed first as gone, not as a failure.
     */
    private static void cleanStep(Path base) throws Exception {
        Path old = Files.createDirectory(base.resolve("old"));
        Path temp = Files.write(old.resolve(".libEmberhook.so.42.tmp"), new byte[10]);
        Files.write(old.resolve("libEmberhook.so.notes"), new byte[1]); // no temporary file
        Process holder = holdLock(temp);
        try {
            OldVersions.Removal held = OldVersions.remove(old, "libEmberhook.so");
            expect(held == OldVersions.Removal.UNPACKING && Files.exists(temp),
                "a start's folder: " + held);
        } finally {
            holder.destroy();
            holder.waitFor();
        }
        OldVersions.Removal after = OldVersions.remove(old, "libEmberhook.so");
        expect(after == OldVersions.Removal.REMOVED && !Files.exists(old),
            "after the start: " + after);
        OldVersions.Removal gone = OldVersions.remove(old, "libEmberhook.so");
        expect(gone == OldVersions.Removal.GONE, "removed by another --clean: " + gone);
    }

    /** Another JVM that holds the lock on FILE, as a start writing it does, until destroyed. */
    private static Process holdLock(Path file) throws Exception {
        String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
        Process holder = new ProcessBuilder(java, "-cp", System.getProperty("java.class.path"),
            JarLogicTest.class.getName(), "lock", file.toString())
                             .redirectErrorStream(true)
                             .start();
        expect(holder.getInputStream().read() == 'L', "the lock holder did not lock");
        return holder;
    }

    /**
     * The temporary folder's root: TMP/emberhook-UID made, or taken when it
     * is a real folder of the user's, mode 0700; whatever else another user
     * put there makes way for a fresh folder, which the next start finds.
     */
    private static void tempRoots(Path base) throws Exception {
        Path tmp = Files.createDirectory(base.resolve("tmp"));
        sh("chmod", "1777", tmp.toString());
        Path own = Files.createDirectory(base.resolve("own-elsewhere"));
        String name = "emberhook-" + new PosixFolderRule().userId();
        Path named = tmp.toRealPath().resolve(name);
        String nobody = "nobody (uid 65534)";
        boolean root = uid() == 0;
        if (!root) {
            skipped.add("temporary folders of another user's (handing them over needs root)");
        }
        // what is at TMP/emberhook-UID -> why it is not the root (null: it is)
        String[][] cases = {
            {"nothing", null},
            {"own", null},
            {"link to own", "is a link, not a folder"},
            {"link to /dev/shm", "is a link, not a folder"},
            {"file", "is not a folder"},
            {"fifo", "is not a folder"},
            {"another user's", "belongs to " + nobody},
            {"own, 0755", "has mode rwxr-xr-x, not rwx------"},
        };
        for (String[] c : cases) {
            sh("sh", "-c", "rm -rf " + tmp + "/*");
            String what = c[0];
            if (root) {
                // A fresh folder of another user's that sorts first is passed by.
                Path theirs = Files.createDirectory(tmp.resolve(name + "-0"));
                sh("chmod", "0700", theirs.toString());
                sh("chown", "65534:65534", theirs.toString());
            } else if (what.equals("another user's")) {
                continue;
            }
            if (what.equals("own")) {
                sh("mkdir", "-m", "0700", named.toString());
            } else if (what.equals("link to own")) {
                Files.createSymbolicLink(named, own);
            } else if (what.equals("link to /dev/shm")) {
                Files.createSymbolicLink(named, Paths.get("/dev/shm"));
            } else if (what.equals("file")) {
                Files.write(named, new byte[0]);
            } else if (what.equals("fifo")) {
                sh("mkfifo", named.toString());
            } else if (what.equals("another user's")) {
                sh("mkdir", "-m", "0700", named.toString());
                sh("chown", "65534:65534", named.toString());
            } else if (what.equals("own, 0755")) {
                sh("mkdir", "-m", "0755", named.toString());
            }
            String got;
            TempRoot first = null;
            try {
                first = TempRoot.of(tmp, name, new PosixFolderRule());
                got = first.replaced == null ? null : first.replaced;
            } catch (Refusal e) {
                got = "refused: " + e.getMessage();
            }
            String want = c[1] == null ? null : named + " " + c[1];
            same("temp root, " + what, want, got);
            if (first == null) {
                continue;
            }
            Map<String, Object> a = Files.readAttributes(
                first.dir, "unix:uid,mode", LinkOption.NOFOLLOW_LINKS);
            expect(a.get("uid").equals(uid()) && ((Integer) a.get("mode") & 0170777) == 040700
                    && first.dir.getParent().equals(tmp.toRealPath())
                    && (c[1] == null) == first.dir.equals(named),
                "temp root, " + what + ": " + first.dir + " " + a);
            if (c[1] != null) {
                TempRoot again = TempRoot.of(tmp, name, new PosixFolderRule());
                expect(again.dir.equals(first.dir), "temp root, " + what + ", the next start: "
                        + again.dir + ", expected " + first.dir);
            }
            expect(Files.list(own).count() == 0 && !Files.exists(Paths.get("/dev/shm", "x")),
                "temp root, " + what + ": wrote where the link led");
        }
        sh("sh", "-c", "rm -rf " + tmp + "/*");
        // A temporary folder others may write to, not sticky: refused.
        sh("chmod", "0777", tmp.toString());
        String got;
        try {
            got = TempRoot.of(tmp, name, new PosixFolderRule()).dir.toString();
        } catch (Refusal e) {
            got = e.getMessage();
        }
        expect(got.equals(writable(tmp, "every user can write to it", "rwxrwxrwx")),
            "temp folder not sticky: " + got);
        sh("chmod", "1777", tmp.toString());

        // A cache root of the user's is passed over when the rule refuses its way.
        Path open = Files.createDirectory(base.resolve("umask-002"));
        sh("chmod", "0775", open.toString());
        Refusal why = new PosixFolderRule().unusable(open + "/.cache/emberhook");
        expect(why != null
                && why.getMessage().equals(writable(
                    open, "its group (" + groupOf(open) + ") or an ACL lets others write to it",
                    "rwxrwxr-x")),
            "unusable umask 002 home: " + why);
        sh("chmod", "0755", open.toString());
        why = new PosixFolderRule().unusable(open + "/.cache/emberhook");
        expect(why == null, "unusable after chmod: " + why);
    }

    /** Which FUSE mounts another user made, by the devices on the way. */
    private static void fuseMounts(Path base) throws Exception {
        Path info = base.resolve("fuse-mountinfo");
        Files.write(info,
            ("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                + "30 22 0:25 / /tmp rw,nosuid shared:5 - tmpfs tmpfs rw\n"
                + "40 30 0:50 / /tmp/emberhook-1000 rw,nosuid - fuse.bindfs /home/eve"
                + " rw,user_id=1001,group_id=1001,allow_other\n"
                + "41 22 0:51 / /home/ann/my\\040box rw - fuse.sshfs box: rw,user_id=1000\n"
                + "42 22 0:52 / /mnt/all rw - fuse /dev/fuse rw,user_id=0,group_id=0\n"
                + "43 22 0:53 / /mnt/odd rw shared:9 master:2 - fuseblk /dev/sdb1 rw\n")
                .getBytes(StandardCharsets.UTF_8));
        // devices on the way (0:N is st_dev N) -> the mount another user made, or null
        Object[][] cases = {
            {Arrays.asList(50L), "/tmp/emberhook-1000 fuse.bindfs uid 1001"},
            {Arrays.asList(25L, 50L), "/tmp/emberhook-1000 fuse.bindfs uid 1001"},
            {Arrays.asList(51L), null},
            {Arrays.asList(52L), null},
            {Arrays.asList(25L), null},
            {Arrays.asList(53L), "/mnt/odd fuseblk an unknown user"},
        };
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked")
            List<Long> devs = (List<Long>) c[0];
            String[] got = Proc.foreignFuse(info.toFile(), devs, 1000);
            String text = got == null ? null : String.join(" ", got);
            expect(c[1] == null ? text == null : c[1].equals(text), "FUSE " + devs + ": " + text);
        }
        try {
            Proc.foreignFuse(base.resolve("none").toFile(), Arrays.asList(50L), 1000);
            expect(false, "FUSE without mountinfo: no refusal");
        } catch (IOException expected) {
            // Cannot tell: the rule refuses.
        }
        // st_dev numbers of disks (8:1, 259:3) and of none (0:50).
        expect(WarmStart.major(0x801) == 8 && WarmStart.major((259 << 8) | 3) == 259
                && WarmStart.major(50) == 0,
            "device majors");
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 3 && args[0].equals("place")) { // the nameless user's side
            byte[] lib = library();
            JarFile jar = jarWith(Paths.get(args[1], "lib.jar"), lib);
            String hash = sha256(lib);
            Path placed = CachedLibrary
                              .place(root(Paths.get(args[1], "cache", hash)), library(jar, hash),
                                  new PosixFolderRule(), false)
                              .path;
            String said = place(placed.getParent(), jar, hash); // found in place, quietly
            String denied;
            try {
                place(Paths.get(args[2], "emberhook", hash), jar, hash);
                denied = "made a folder in root's";
            } catch (Refusal e) {
                denied = e.getMessage();
            }
            String want = "cannot make the folder " + Paths.get(args[2], "emberhook", hash)
                + " for the library: you may not make folders in " + args[2] + " (it belongs to"
                + " root (uid 0), rwxr-xr-x): name a folder you can write to with"
                + " -Demberhook.cache=FOLDER";
            // A damaged library in a folder it may no longer write to: the
            // line says both, since the damage is what the user must mend.
            Path locked = Files.createDirectories(Paths.get(args[1], "locked", hash));
            byte[] altered = lib.clone();
            altered[7] ^= 1;
            Files.write(locked.resolve("libEmberhook.so"), altered);
            sh("chmod", "0500", locked.toString());
            String stuck;
            try {
                place(locked, jar, hash);
                stuck = "placed in a folder it may not write to";
            } catch (Refusal e) {
                stuck = e.getMessage();
            }
            String stuckWant = "cannot write the library into " + locked.toRealPath()
                + ": permission denied (" + locked.toRealPath().resolve(".libEmberhook.so.");
            String stuckEnd = ".tmp); the library already there cannot be used (its bytes differed"
                + " from the library in the jar): run chmod u+rwx " + locked.toRealPath()
                + ", or name another folder with -Demberhook.cache=FOLDER";
            if (!stuck.startsWith(stuckWant) || !stuck.endsWith(stuckEnd)) {
                denied = "stuck: " + stuck;
            }
            String open = checkFolder(Paths.get(args[2], "open"));
            String openWant = "unsafe folder " + Paths.get(args[2], "open").toRealPath()
                + ": every user can write to it (rwxrwxrwx): name another folder with"
                + " -Demberhook.cache=FOLDER";
            if (!open.equals(openWant)) {
                denied = "root's open folder: " + open;
            }
            System.out.println(Arrays.equals(Files.readAllBytes(placed), lib) && said.isEmpty()
                    ? (denied.equals(want) ? "placed" : "refused otherwise: " + denied)
                    : "wrong bytes, or said " + said);
            return;
        }
        if (args.length >= 1 && args[0].equals("args")) { // the words a launcher read
            StringBuilder out = new StringBuilder();
            for (int i = 1; i < args.length; i++) {
                out.append(i == 1 ? "" : "\0").append(args[i]);
            }
            System.out.print(out);
            return;
        }
        if (args.length == 2 && args[0].equals("lock")) { // another JVM writing a file
            java.nio.channels.FileChannel channel =
                new RandomAccessFile(args[1], "rw").getChannel();
            channel.lock();
            System.out.print('L');
            System.out.flush();
            Thread.sleep(120000);
            return;
        }
        section("selection", () -> selection());
        section("cache roots", () -> cacheRoots());
        section("cache setups", () -> cacheSetups());
        section("SHA256SUMS", () -> sumsFormat());
        section("windows acls", () -> windowsAcls());
        final Path base = Files.createTempDirectory("emberhook-jar-test");
        try {
            section("flag lines", () -> flagLines(base));
            section("folder safety", () -> folderSafety(base));
            section("library files", () -> libraryFiles(base));
            section("proc files", () -> procFiles(base));
            section("loader lines", () -> loaderLines(base));
            section("musl", () -> muslDetection(base));
            section("nameless user", () -> namelessUser(base));
            section("temp roots", () -> tempRoots(base));
            section("fuse mounts", () -> fuseMounts(base));
            section("placing", () -> placing(base));
        } finally {
            sh("rm", "-rf", base.toString());
        }
        section("megabytes", () -> megabytes());
        section("plain words", () -> plainWords());
        for (String failure : failures) {
            System.out.println("FAILED: " + failure);
        }
        if (failures.isEmpty() && !skipped.isEmpty()) {
            System.out.println("JarLogicTest: skipped " + String.join("; ", skipped));
            System.exit(77); // ctest's SKIP_RETURN_CODE
        }
        System.out.println("JarLogicTest: " + (failures.isEmpty() ? "ok" : "FAILED"));
        System.exit(failures.isEmpty() ? 0 : 1);
    }
}
