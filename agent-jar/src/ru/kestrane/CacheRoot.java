package ru.kestrane;

import java.nio.charset.Charset;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * The folder that holds the HASH/ folders the library is unpacked into:
 * where it is, chosen once in one order and taken as written.
 *
 *   -Demberhook.cache=FOLDER
 *   $CACHE_DIRECTORY/emberhook  the cache folder a service manager gives the
 *                               service (systemd's CacheDirectory=; Linux)
 *   $XDG_CACHE_HOME/emberhook   (Linux), %LOCALAPPDATA%\Emberhook (Windows)
 *   HOME/.cache/emberhook       (HOME\AppData\Local\Emberhook)
 *   TMP/emberhook-UID           java.io.tmpdir's folder of the user's id (Linux)
 *
 * The home is user.home, or $HOME when user.home is no absolute path (a user
 * with no passwd entry), and counts only as a folder of the user's own: a
 * service's home that is not there, or "/" given to a container's user with
 * no entry, would only lead to a refusal, and the agent does not make a
 * home. The last root is made with mode 0700 and checked by the folder rule
 * like any other, so one another user made first is refused, never shared.
 */
final class CacheRoot {
    /** The root, as text in the system's own form ("/home/ann/.cache/emberhook"). */
    final String path;
    final Path dir;

    private CacheRoot(String path, Path dir) {
        this.path = path;
        this.dir = dir;
    }

    /** -Demberhook.cache as given, or null: the self-check passes it on in its flags. */
    static String property() { return System.getProperty(Fix.PROPERTY); }

    /** This JVM's root; RULE tells which folders are the user's own. */
    static CacheRoot of(Host host, FolderRule rule) throws Refusal {
        return of(host, property(), System.getenv(), System.getProperty("user.home"),
            System.getProperty("sun.jnu.encoding"), System.getProperty("java.io.tmpdir"), rule);
    }

    /**
     * The root from the property (null when unset), the environment,
     * user.home, sun.jnu.encoding (null when unknown) and java.io.tmpdir.
     */
    static CacheRoot of(Host host, String property, Map<String, String> env, String home,
        String fileNameEncoding, String tmpdir, FolderRule rule) throws Refusal {
        String root = choose(host, property, env, home, fileNameEncoding, tmpdir, rule);
        try {
            return new CacheRoot(root, Paths.get(root));
        } catch (IllegalArgumentException e) { // an InvalidPathException
            throw new Refusal(
                "cannot name the folder " + root, e.getMessage(), Fix.cache("name another"));
        }
    }

    /**
     * The root as text, chosen as of() chooses it; text alone, so any
     * system's root can be worked out in any JVM, whatever it can spell.
     */
    static String choose(Host host, String property, Map<String, String> env, String home,
        String fileNameEncoding, String tmpdir, FolderRule rule) throws Refusal {
        boolean windows = host.windows;
        String root;
        // systemd lists one folder for each CacheDirectory= entry, the
        // service's own first.
        String service = windows || env.get("CACHE_DIRECTORY") == null
            ? null
            : env.get("CACHE_DIRECTORY").split(":", -1)[0];
        String xdg = env.get(windows ? "LOCALAPPDATA" : "XDG_CACHE_HOME");
        // JVMs name the home "?" for a user with no passwd entry: the
        // library would land in the game's working folder.
        String user = isAbsolute(home, windows)    ? home
            : isAbsolute(env.get("HOME"), windows) ? env.get("HOME")
                                                   : null;
        if (property != null) {
            if (!isAbsolute(property, windows)) {
                throw new Refusal(
                    "-D" + Fix.PROPERTY + "=" + property + " is not an absolute path to a folder",
                    null, Fix.to("give an absolute one"));
            }
            root = property;
        } else if (isAbsolute(service, false)) {
            root = service + "/emberhook";
        } else if (isAbsolute(xdg, windows)) {
            // XDG: a relative XDG_CACHE_HOME is to be ignored.
            root = xdg + (windows ? "\\Emberhook" : "/emberhook");
        } else if (user != null && rule.ownFolder(user)) {
            root = user + (windows ? "\\AppData\\Local\\Emberhook" : "/.cache/emberhook");
        } else if (!windows && rule.userId() != null && isAbsolute(tmpdir, false)) {
            root = tmpdir + "/emberhook-" + rule.userId();
        } else {
            throw new Refusal("no folder of yours to unpack the library into (user.home is \""
                    + home + "\", and $HOME is "
                    + (env.get("HOME") == null ? "unset" : "\"" + env.get("HOME") + "\"") + ")",
                null, Fix.cache("name one"));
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
        return root;
    }

    /** The folder for the library of SHA-256 HASH. */
    Path folder(String hash) { return dir.resolve(hash); }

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
