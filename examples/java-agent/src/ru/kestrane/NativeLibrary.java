package ru.kestrane;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.CodeSource;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

/**
 * Finds the native library for the running system in the agent's own jar and
 * unpacks it where it can be loaded safely.
 *
 * The jar carries each library as emberhook/PLATFORM/NAME and lists their
 * SHA-256 in emberhook/SHA256SUMS ("HEX  PLATFORM/NAME" lines). A library is
 * unpacked into a folder of the user's cache named after its hash,
 * ~/.cache/emberhook/HASH/ (XDG_CACHE_HOME moves it) or
 * %LOCALAPPDATA%\Emberhook\HASH\ on Windows. Never /tmp: other users can
 * create names there first, and hardened servers mount it noexec. The bytes are
 * written to a fresh file of a random name in that folder, checked against the
 * recorded hash and renamed into place in one step, so JVMs starting at once
 * each find either no file or a whole one. A file already there is loaded
 * only if its hash matches, and replaced otherwise.
 */
final class NativeLibrary {
    static final String SUMS = "emberhook/SHA256SUMS";

    private NativeLibrary() {}

    /** A failure the user is told about in one line; the game goes on. */
    static final class Refusal extends Exception {
        private static final long serialVersionUID = 1L;

        Refusal(String message) {
            super(message);
        }
    }

    /**
     * The platform name the jar files a library under for a JVM's os.name and
     * os.arch ("linux-x86_64"), or null for a system no build is made for.
     */
    static String platform(String osName, String osArch) {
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

    /**
     * The jar entry (below emberhook/) of the library for a JVM's os.name and
     * os.arch, picked from those the jar's SHA256SUMS lists.
     */
    static String select(Map<String, String> sums, String osName, String osArch) throws Refusal {
        String platform = platform(osName, osArch);
        String name = platform == null ? null : platform + "/" + libraryName(platform);
        if (name == null || !sums.containsKey(name)) {
            throw new Refusal("no library for " + osName + " on " + osArch
                + " in this jar, which has " + platforms(sums));
        }
        return name;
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
     * Linux on amd64". Null when it looks right, or unknown.
     */
    static String mismatch(File library, String osName, String osArch) {
        byte[] head = new byte[1024];
        int n;
        try (InputStream in = Files.newInputStream(library.toPath())) {
            n = Math.max(0, in.read(head));
        } catch (IOException | RuntimeException e) {
            return null;
        }
        byte[] read = new byte[n];
        System.arraycopy(head, 0, read, 0, n);
        String kind = builtFor(read);
        String platform = platform(osName, osArch);
        if (kind == null || (platform != null && kind.equals(builtFor(platform)))) {
            return null;
        }
        return "it is a library for " + kind + ", and this JVM runs " + osName + " on " + osArch;
    }

    /** The library's file name on a platform: what -agentpath users see too. */
    static String libraryName(String platform) {
        return platform.startsWith("windows-") ? "Emberhook.dll" : "libEmberhook.so";
    }

    /**
     * The folder under which libraries are unpacked, for a platform, the
     * environment (XDG_CACHE_HOME, LOCALAPPDATA) and user.home.
     */
    static Path cacheRoot(String platform, Map<String, String> env, String home) {
        if (platform.startsWith("windows-")) {
            String local = env.get("LOCALAPPDATA");
            Path base = local != null && !local.isEmpty() ? Paths.get(local)
                                                          : Paths.get(home, "AppData", "Local");
            return base.resolve("Emberhook");
        }
        // XDG: a relative XDG_CACHE_HOME is to be ignored.
        String xdg = env.get("XDG_CACHE_HOME");
        Path base = xdg != null && xdg.startsWith("/") ? Paths.get(xdg) : Paths.get(home, ".cache");
        return base.resolve("emberhook");
    }

    /** The recorded hashes, PLATFORM/NAME to lower-case hex, in name order. */
    static Map<String, String> parseSums(String text) throws Refusal {
        Map<String, String> sums = new TreeMap<String, String>();
        for (String line : text.split("\n")) {
            if (line.isEmpty()) {
                continue;
            }
            int gap = line.indexOf("  ");
            if (gap != 64 || !line.substring(0, 64).matches("[0-9a-f]{64}")) {
                throw new Refusal(
                    "the jar's " + SUMS + " has a line that is not \"SHA-256  NAME\": " + line);
            }
            sums.put(line.substring(66), line.substring(0, 64));
        }
        return sums;
    }

    /** The supported platforms of a SHA256SUMS map, for messages. */
    static String platforms(Map<String, String> sums) {
        StringBuilder out = new StringBuilder();
        for (String name : new TreeSet<String>(sums.keySet())) {
            if (out.length() > 0) {
                out.append(", ");
            }
            out.append(name.substring(0, name.indexOf('/')));
        }
        return out.toString();
    }

    /** The agent's own jar, or null when its classes do not come from a jar. */
    static File ownJar() {
        CodeSource source = NativeLibrary.class.getProtectionDomain().getCodeSource();
        if (source == null || source.getLocation() == null) {
            return null;
        }
        try {
            File file = new File(source.getLocation().toURI());
            return file.isFile() ? file : null;
        } catch (URISyntaxException | IllegalArgumentException e) {
            return null;
        }
    }

    /**
     * Unpacks (or finds already unpacked) the library for this JVM's system
     * from the jar and returns its path; null when the jar carries no
     * libraries at all.
     */
    static Path unpack(File jarFile) throws Refusal {
        String osName = System.getProperty("os.name", "");
        String osArch = System.getProperty("os.arch", "");
        try (JarFile jar = new JarFile(jarFile)) {
            JarEntry sumsEntry = jar.getJarEntry(SUMS);
            if (sumsEntry == null) {
                return null;
            }
            Map<String, String> sums = parseSums(
                new String(readAll(jar.getInputStream(sumsEntry)), StandardCharsets.UTF_8));
            String name = select(sums, osName, osArch);
            String platform = name.substring(0, name.indexOf('/'));
            String hash = sums.get(name);
            Path root = cacheRoot(platform, System.getenv(), System.getProperty("user.home", ""));
            // The jar's copy is read only when the cache has none that matches.
            Contents contents = () -> {
                JarEntry entry = jar.getJarEntry("emberhook/" + name);
                if (entry == null) {
                    throw new Refusal("the jar lists emberhook/" + name + " but does not carry it");
                }
                byte[] bytes;
                try {
                    bytes = readAll(jar.getInputStream(entry));
                } catch (IOException e) {
                    throw new Refusal(
                        "cannot read emberhook/" + name + " from " + jarFile + ": " + e);
                }
                if (!sha256(bytes).equals(hash)) {
                    throw new Refusal("emberhook/" + name + " in " + jarFile
                        + " does not match the SHA-256 recorded when the jar was built:"
                        + " the jar is damaged");
                }
                return bytes;
            };
            return place(root.resolve(hash), libraryName(platform), contents, hash);
        } catch (IOException e) {
            throw new Refusal("cannot read the library from " + jarFile + ": " + e);
        }
    }

    /** The library's bytes, checked against their recorded hash. */
    interface Contents {
        byte[] get() throws Refusal;
    }

    static Path place(Path dir, String name, byte[] bytes, String hash) throws Refusal {
        return place(dir, name, () -> bytes, hash);
    }

    /**
     * Returns DIR/NAME once it is a file of this user holding bytes of HASH:
     * the one there, hashed, or CONTENTS (checked in memory) written beside
     * and renamed over it, in a folder only this user can write to.
     */
    static Path place(Path dir, String name, Contents contents, String hash) throws Refusal {
        boolean posix = FileSystems.getDefault().supportedFileAttributeViews().contains("posix");
        // With nothing cached, the jar's copy is checked before anything is made.
        byte[] bytes = Files.isDirectory(dir) ? null : contents.get();
        try {
            if (posix) {
                // Nothing is made in a folder that fails the check.
                Path existing = dir.toAbsolutePath();
                while (!Files.isDirectory(existing)) {
                    existing = existing.getParent();
                }
                checkOnlyUserCanWrite(
                    existing.toRealPath(), !existing.equals(dir.toAbsolutePath()));
            }
            makeFolders(dir, posix);
        } catch (IOException e) {
            throw new Refusal("cannot make the folder " + dir + " for the library: " + e);
        }
        Path real;
        try {
            real = dir.toRealPath();
        } catch (IOException e) {
            throw new Refusal("cannot resolve " + dir + ": " + e);
        }
        if (posix) {
            checkOnlyUserCanWrite(real, false);
        }
        Path target = real.resolve(name);
        if (holds(target, hash, posix)) {
            return target;
        }
        if (Files.exists(target, LinkOption.NOFOLLOW_LINKS)) {
            System.err.println(
                "[Emberhook] " + target + " does not match the library in the jar: replacing it");
        }
        if (bytes == null) {
            bytes = contents.get();
        }
        Path tmp = null;
        try {
            tmp = Files.createTempFile(real, "." + name + ".", ".tmp");
            try (OutputStream out = Files.newOutputStream(tmp)) {
                out.write(bytes);
            }
            try {
                Files.move(tmp, target, StandardCopyOption.ATOMIC_MOVE,
                    StandardCopyOption.REPLACE_EXISTING);
                tmp = null;
            } catch (AtomicMoveNotSupportedException e) {
                throw new Refusal("cannot rename a file into place in " + real + ": " + e);
            } catch (IOException e) {
                // Windows will not replace a DLL another JVM has loaded: that
                // JVM placed the same bytes, which are checked here.
                if (!holds(target, hash, posix)) {
                    throw e;
                }
            }
        } catch (IOException e) {
            throw new Refusal("cannot write the library into " + real + ": " + e);
        } finally {
            if (tmp != null) {
                try {
                    Files.deleteIfExists(tmp);
                } catch (IOException ignored) {
                    // Only a leftover temporary file, under a name never loaded.
                }
            }
        }
        return target;
    }

    /** Whether PATH is a plain file of this user holding bytes of HASH. */
    private static boolean holds(Path path, String hash, boolean posix) {
        if (!Files.isRegularFile(path, LinkOption.NOFOLLOW_LINKS)) {
            return false;
        }
        try {
            return (!posix || owner(path) == Owner.US)
                && sha256(Files.readAllBytes(path)).equals(hash);
        } catch (IOException e) {
            return false;
        }
    }

    private static void makeFolders(Path dir, boolean posix) throws IOException {
        Path parent = dir.getParent();
        if (parent != null && !Files.isDirectory(parent)) {
            makeFolders(parent, posix);
        }
        try {
            if (posix) {
                Files.createDirectory(dir,
                    PosixFilePermissions.asFileAttribute(
                        PosixFilePermissions.fromString("rwx------")));
            } else {
                Files.createDirectory(dir);
            }
        } catch (FileAlreadyExistsException e) {
            // Made by another JVM, or there all along: checked after.
        }
    }

    enum Owner { US, ROOT, OTHER }

    /**
     * Who owns PATH (not following a link). By user id where the file system
     * tells it, so a user with no name (a container's numeric user) is still
     * recognised; by name otherwise.
     */
    static Owner owner(Path path) throws IOException {
        try {
            Object uid = Files.getAttribute(path, "unix:uid", LinkOption.NOFOLLOW_LINKS);
            // /proc/self belongs to the process's effective user.
            Object us = Files.getAttribute(Paths.get("/proc/self"), "unix:uid");
            return uid.equals(us) ? Owner.US : uid.equals(0) ? Owner.ROOT : Owner.OTHER;
        } catch (UnsupportedOperationException | IllegalArgumentException | IOException e) {
            // No "unix" view or no /proc: names.
        }
        String name = Files.getOwner(path, LinkOption.NOFOLLOW_LINKS).getName();
        return name.equals(System.getProperty("user.name")) ? Owner.US
            : name.equals("root")                           ? Owner.ROOT
                                                            : Owner.OTHER;
    }

    /**
     * Refuses a folder that anyone but this user (and root) could put a file
     * into or rename away: the folder itself and every folder above it must
     * belong to this user or root and be writable by no one else. A folder
     * writable by others is allowed only with the sticky bit (like /tmp) when
     * the entry below it belongs to this user or root; group write only when
     * the group is the owner's own (the user private groups of umask 002).
     * With CHILD_OURS, REAL is checked as the folder this user is about to
     * make a folder in.
     */
    static void checkOnlyUserCanWrite(Path real, boolean childOurs) throws Refusal {
        boolean childSafe = childOurs;
        for (Path dir = real; dir != null; dir = dir.getParent()) {
            PosixFileAttributes attrs;
            Owner owner;
            try {
                attrs =
                    Files.readAttributes(dir, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
                owner = owner(dir);
            } catch (IOException e) {
                throw new Refusal("cannot check who can write to " + dir + ": " + e);
            }
            String name = attrs.owner().getName();
            Set<PosixFilePermission> perms = attrs.permissions();
            if (owner == Owner.OTHER) {
                String user = System.getProperty("user.name");
                throw new Refusal("unsafe folder " + dir + ": it belongs to " + name + ", not to "
                    + (user.equals("root") ? "root" : user + " or root"));
            }
            boolean others = perms.contains(PosixFilePermission.OTHERS_WRITE);
            boolean group = perms.contains(PosixFilePermission.GROUP_WRITE)
                && !attrs.group().getName().equals(name);
            if ((others || group) && !(childSafe && isSticky(dir))) {
                throw new Refusal("unsafe folder " + dir + ": "
                    + (others ? "other users" : "group " + attrs.group().getName())
                    + " can write to it (" + PosixFilePermissions.toString(perms) + ")");
            }
            childSafe = true; // owned by this user or root, as checked above
        }
    }

    private static boolean isSticky(Path dir) {
        try {
            Object mode = Files.getAttribute(dir, "unix:mode", LinkOption.NOFOLLOW_LINKS);
            return mode instanceof Integer && (((Integer) mode) & 01000) != 0;
        } catch (IOException | UnsupportedOperationException | IllegalArgumentException e) {
            return false;
        }
    }

    static byte[] readAll(InputStream in) throws IOException {
        try (InputStream stream = in) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            byte[] buffer = new byte[65536];
            for (int n; (n = stream.read(buffer)) > 0;) {
                out.write(buffer, 0, n);
            }
            return out.toByteArray();
        }
    }

    static String sha256(byte[] bytes) {
        try {
            byte[] digest = MessageDigest.getInstance("SHA-256").digest(bytes);
            StringBuilder hex = new StringBuilder();
            for (byte b : digest) {
                hex.append(String.format("%02x", b & 0xff));
            }
            return hex.toString();
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e); // every JVM has SHA-256
        }
    }
}
