package ru.kestrane;

import java.io.File;
import java.io.IOException;
import java.nio.charset.Charset;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * The folder the library is unpacked into, and the rule that only this user
 * can change what is in it.
 *
 * -Demberhook.cache=FOLDER names it. Otherwise it is $XDG_CACHE_HOME/emberhook
 * or ~/.cache/emberhook on Linux, %LOCALAPPDATA%\Emberhook on Windows. Never
 * /tmp: other users can create names there first, and hardened servers mount
 * it noexec.
 */
final class CacheFolder {
    static final String PROPERTY = "emberhook.cache";
    static final String USE_PROPERTY = "-D" + PROPERTY + "=FOLDER";

    private CacheFolder() {}

    /**
     * The folder that holds the HASH/ folders, as text in the platform's own
     * form, from the property (null when unset), the environment, user.home
     * and sun.jnu.encoding (null when unknown).
     */
    static Root root(String platform, String property, Map<String, String> env, String home,
        String fileNameEncoding) throws Refusal {
        boolean windows = Platform.isWindows(platform);
        String sep = windows ? "\\" : "/";
        String root;
        String base = null;
        if (property != null) {
            if (!isAbsolute(property, windows)) {
                throw new Refusal("-D" + PROPERTY + "=" + property
                    + " is not an absolute path to a folder:"
                    + " give an absolute one");
            }
            root = property;
        } else if (windows && isAbsolute(env.get("LOCALAPPDATA"), true)) {
            root = join(env.get("LOCALAPPDATA"), "Emberhook", sep);
        } else if (!windows && isAbsolute(env.get("XDG_CACHE_HOME"), false)) {
            // XDG: a relative XDG_CACHE_HOME is to be ignored.
            root = join(env.get("XDG_CACHE_HOME"), "emberhook", sep);
        } else {
            // JVMs name the home "?" for a user with no passwd entry: the
            // library would land in the game's working folder.
            String user = isAbsolute(home, windows)    ? home
                : isAbsolute(env.get("HOME"), windows) ? env.get("HOME")
                                                       : null;
            if (user == null) {
                throw new Refusal("no folder of yours to unpack the library into (user.home is \""
                    + home + "\", and $HOME is "
                    + (env.get("HOME") == null ? "unset" : "\"" + env.get("HOME") + "\"")
                    + "): name one with " + USE_PROPERTY);
            }
            root = join(user, windows ? "AppData\\Local\\Emberhook" : ".cache/emberhook", sep);
            base = normal(user, windows);
        }
        // "a/../b" would make "a" on the way: the path is taken as written.
        root = normal(root, windows);
        if (!spellable(root, fileNameEncoding)) {
            // The JVM could not name the file to the system; on Windows
            // HotSpot loads libraries through the ANSI calls, which cannot.
            throw new Refusal("the folder " + root + " cannot be spelled in this JVM's file-name"
                + " encoding (" + fileNameEncoding + "): name another with " + USE_PROPERTY);
        }
        return new Root(root, base);
    }

    /** The cache root, and the home folder it lies in when it was found from one. */
    static final class Root {
        final String path;
        /** Made only by the system: a missing home is refused, never created. */
        final String home;

        Root(String path, String home) {
            this.path = path;
            this.home = home;
        }
    }

    /**
     * PATH with "." and ".." taken out as written ("/x/a/../b" is "/x/b"),
     * and no doubled or trailing separator; the root ("/", "C:\\",
     * "\\\\server\\share") is kept, and ".." above it stays there.
     */
    static String normal(String path, boolean windows) {
        String p = windows ? path.replace('/', '\\') : path;
        char sep = windows ? '\\' : '/';
        String prefix;
        if (windows && p.startsWith("\\\\")) {
            int share = p.indexOf('\\', p.indexOf('\\', 2) + 1);
            prefix = share < 0 ? p : p.substring(0, share);
        } else if (windows && p.length() >= 2 && p.charAt(1) == ':') {
            prefix = p.substring(0, 2);
        } else {
            prefix = "";
        }
        List<String> parts = new ArrayList<String>();
        for (String part : p.substring(prefix.length()).split(windows ? "\\\\" : "/")) {
            if (part.isEmpty() || part.equals(".")) {
                continue;
            }
            if (part.equals("..")) {
                if (!parts.isEmpty()) {
                    parts.remove(parts.size() - 1);
                }
                continue;
            }
            parts.add(part);
        }
        StringBuilder out = new StringBuilder(prefix);
        for (String part : parts) {
            out.append(sep).append(part);
        }
        return out.length() == prefix.length() ? prefix + sep : out.toString();
    }

    static boolean isAbsolute(String path, boolean windows) {
        if (path == null) {
            return false;
        }
        if (!windows) {
            return path.startsWith("/");
        }
        return path.startsWith("\\\\")
            || (path.length() >= 3 && Character.isLetter(path.charAt(0)) && path.charAt(1) == ':'
                && (path.charAt(2) == '\\' || path.charAt(2) == '/'));
    }

    private static String join(String base, String below, String sep) {
        return (base.endsWith(sep) || base.endsWith("/") ? base : base + sep) + below;
    }

    static boolean spellable(String path, String encoding) {
        if (encoding == null || isAscii(path)) {
            return true; // every file-name encoding spells ASCII
        }
        Charset charset;
        try {
            charset = Charset.forName(encoding);
        } catch (IllegalArgumentException e) { // a name this JVM does not know
            return true; // the JVM's own calls will say
        }
        // U+FFFD: bytes the JVM could not decode when it read the name.
        return path.indexOf('\uFFFD') < 0 && charset.newEncoder().canEncode(path);
    }

    private static boolean isAscii(String text) {
        for (int i = 0; i < text.length(); i++) {
            if (text.charAt(i) >= 0x80) {
                return false;
            }
        }
        return true;
    }

    /** Makes DIR and the folders above it that are missing, for this user only. */
    static void make(Path dir, boolean posix) throws IOException {
        Path parent = dir.getParent();
        if (parent != null && !Files.isDirectory(parent)) {
            make(parent, posix);
        }
        try {
            if (posix) {
                Files.createDirectory(dir,
                    PosixFilePermissions.asFileAttribute(
                        PosixFilePermissions.fromString("rwx------")));
            } else {
                Files.createDirectory(dir);
            }
        } catch (IOException e) {
            // Made by another JVM meanwhile is fine: it is checked after.
            if (!Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) {
                throw e;
            }
        }
    }

    /** Why DIR could not be made (what make() threw), and what to do. */
    static String cannotMake(Path dir, IOException e) {
        String file = e instanceof FileSystemException ? ((FileSystemException) e).getFile() : null;
        Path at = file == null ? dir : Paths.get(file);
        String head = "cannot make the folder " + dir + " for the library: ";
        if (e instanceof FileAlreadyExistsException) {
            if (Files.isSymbolicLink(at)) {
                String target;
                try {
                    target = Files.readSymbolicLink(at).toString();
                } catch (IOException | RuntimeException unread) {
                    target = "?";
                }
                return head + at + " is a link to " + target + ", which is not a folder: remove"
                    + " the link, or name another folder with " + USE_PROPERTY;
            }
            return head + at + " is a file, not a folder: remove it, or name another folder with "
                + USE_PROPERTY;
        }
        if (e instanceof AccessDeniedException) {
            Path parent = at.getParent() == null ? at : at.getParent();
            String who = "";
            if (File.separatorChar == '/') {
                try {
                    Map<String, Object> stat = stat(parent);
                    who = " (it belongs to " + ownerText(parent, stat.get("uid")) + ", "
                        + permissions(mode(stat)) + ")";
                } catch (IOException | RuntimeException unread) {
                    // The refusal says enough without it.
                }
            }
            return head + "you may not make folders in " + parent + who
                + ": name a folder you can write to with " + USE_PROPERTY;
        }
        return head + Reasons.of(e) + ": name another folder with " + USE_PROPERTY;
    }

    static final int TYPE = 0170000;
    static final int FILE = 0100000;
    static final int LINK = 0120000;

    /**
     * A file's owner ("uid"), mode ("mode") and size ("size") from one
     * lstat, as numbers: naming the owner costs a user-database lookup, made
     * only for a message.
     */
    static Map<String, Object> stat(Path path) throws IOException {
        try {
            return Files.readAttributes(path, "unix:uid,mode,size", LinkOption.NOFOLLOW_LINKS);
        } catch (UnsupportedOperationException | IllegalArgumentException e) { // no "unix" view
            throw new IOException("this JVM does not tell a file's owner and mode", e);
        }
    }

    static int mode(Map<String, Object> stat) { return (Integer) stat.get("mode"); }

    /** Whether a stat() is of this user's file. */
    static boolean ours(Map<String, Object> stat) { return stat.get("uid").equals(us()); }

    /** The rwxrwxrwx text of a mode. */
    static String permissions(int mode) {
        StringBuilder out = new StringBuilder();
        for (int bit = 8; bit >= 0; bit--) {
            out.append((mode & (1 << bit)) == 0 ? '-' : "rwx".charAt((8 - bit) % 3));
        }
        return out.toString();
    }

    /**
     * "ann (uid 1000)": PATH's owner by id and, when one lstat gives the same
     * id with it, by name.
     */
    static String ownerText(Path path, Object uid) {
        try {
            Map<String, Object> a =
                Files.readAttributes(path, "unix:uid,owner", LinkOption.NOFOLLOW_LINKS);
            String name = ((UserPrincipal) a.get("owner")).getName();
            if (uid.equals(a.get("uid")) && !name.equals(String.valueOf(uid))) {
                return name + " (uid " + uid + ")";
            }
        } catch (IOException | RuntimeException e) {
            // The id alone says it.
        }
        return "uid " + uid;
    }

    private static String groupName(Path path) {
        try {
            return (
                (UserPrincipal) Files.getAttribute(path, "unix:group", LinkOption.NOFOLLOW_LINKS))
                .getName();
        } catch (IOException | RuntimeException e) {
            return "?";
        }
    }

    private static Object us;

    /**
     * This process's user id: that of /proc/self, so a user with no name (a
     * container's numeric user) is still recognised. Null without /proc.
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

    static String you() {
        Object uid = us();
        return uid.equals(0) ? "root"
            : uid.equals("") ? "you (" + System.getProperty("user.name") + ") or root"
                             : "you (uid " + uid + ") or root";
    }

    /**
     * Refuses a folder that anyone but this user (and root) could put a file
     * into or rename away: REAL and every folder above it must belong to this
     * user or root, and no group or other user may write to it. The mode's
     * group bits carry an ACL's mask, so a folder an ACL opens to others is
     * refused too. The one exception is a sticky folder (like /tmp) whose
     * entry below is this user's or root's: there no one else can rename it.
     * With CHILD_OURS, REAL is checked as the folder this user is about to
     * make a folder in.
     */
    static void check(Path real, boolean childOurs) throws Refusal {
        boolean childSafe = childOurs;
        for (Path dir = real; dir != null; dir = dir.getParent()) {
            Map<String, Object> stat;
            try {
                stat = stat(dir);
            } catch (IOException e) {
                throw new Refusal("cannot check who can write to " + dir + ": " + Reasons.of(e)
                    + ": name another folder with " + USE_PROPERTY);
            }
            if (!ours(stat) && !stat.get("uid").equals(0)) {
                Object uid = stat.get("uid");
                if (uid instanceof Integer
                    && ((Integer) uid).longValue() == Proc.overflowUid(Proc.OVERFLOW_UID)
                    && Proc.partialUserNamespace(Proc.UID_MAP)) {
                    // Every folder outside the user's own shows so: no
                    // other folder would pass.
                    throw new Refusal("cannot tell who can write to " + dir + ": this sandbox"
                        + " (a user namespace) shows it as uid " + uid + ", the id it gives"
                        + " every user it does not map, root among them: load the library by"
                        + " its path instead, -javaagent:JAR=/path/to/libEmberhook.so");
                }
                throw new Refusal("unsafe folder " + dir + ": it belongs to "
                    + ownerText(dir, stat.get("uid")) + ", not to " + you()
                    + ": name a folder of your own with " + USE_PROPERTY);
            }
            int mode = mode(stat);
            boolean others = (mode & 0002) != 0;
            boolean group = (mode & 0020) != 0;
            boolean sticky = (mode & 01000) != 0;
            if ((others || group) && !(childSafe && sticky)) {
                throw new Refusal("unsafe folder " + dir + ": "
                    + (others ? "every user can write to it"
                              : "its group (" + groupName(dir)
                                + ") or an ACL lets others write to it")
                    + " (" + permissions(mode) + "): run chmod g-w,o-w " + dir
                    + ", or name another folder with " + USE_PROPERTY);
            }
            childSafe = true; // owned by this user or root, as checked above
        }
    }
}
