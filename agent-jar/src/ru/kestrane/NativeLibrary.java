package ru.kestrane;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.net.URI;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.CodeSource;
import java.security.MessageDigest;
import java.util.Enumeration;
import java.util.Map;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

/**
 * Finds the library for the running system in the agent's own jar and has it
 * unpacked into the cache folder (CachedLibrary, CacheFolder).
 *
 * The jar carries each library as emberhook/PLATFORM/NAME and lists their
 * SHA-256 in emberhook/SHA256SUMS ("HEX  PLATFORM/NAME" lines).
 */
final class NativeLibrary {
    static final String SUMS = "emberhook/SHA256SUMS";
    /** The end of every line that finds the jar damaged. */
    static final String DAMAGED = "the jar is damaged: download it again";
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
                + " in this jar, which has " + platforms(sums) + ": use a Java for one of those");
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
                    + " has a line that is not \"SHA-256  NAME\": " + line + ": " + DAMAGED);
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

    /**
     * The agent's own jar, or null when its classes do not come from a jar.
     * A class from -Xbootclasspath/a has no code source: its own class file's
     * URL (jar:file:/path/to.jar!/...) names the jar then.
     */
    static File ownJar() {
        CodeSource source = NativeLibrary.class.getProtectionDomain().getCodeSource();
        try {
            URI where;
            if (source != null && source.getLocation() != null) {
                where = source.getLocation().toURI();
            } else {
                URL self = NativeLibrary.class.getResource("NativeLibrary.class");
                String text = self == null ? "" : self.toString();
                int bang = text.indexOf("!/");
                if (!text.startsWith("jar:file:") || bang < 0) {
                    return null;
                }
                where = new URI(text.substring("jar:".length(), bang));
            }
            File file = new File(where);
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
    static CachedLibrary.Placed unpack(File jarFile) throws Refusal {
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
                    + " to check it against: " + DAMAGED);
            }
            if (sumsEntry.getSize() > MAX_SUMS) {
                throw new Refusal(SUMS + " in " + jarFile + " is " + sumsEntry.getSize()
                    + " bytes long: " + DAMAGED);
            }
            Map<String, String> sums;
            try (InputStream in = jar.getInputStream(sumsEntry)) {
                sums = parseSums(new String(Bytes.readAll(in, MAX_SUMS), StandardCharsets.UTF_8));
            }
            String platform = Platform.of(osName, osArch);
            String name = platform == null ? null : platform + "/" + Platform.libraryName(platform);
            JarEntry entry = name == null ? null : jar.getJarEntry("emberhook/" + name);
            if (entry != null && !sums.containsKey(name)) {
                throw new Refusal(jarFile + " carries emberhook/" + name + " but its " + SUMS
                    + " does not list it: " + DAMAGED);
            }
            name = select(sums, osName, osArch);
            if (entry == null) {
                throw new Refusal(jarFile + " lists emberhook/" + name + " in its " + SUMS
                    + " but does not carry it: " + DAMAGED);
            }
            String hash = sums.get(name);
            CacheFolder.Root root = CacheFolder.root(platform,
                System.getProperty(CacheFolder.PROPERTY), System.getenv(),
                System.getProperty("user.home"), System.getProperty("sun.jnu.encoding"));
            Path dir;
            try {
                dir = Paths.get(root.path, hash);
                if (root.home != null && !Files.isDirectory(Paths.get(root.home))) {
                    // A service account's home is often /nonexistent: it is
                    // not the agent's to make.
                    throw new Refusal("your home folder " + root.home + " does not exist: set HOME"
                        + " to a folder of yours, or name one with " + CacheFolder.USE_PROPERTY);
                }
            } catch (IllegalArgumentException e) { // an InvalidPathException
                throw new Refusal("cannot name the folder " + root.path + ": " + e.getMessage()
                    + ": name another with " + CacheFolder.USE_PROPERTY);
            }
            return CachedLibrary.place(dir, Platform.libraryName(platform), jar, entry, hash);
        } catch (FileSystemException e) {
            throw new Refusal("cannot read " + jarFile + ": " + Reasons.of(e)
                + ": check that it is there and that you may read it");
        } catch (IOException e) {
            throw new Refusal(
                "cannot read the library from " + jarFile + " (" + Reasons.of(e) + "): " + DAMAGED);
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
