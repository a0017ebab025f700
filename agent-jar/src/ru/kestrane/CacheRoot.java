package ru.kestrane;

import java.nio.charset.Charset;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * The folder that holds the HASH/ folders the library is unpacked into:
 * where it is, taken as written once, and that the home it rests on is
 * there.
 *
 * -Demberhook.cache=FOLDER names it. Otherwise it is the first of, in order,
 * %LOCALAPPDATA%\Emberhook (Windows) or $XDG_CACHE_HOME/emberhook (Linux),
 * then the home's own cache folder. Never /tmp: other users can create names
 * there first, and hardened servers mount it noexec.
 */
final class CacheRoot {
    /** The root, as text in the system's own form ("/home/ann/.cache/emberhook"). */
    final String path;
    /** The home folder it lies in when it was found from one: made only by the system. */
    final String home;
    final Path dir;

    private CacheRoot(String path, String home, Path dir) {
        this.path = path;
        this.home = home;
        this.dir = dir;
    }

    /** -Demberhook.cache as given, or null: the self-check passes it on in its flags. */
    static String property() { return System.getProperty(Fix.PROPERTY); }

    /** This JVM's root. */
    static CacheRoot of(Host host) throws Refusal {
        return of(host, property(), System.getenv(), System.getProperty("user.home"),
            System.getProperty("sun.jnu.encoding"));
    }

    /**
     * The root from the property (null when unset), the environment,
     * user.home and sun.jnu.encoding (null when unknown).
     */
    static CacheRoot of(Host host, String property, Map<String, String> env, String home,
        String fileNameEncoding) throws Refusal {
        boolean windows = host.windows;
        String root;
        String base = null;
        if (property != null) {
            if (!isAbsolute(property, windows)) {
                throw new Refusal(
                    "-D" + Fix.PROPERTY + "=" + property + " is not an absolute path to a folder",
                    null, Fix.to("give an absolute one"));
            }
            root = property;
        } else if (windows && isAbsolute(env.get("LOCALAPPDATA"), true)) {
            root = env.get("LOCALAPPDATA") + "\\Emberhook";
        } else if (!windows && isAbsolute(env.get("XDG_CACHE_HOME"), false)) {
            // XDG: a relative XDG_CACHE_HOME is to be ignored.
            root = env.get("XDG_CACHE_HOME") + "/emberhook";
        } else {
            // JVMs name the home "?" for a user with no passwd entry: the
            // library would land in the game's working folder.
            String user = isAbsolute(home, windows)    ? home
                : isAbsolute(env.get("HOME"), windows) ? env.get("HOME")
                                                       : null;
            if (user == null) {
                throw new Refusal("no folder of yours to unpack the library into (user.home is \""
                        + home + "\", and $HOME is "
                        + (env.get("HOME") == null ? "unset" : "\"" + env.get("HOME") + "\"") + ")",
                    null, Fix.cache("name one"));
            }
            root = user + (windows ? "\\AppData\\Local\\Emberhook" : "/.cache/emberhook");
            base = normal(user, windows);
        }
        // "a/../b" would make "a" on the way: the path is taken as written.
        root = normal(root, windows);
        if (!spellable(root, fileNameEncoding)) {
            // The JVM could not name the file to the system; on Windows
            // HotSpot loads libraries through the ANSI calls, which cannot.
            throw new Refusal("the folder " + root + " cannot be spelled in this JVM's file-name"
                    + " encoding (" + fileNameEncoding + ")",
                null, Fix.cache("name another"));
        }
        try {
            return new CacheRoot(root, base, Paths.get(root));
        } catch (IllegalArgumentException e) { // an InvalidPathException
            throw new Refusal(
                "cannot name the folder " + root, e.getMessage(), Fix.cache("name another"));
        }
    }

    /** The folder for the library of SHA-256 HASH, once the home it rests on is there. */
    Path folder(String hash) throws Refusal {
        try {
            if (home != null && !Files.isDirectory(Paths.get(home))) {
                // A service account's home is often /nonexistent: it is not
                // the agent's to make.
                throw new Refusal("your home folder " + home + " does not exist", null,
                    Fix.cache("set HOME to a folder of yours, or name one"));
            }
        } catch (IllegalArgumentException e) { // an InvalidPathException
            throw new Refusal(
                "cannot name the folder " + path, e.getMessage(), Fix.cache("name another"));
        }
        return dir.resolve(hash);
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

    private static boolean isAbsolute(String path, boolean windows) {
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

    private static boolean spellable(String path, String encoding) {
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
}
