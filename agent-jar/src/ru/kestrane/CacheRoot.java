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
 * home. A folder named (the property, the service's, XDG_CACHE_HOME) is
 * used or refused; the home's makes way for the temporary folder's when the
 * folder rule refuses it (a home made with umask 002) or it cannot be made
 * (a read-only image), and the self-check says why. The last
 * root is the user's alone (TempRoot), so one another user made first is
 * passed by, never shared.
 */
final class CacheRoot {
    /** The root, as text in the system's own form ("/home/ann/.cache/emberhook"). */
    final String path;
    /** The folder; null for a root only chosen as text. */
    final Path dir;
    /** Whether it is the temporary folder's: made and checked by TempRoot. */
    final boolean temp;
    /** The user's cache folder passed over for this one, and why; null when none was. */
    final String passedRoot;
    final Refusal passedWhy;
    /** Why the temporary folder's named folder is not this one, or null. */
    final String replaced;

    private CacheRoot(String path, Path dir, boolean temp, String passedRoot, Refusal passedWhy,
        String replaced) {
        this.path = path;
        this.dir = dir;
        this.temp = temp;
        this.passedRoot = passedRoot;
        this.passedWhy = passedWhy;
        this.replaced = replaced;
    }

    /** The root a warm start found the library below: the first, passing nothing over. */
    static CacheRoot found(Path dir) {
        return new CacheRoot(dir.toString(), dir, false, null, null, null);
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
        CacheRoot root = choose(host, property, env, home, fileNameEncoding, tmpdir, rule);
        Path dir;
        try {
            dir = Paths.get(root.path);
        } catch (IllegalArgumentException e) { // an InvalidPathException
            throw Refusal.raise(
                "cannot name the folder " + root.path, e.getMessage(), Fix.cache("name another"));
        }
        if (!root.temp) {
            return new CacheRoot(root.path, dir, false, root.passedRoot, root.passedWhy, null);
        }
        TempRoot own = rule.tempRoot(dir.getParent(), dir.getFileName().toString());
        return new CacheRoot(
            own.dir.toString(), own.dir, true, root.passedRoot, root.passedWhy, own.replaced);
    }

    /**
     * The root as text, chosen as of() chooses it (the temporary folder's by
     * its name alone); text alone, so any system's root can be worked out in
     * any JVM, whatever it can spell.
     */
    static CacheRoot choose(Host host, String property, Map<String, String> env, String home,
        String fileNameEncoding, String tmpdir, FolderRule rule) throws Refusal {
        boolean windows = host.windows;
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
        String temp = !windows && rule.userId() != null && isAbsolute(tmpdir, false)
            ? normal(tmpdir, false) + "/emberhook-" + rule.userId()
            : null;
        if (property != null) {
            if (!isAbsolute(property, windows)) {
                throw Refusal.raise(
                    "-D" + Fix.PROPERTY + "=" + property + " is not an absolute path to a folder",
                    null, Fix.to("give an absolute one"));
            }
            return named(property, windows, fileNameEncoding, false, null, null);
        }
        if (isAbsolute(service, false)) {
            return named(service + "/emberhook", windows, fileNameEncoding, false, null, null);
        }
        if (isAbsolute(xdg, windows)) {
            // XDG: a relative XDG_CACHE_HOME is to be ignored.
            return named(xdg + (windows ? "\\Emberhook" : "/emberhook"), windows,
                fileNameEncoding, false, null, null);
        }
        if (user != null && rule.ownFolder(user)) {
            CacheRoot own =
                named(user + (windows ? "\\AppData\\Local\\Emberhook" : "/.cache/emberhook"),
                    windows, fileNameEncoding, false, null, null);
            // Only where the temporary folder's would stand in.
            Refusal why = temp == null ? null : rule.unusable(own.path);
            if (why == null) {
                return own;
            }
            return named(temp, false, fileNameEncoding, true, own.path, why);
        }
        if (temp != null) {
            return named(temp, false, fileNameEncoding, true, null, null);
        }
        throw Refusal.raise("no folder of yours to unpack the library into (user.home is \""
                + home + "\", and $HOME is "
                + (env.get("HOME") == null ? "unset" : "\"" + env.get("HOME") + "\"") + ")",
            null, Fix.cache("name one"));
    }

    /** ROOT taken as written, once this JVM can spell it. */
    private static CacheRoot named(String root, boolean windows, String fileNameEncoding,
        boolean temp, String passedRoot, Refusal passedWhy) throws Refusal {
        // "a/../b" would make "a" on the way: the path is taken as written.
        String path = normal(root, windows);
        if (!spellable(path, fileNameEncoding)) {
            // The JVM could not name the file to the system; on Windows
            // HotSpot loads libraries through the ANSI calls, which cannot.
            throw Refusal.raise("the folder " + path + " cannot be spelled in this JVM's file-name"
                    + " encoding (" + fileNameEncoding + ")",
                null, Fix.cache("name another"));
        }
        return new CacheRoot(path, null, temp, passedRoot, passedWhy, null);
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
        if (encoding == null || WarmStart.isAscii(path)) {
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
}
