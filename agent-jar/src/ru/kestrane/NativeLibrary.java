package ru.kestrane;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.security.CodeSource;
import java.security.MessageDigest;
import java.util.Enumeration;
import java.util.Map;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.zip.CRC32;

/**
 * Finds the library for the running system in the agent's own jar and unpacks
 * it into the cache folder (CacheFolder), checked.
 *
 * The jar carries each library as emberhook/PLATFORM/NAME and lists their
 * SHA-256 in emberhook/SHA256SUMS ("HEX  PLATFORM/NAME" lines). A library is
 * unpacked into ROOT/HASH/NAME: written to a fresh file of a random name in
 * that folder, checked against the recorded SHA-256 and renamed into place in
 * one step, so JVMs starting at once each find either no file or a whole one.
 *
 * A file already there is loaded when it is a plain file of this user whose
 * size and CRC-32 are those the jar's directory records for the entry. That
 * costs no SHA-256 (whose provider and first 1 MB are the slowest part of a
 * cold JVM's start) and is enough: the folder chain is checked on every start
 * to be writable by this user alone, the file was checked with SHA-256 when
 * it was written, and size plus CRC-32 catch a truncated or damaged file and
 * another build's library under the same name.
 */
final class NativeLibrary {
    static final String SUMS = "emberhook/SHA256SUMS";
    /** Far above three lines; a bigger file is not the jar's own. */
    private static final long MAX_SUMS = 64 * 1024;

    private NativeLibrary() {}

    /**
     * The jar entry (below emberhook/) of the library for a JVM's os.name and
     * os.arch, picked from those the jar's SHA256SUMS lists.
     */
    static String select(Map<String, String> sums, String osName, String osArch) throws Refusal {
        String platform = Platform.of(osName, osArch);
        String name = platform == null ? null : platform + "/" + Platform.libraryName(platform);
        if (name == null || !sums.containsKey(name)) {
            throw new Refusal("no library for " + osName + " on " + osArch
                + " in this jar, which has " + platforms(sums));
        }
        return name;
    }

    /**
     * The recorded hashes, PLATFORM/NAME to lower-case hex. Lines may end in
     * CR LF, as a SHA256SUMS edited or unpacked on Windows may.
     */
    static Map<String, String> parseSums(String text) throws Refusal {
        Map<String, String> sums = new TreeMap<String, String>();
        for (String line : text.split("\n")) {
            if (line.endsWith("\r")) {
                line = line.substring(0, line.length() - 1);
            }
            if (line.isEmpty()) {
                continue;
            }
            if (line.length() <= 66 || !isHex(line.substring(0, 64))
                || !line.startsWith("  ", 64)) {
                throw new Refusal("the jar's " + SUMS
                    + " has a line that is not \"SHA-256  NAME\": " + line
                    + ": the jar is damaged");
            }
            sums.put(line.substring(66), line.substring(0, 64));
        }
        return sums;
    }

    private static boolean isHex(String text) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f')) {
                return false;
            }
        }
        return true;
    }

    /** The platforms of a SHA256SUMS map, for messages. */
    static String platforms(Map<String, String> sums) {
        StringBuilder out = new StringBuilder();
        for (String name : new TreeSet<String>(sums.keySet())) {
            if (out.length() > 0) {
                out.append(", ");
            }
            int slash = name.indexOf('/');
            out.append(slash < 0 ? name : name.substring(0, slash));
        }
        return out.length() == 0 ? "none" : out.toString();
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
        } catch (Exception e) { // not a file: URL
            return null;
        }
    }

    /**
     * Unpacks (or finds already unpacked) the library for this JVM's system
     * from the jar and returns its path; null when the jar carries no
     * libraries at all (the archives' jar, for =PATH).
     */
    static Path unpack(File jarFile) throws Refusal {
        String osName = System.getProperty("os.name", "");
        String osArch = System.getProperty("os.arch", "");
        try (JarFile jar = new JarFile(jarFile, false)) {
            JarEntry sumsEntry = jar.getJarEntry(SUMS);
            if (sumsEntry == null) {
                String carried = firstLibrary(jar);
                if (carried == null) {
                    return null;
                }
                throw new Refusal(jarFile + " carries " + carried + " but no " + SUMS
                    + " to check it against: the jar is damaged");
            }
            if (sumsEntry.getSize() > MAX_SUMS) {
                throw new Refusal(SUMS + " in " + jarFile + " is " + sumsEntry.getSize()
                    + " bytes long: the jar is damaged");
            }
            Map<String, String> sums;
            try (InputStream in = jar.getInputStream(sumsEntry)) {
                sums = parseSums(new String(readAll(in, MAX_SUMS), StandardCharsets.UTF_8));
            }
            String platform = Platform.of(osName, osArch);
            String name = platform == null ? null : platform + "/" + Platform.libraryName(platform);
            JarEntry entry = name == null ? null : jar.getJarEntry("emberhook/" + name);
            if (entry != null && !sums.containsKey(name)) {
                throw new Refusal(jarFile + " carries emberhook/" + name + " but its " + SUMS
                    + " does not list it: the jar is damaged");
            }
            name = select(sums, osName, osArch);
            if (entry == null) {
                throw new Refusal(jarFile + " lists emberhook/" + name + " in its " + SUMS
                    + " but does not carry it: the jar is damaged");
            }
            String hash = sums.get(name);
            String root = CacheFolder.root(platform, System.getProperty(CacheFolder.PROPERTY),
                System.getenv(), System.getProperty("user.home"),
                System.getProperty("sun.jnu.encoding"));
            Path dir;
            try {
                dir = Paths.get(root, hash);
            } catch (IllegalArgumentException e) { // an InvalidPathException
                throw new Refusal("cannot name the folder " + root + ": " + e.getMessage()
                    + ": name another with " + CacheFolder.USE_PROPERTY);
            }
            return place(dir, Platform.libraryName(platform), jar, entry, hash);
        } catch (IOException e) {
            throw new Refusal("cannot read the library from " + jarFile + ": " + e);
        }
    }

    /** The name of a library the jar carries below emberhook/, or null. */
    private static String firstLibrary(JarFile jar) {
        for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements();) {
            JarEntry entry = e.nextElement();
            if (entry.getName().startsWith("emberhook/") && !entry.isDirectory()) {
                return entry.getName();
            }
        }
        return null;
    }

    /**
     * Returns DIR/NAME once it is a plain file of this user holding the
     * library in ENTRY of JAR, whose SHA-256 SUMS records: the one there, or
     * a copy written beside it, checked, and renamed over it, in a folder
     * only this user can write to.
     */
    static Path place(Path dir, String name, JarFile jar, JarEntry entry, String sha256)
        throws Refusal {
        // Linux; Windows has no owners and modes of this kind.
        boolean posix = File.separatorChar == '/';
        Path absolute = dir.toAbsolutePath();
        try {
            if (!Files.isDirectory(absolute)) {
                if (posix) {
                    // Nothing is made in a folder that fails the check.
                    Path existing = absolute.getParent();
                    while (!Files.isDirectory(existing)) {
                        existing = existing.getParent();
                    }
                    CacheFolder.check(existing.toRealPath(), true);
                }
                // A damaged jar leaves no folder behind.
                verify(jar, entry, sha256, null);
                CacheFolder.make(absolute, posix);
            }
        } catch (IOException e) {
            throw new Refusal("cannot make the folder " + dir + " for the library: " + e);
        }
        Path real;
        try {
            real = absolute.toRealPath();
        } catch (IOException e) {
            throw new Refusal("cannot resolve " + dir + ": " + e);
        }
        if (posix) {
            CacheFolder.check(real, false);
        }
        Path target = real.resolve(name);
        String wrong = differs(target, entry, posix);
        if (wrong == null) {
            return target;
        }
        Path tmp = null;
        try {
            tmp = Files.createTempFile(real, "." + name + ".", ".tmp");
            try (InputStream in = jar.getInputStream(entry);
                 OutputStream out = Files.newOutputStream(tmp)) {
                copy(in, out, entry.getSize());
            }
            // What was written is what is checked.
            verify(jar, entry, sha256, tmp);
            if (differs(target, entry, posix) == null) {
                return target; // another JVM placed it meanwhile
            }
            try {
                Files.move(tmp, target, StandardCopyOption.ATOMIC_MOVE,
                    StandardCopyOption.REPLACE_EXISTING);
                tmp = null;
            } catch (IOException e) {
                // Windows will not replace a DLL another JVM has loaded: that
                // JVM placed the same bytes, which are checked here.
                if (differs(target, entry, posix) != null) {
                    throw e;
                }
                return target;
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
        if (wrong != MISSING) {
            System.err.println("[Emberhook] Replaced " + target + ": " + wrong);
        }
        return target;
    }

    private static final String MISSING = "missing";

    /**
     * Why PATH is not LIBRARY as this user's plain file (MISSING when there is
     * nothing), or null when it is. Reads no more of a file than its size.
     */
    static String differs(Path path, JarEntry entry, boolean posix) {
        try {
            long size;
            if (posix) {
                Map<String, Object> stat;
                try {
                    stat = CacheFolder.stat(path);
                } catch (IOException e) {
                    if (e instanceof NoSuchFileException) {
                        return MISSING;
                    }
                    throw e;
                }
                int type = CacheFolder.mode(stat) & CacheFolder.TYPE;
                if (type == CacheFolder.LINK) {
                    return "it was a link, not a file";
                }
                if (type != CacheFolder.FILE) {
                    return "it was not a plain file";
                }
                if (!CacheFolder.ours(stat)) {
                    return "it belonged to " + CacheFolder.ownerText(path, stat.get("uid"))
                        + ", not to you";
                }
                size = (Long) stat.get("size");
            } else {
                BasicFileAttributes attrs;
                try {
                    attrs = Files.readAttributes(
                        path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
                } catch (IOException e) {
                    if (e instanceof NoSuchFileException) {
                        return MISSING;
                    }
                    throw e;
                }
                if (!attrs.isRegularFile()) {
                    return "it was not a plain file";
                }
                size = attrs.size();
            }
            if (size != entry.getSize()) {
                return "it was " + size + " bytes long, and the library in the jar is "
                    + entry.getSize() + " bytes";
            }
            CRC32 crc = new CRC32();
            try (InputStream in = new FileInputStream(path.toFile())) {
                byte[] buffer = new byte[65536];
                for (int n; (n = in.read(buffer)) > 0;) {
                    crc.update(buffer, 0, n);
                }
            }
            return crc.getValue() == entry.getCrc()
                ? null
                : "its bytes differed from the library in the jar";
        } catch (IOException | RuntimeException e) {
            return "it could not be read (" + e + ")";
        }
    }

    /**
     * Refuses a library whose bytes, those of ENTRY in JAR or (with FILE)
     * those written to FILE, lack the SHA-256 recorded for them.
     */
    private static void verify(JarFile jar, JarEntry entry, String sha256, Path file)
        throws IOException, Refusal {
        String hash;
        if (file != null) {
            try (InputStream in = Files.newInputStream(file)) {
                hash = sha256(in);
            }
        } else {
            try (InputStream in = jar.getInputStream(entry)) {
                hash = sha256(in);
            } catch (IOException e) {
                throw new Refusal("cannot read " + entry.getName() + " from " + jar.getName() + " ("
                    + e + "): the jar is damaged");
            }
        }
        if (!hash.equals(sha256)) {
            throw new Refusal(entry.getName() + " in " + jar.getName()
                + " does not match the SHA-256 recorded when the jar was built: the jar is damaged");
        }
    }

    private static void copy(InputStream in, OutputStream out, long limit) throws IOException {
        byte[] buffer = new byte[65536];
        long total = 0;
        for (int n; (n = in.read(buffer)) > 0;) {
            total += n;
            if (total > limit) {
                throw new IOException("the entry is longer than the jar's directory says");
            }
            out.write(buffer, 0, n);
        }
    }

    /** At most LIMIT bytes of a stream. */
    static byte[] readAll(InputStream in, long limit) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        copy(in, out, limit);
        return out.toByteArray();
    }

    /** The SHA-256 of a stream, read in pieces, as lower-case hex. */
    static String sha256(InputStream in) throws IOException {
        MessageDigest digest;
        try {
            digest = MessageDigest.getInstance("SHA-256");
        } catch (Exception e) {
            throw new IOException(e); // every JVM has SHA-256
        }
        byte[] buffer = new byte[65536];
        for (int n; (n = in.read(buffer)) > 0;) {
            digest.update(buffer, 0, n);
        }
        StringBuilder hex = new StringBuilder();
        for (byte b : digest.digest()) {
            hex.append(Character.forDigit((b >> 4) & 0xf, 16))
                .append(Character.forDigit(b & 0xf, 16));
        }
        return hex.toString();
    }
}
