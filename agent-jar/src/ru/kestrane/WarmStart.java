package ru.kestrane;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Map;
import java.util.jar.JarFile;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;

/**
 * The start a player makes every day: Linux, the library already unpacked in
 * the user's cache folder by an earlier start, nothing in the way. Found and
 * checked in this one class, with what the JVM has loaded for itself by then,
 * as each class the jar loads costs a start about half a millisecond.
 *
 * It finds the file only where the whole way (Loader) would find it and load
 * it unwritten: the cache root it names first, a folder chain of real folders
 * that belong to this user or root and that no group and no other user may
 * write to, on disks (no FUSE mount can be there), holding the library alone,
 * a plain file of this user's of the size and CRC-32 the jar records. Anything
 * else, even a setup the whole way accepts (a link on the way, the temporary
 * folder's root, a stale temporary file to sweep), is left to the whole way,
 * which says why when it refuses.
 */
final class WarmStart {
    private WarmStart() {}

    /** The library's file name on each system the jar carries one for. */
    static final String LINUX_LIBRARY = "libEmberhook.so";
    static final String WINDOWS_LIBRARY = "Emberhook.dll";
    /** Where the jar lists the SHA-256 of each library it carries, below emberhook/. */
    static final String SUMS = "emberhook/SHA256SUMS";
    /** Far above three lines; a bigger file is not the jar's own. */
    static final long MAX_SUMS = 64 * 1024;
    /** Far above any library the jar carries: a CRC-32 reads the file whole. */
    static final long MAX_LIBRARY = 64 << 20;
    /** This process's memory map. */
    static final String MAPS = "/proc/self/maps";

    static final int TYPE = 0170000;
    static final int FILE = 0100000;
    static final int LINK = 0120000;
    static final int FOLDER = 0040000;

    /**
     * The name the jar files a library under ("linux-x86_64") for a JVM's
     * os.name and os.arch; null where none is built.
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
     * Whether a JVM of this specification version and java.vm.info ("mixed
     * mode, sharing") is Java 8 sharing class data, where a -javaagent
     * cannot hook classes (ClassSharing).
     */
    static boolean java8Sharing(String specification, String vmInfo) {
        return "1.8".equals(specification) && vmInfo != null && vmInfo.contains("sharing");
    }

    /**
     * The agent's own jar, or null when its classes do not come from a jar.
     * A class from -Xbootclasspath/a has no code source: its own class file's
     * URL (jar:file:/path/to.jar!/...) names the jar then.
     */
    static File own() {
        try {
            java.security.CodeSource source = WarmStart.class.getProtectionDomain().getCodeSource();
            java.net.URI where;
            if (source != null && source.getLocation() != null) {
                where = source.getLocation().toURI();
            } else {
                java.net.URL self = WarmStart.class.getResource("WarmStart.class");
                String text = self == null ? "" : self.toString();
                int bang = text.indexOf("!/");
                if (!text.startsWith("jar:file:") || bang < 0) {
                    return null;
                }
                where = new java.net.URI(text.substring("jar:".length(), bang));
            }
            File file = new File(where);
            return file.isFile() ? file : null;
        } catch (Exception e) { // not a file: URL
            return null;
        }
    }

    /** The jar's version, from its manifest (Implementation-Version). */
    static String version() {
        Package own = WarmStart.class.getPackage();
        String version = own == null ? null : own.getImplementationVersion();
        return version != null ? version : "(version unknown)";
    }

    /**
     * The library of the agent's jar OWN, found in place as library() finds
     * it, and loaded; null when it is not, or will not load, and the whole
     * way is to find it and say why.
     */
    static String load(File own) {
        String library = library(own);
        if (library == null) {
            return null;
        }
        try {
            System.load(library);
            return library;
        } catch (Throwable e) {
            return null;
        }
    }

    /**
     * The library of the agent's jar OWN unpacked and checked for this
     * start, as an absolute path; null when the whole way is to find it.
     */
    static String library(File own) {
        try {
            String platform =
                platform(System.getProperty("os.name", ""), System.getProperty("os.arch", ""));
            if (own == null || platform == null || !platform.startsWith("linux-")
                || java8Sharing(System.getProperty("java.specification.version"),
                    System.getProperty("java.vm.info"))) {
                return null;
            }
            Object us = us();
            String userHome = System.getProperty("user.home");
            String envHome = System.getenv("HOME");
            String root = root(System.getProperty(Fix.PROPERTY), System.getenv("CACHE_DIRECTORY"),
                System.getenv("XDG_CACHE_HOME"), userHome, envHome);
            String home = home(userHome, envHome);
            if (root == null || (home != null && root.equals(home + "/.cache/emberhook")
                                    && !ownFolder(home, us))
                || mapped(LINUX_LIBRARY)) {
                return null;
            }
            String name = platform + "/" + LINUX_LIBRARY;
            String hash;
            long size;
            long crc;
            try (JarFile jar = new JarFile(own, false)) {
                hash = listed(jar, name);
                ZipEntry entry = jar.getEntry("emberhook/" + name);
                if (hash == null || entry == null) {
                    return null;
                }
                size = entry.getSize();
                crc = entry.getCrc();
            }
            String dir = root + "/" + hash;
            for (String folder = dir; folder != null; folder = parent(folder)) {
                Map<String, Object> stat = stat(Paths.get(folder));
                int mode = (Integer) stat.get("mode");
                Object uid = stat.get("uid");
                // A sticky folder (/tmp) is safe above one of this user's or root's.
                boolean sticky = !folder.equals(dir) && (mode & 01000) != 0;
                if ((mode & TYPE) != FOLDER || (othersMayWrite(mode) && !sticky)
                    || !(uid.equals(us) || uid.equals(0)) || major((Long) stat.get("dev")) == 0) {
                    return null;
                }
            }
            String[] names = new File(dir).list();
            if (names == null || names.length != 1 || !names[0].equals(LINUX_LIBRARY)) {
                return null; // a temporary file to sweep, or not to be read
            }
            String file = dir + "/" + LINUX_LIBRARY;
            Map<String, Object> stat = stat(Paths.get(file));
            int mode = (Integer) stat.get("mode");
            if ((mode & TYPE) != FILE || othersMayWrite(mode) || !stat.get("uid").equals(us)
                || (Long) stat.get("size") != size) {
                return null;
            }
            return crc32(new File(file), size) == crc ? file : null;
        } catch (Throwable e) { // caught as Throwable: see EmberhookAgent
            return null;
        }
    }

    /**
     * The cache root of the property -Demberhook.cache, CACHE_DIRECTORY,
     * XDG_CACHE_HOME, user.home and HOME (each null when unset), where it is
     * the one CacheRoot.choose takes first and no text in it needs mending;
     * null otherwise (the temporary folder's root among them). The home's
     * root counts only once the home is known to be this user's folder.
     */
    static String root(
        String property, String service, String xdg, String userHome, String envHome) {
        if (property != null) {
            return plainRoot(property);
        }
        if (service != null) {
            int colon = service.indexOf(':');
            service = colon < 0 ? service : service.substring(0, colon);
            if (service.startsWith("/")) {
                return plainRoot(service + "/emberhook");
            }
        }
        if (xdg != null && xdg.startsWith("/")) {
            return plainRoot(xdg + "/emberhook");
        }
        String home = home(userHome, envHome);
        return home == null ? null : plainRoot(home + "/.cache/emberhook");
    }

    /** The home CacheRoot.choose takes: user.home, or HOME when that is no absolute path. */
    static String home(String userHome, String envHome) {
        return userHome != null && userHome.startsWith("/") ? userHome
            : envHome != null && envHome.startsWith("/")    ? envHome
                                                            : null;
    }

    private static String plainRoot(String root) { return plain(root) ? root : null; }

    /** Whether HOME is a folder of the user US, and no link. */
    private static boolean ownFolder(String home, Object us) throws IOException {
        Map<String, Object> stat = stat(Paths.get(home));
        return ((Integer) stat.get("mode") & TYPE) == FOLDER && stat.get("uid").equals(us);
    }

    /**
     * Whether PATH is absolute, printable ASCII, and as CacheRoot.normal
     * leaves it: no ".", "..", doubled or trailing "/".
     */
    private static boolean plain(String path) {
        if (!path.startsWith("/") || path.length() < 2 || path.endsWith("/")
            || path.contains("//") || path.contains("/./") || path.contains("/../")
            || path.endsWith("/.") || path.endsWith("/..")) {
            return false;
        }
        for (int i = 0; i < path.length(); i++) {
            if (path.charAt(i) < 0x20 || path.charAt(i) >= 0x7f) {
                return false;
            }
        }
        return true;
    }

    /** The folder above PATH ("/a/b" has "/a", "/a" has "/"); null above "/". */
    private static String parent(String path) {
        int slash = path.lastIndexOf('/');
        return path.equals("/") ? null : slash == 0 ? "/" : path.substring(0, slash);
    }

    /**
     * The SHA-256 that the jar's SHA256SUMS lists for NAME, where each of its
     * lines is "HEX  NAME" (as sha256sum writes them) and it lists NAME once;
     * null otherwise.
     */
    private static String listed(JarFile jar, String name) throws IOException {
        ZipEntry sums = jar.getEntry(SUMS);
        if (sums == null || sums.getSize() < 0 || sums.getSize() > MAX_SUMS) {
            return null;
        }
        byte[] bytes = new byte[(int) sums.getSize()];
        try (InputStream in = jar.getInputStream(sums)) {
            if (!readFully(in, bytes)) {
                return null;
            }
        }
        String hash = null;
        for (String line : new String(bytes, "ISO-8859-1").split("\n")) {
            if (line.endsWith("\r")) {
                line = line.substring(0, line.length() - 1);
            }
            if (line.isEmpty()) {
                continue;
            }
            if (!sumsLine(line)) {
                return null;
            }
            if (line.substring(66).equals(name)) {
                if (hash != null) {
                    return null;
                }
                hash = line.substring(0, 64);
            }
        }
        return hash;
    }

    /** Whether LINE is "HEX  NAME": 64 lower-case hex digits, two spaces, a name. */
    static boolean sumsLine(String line) {
        return line.length() > 66 && line.startsWith("  ", 64) && isHex(line.substring(0, 64));
    }

    /** Whether TEXT is ASCII only, which every file-name encoding spells. */
    static boolean isAscii(String text) {
        for (int i = 0; i < text.length(); i++) {
            if (text.charAt(i) >= 0x80) {
                return false;
            }
        }
        return true;
    }

    /** Whether TEXT is lower-case hex digits only. */
    static boolean isHex(String text) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f')) {
                return false;
            }
        }
        return true;
    }

    /** Fills BUFFER from IN; false when IN ends before, or holds more. */
    private static boolean readFully(InputStream in, byte[] buffer) throws IOException {
        int total = 0;
        while (total < buffer.length) {
            int n = in.read(buffer, total, buffer.length - total);
            if (n < 0) {
                return false;
            }
            total += n;
        }
        return in.read() < 0;
    }

    /** The CRC-32 of FILE, which must hold SIZE bytes; -1 when it holds another number. */
    static long crc32(File file, long size) throws IOException {
        if (size < 0 || size > MAX_LIBRARY) {
            return -1;
        }
        byte[] bytes = new byte[(int) size];
        try (InputStream in = new FileInputStream(file)) {
            if (!readFully(in, bytes)) {
                return -1;
            }
        }
        CRC32 crc = new CRC32();
        crc.update(bytes, 0, bytes.length);
        return crc.getValue();
    }

    /**
     * Whether a file named NAME is mapped into this process (a library
     * loaded by -agentpath or by another class loader): one search of the
     * whole map, as the answer is almost always no.
     */
    static boolean mapped(String name) throws IOException {
        String maps = text(new File(MAPS));
        if (maps == null) {
            throw new IOException("cannot read " + MAPS);
        }
        return maps.contains("/" + name);
    }

    /** Whether the memory map MAPS shows musl's loader: the process runs on musl, not glibc. */
    static boolean isMusl(File maps) {
        String text = text(maps);
        // One search of the whole text: no line of a map holds a newline.
        return text != null && text.contains("/ld-musl-"); // no /proc: say nothing
    }

    /**
     * A file's bytes as ISO-8859-1 chars (/proc's, which are bytes), at most
     * 16 MiB; null when it cannot be read.
     */
    static String text(File file) {
        try (InputStream in = new FileInputStream(file)) {
            byte[] buffer = new byte[1 << 16];
            StringBuilder text = new StringBuilder();
            for (int n; (n = in.read(buffer)) > 0;) {
                if (text.length() + n > 16 << 20) {
                    return null;
                }
                text.append(new String(buffer, 0, n, "ISO-8859-1"));
            }
            return text.toString();
        } catch (Exception e) { // IOException, or a security policy's refusal
            return null;
        }
    }

    /**
     * A file's owner ("uid"), mode ("mode"), size ("size") and device ("dev")
     * from one lstat, as numbers: naming the owner costs a user-database
     * lookup, made only for a message.
     */
    static Map<String, Object> stat(Path path) throws IOException {
        try {
            return Files.readAttributes(path, "unix:uid,mode,size,dev", LinkOption.NOFOLLOW_LINKS);
        } catch (RuntimeException e) {
            // No "unix" view: told apart by instanceof, as the verifier would
            // load every class a catch names, on every start.
            if (e instanceof UnsupportedOperationException
                || e instanceof IllegalArgumentException) {
                throw new IOException("this JVM does not tell a file's owner and mode", e);
            }
            throw e;
        }
    }

    /** Whether PATH (no link followed) belongs to this user. */
    static boolean owns(Path path) throws IOException { return stat(path).get("uid").equals(us()); }

    /**
     * Whether MODE lets its group or other users write: the group bits carry
     * an ACL's mask, so they tell of an ACL's grants too.
     */
    static boolean othersMayWrite(int mode) { return (mode & 0022) != 0; }

    /** The major number of a Linux device number (st_dev); 0 for one with no disk behind it. */
    static long major(long dev) { return ((dev >>> 8) & 0xfff) | ((dev >>> 32) & ~0xfffL); }

    static long minor(long dev) { return (dev & 0xff) | ((dev >>> 12) & ~0xffL); }

    private static Object us;

    /**
     * This process's user id: that of /proc/self, so a user with no name (a
     * container's numeric user) is still recognised. "" without /proc.
     */
    static synchronized Object us() {
        if (us == null) {
            try {
                us = Files.getAttribute(Paths.get("/proc/self"), "unix:uid");
            } catch (IOException | RuntimeException e) {
                us = "";
            }
        }
        return us;
    }
}
