package ru.kestrane;

import java.util.Map;

/**
 * Where the cache root is, chosen in one order from what the JVM and the
 * environment say, before any folder is looked at:
 *
 *   -Demberhook.cache=FOLDER
 *   $CACHE_DIRECTORY/emberhook  a service manager's cache folder for the
 *                               service (systemd's CacheDirectory=; Linux)
 *   $XDG_CACHE_HOME/emberhook   (Linux), %LOCALAPPDATA%\Emberhook (Windows)
 *   HOME/.cache/emberhook       (HOME/AppData/Local/Emberhook)
 *   TMP/emberhook-UID           the system's temporary folder, Linux only
 *
 * The home is user.home, or $HOME when user.home is no absolute path (a user
 * with no passwd entry), and counts only when it is a folder of the user's
 * own: a service's home that is not there, or "/" given to a container's
 * user with no entry, would only lead to a refusal. The last root is made by
 * the agent with mode 0700 and checked by the folder rule like any other,
 * so one that another user made first is refused, never shared.
 *
 * Paths are joined as given; the caller normalises the chosen one once.
 */
final class RootChoice {
    private RootChoice() {}

    enum Source { PROPERTY, SERVICE, XDG, HOME, TEMP }

    /** The chosen root, what chose it, and the home it lies in (HOME only). */
    static final class Choice {
        final Source source;
        final String path;
        final String home;

        Choice(Source source, String path, String home) {
            this.source = source;
            this.path = path;
            this.home = home;
        }

        @Override
        public String toString() {
            return source + " " + path + (home == null ? "" : " (home " + home + ")");
        }
    }

    /** Says whether a path names an existing folder that belongs to the user. */
    interface Folders {
        boolean ours(String path);
    }

    /**
     * The root from the property (null when unset), the environment,
     * user.home, the user's id (null when unknown) and java.io.tmpdir.
     */
    static Choice choose(boolean windows, String property, Map<String, String> env, String userHome,
        Folders folders, String uid, String tmpdir) throws Refusal {
        String sep = windows ? "\\" : "/";
        if (property != null) {
            if (!CacheFolder.isAbsolute(property, windows)) {
                throw new Refusal("-D" + CacheFolder.PROPERTY + "=" + property
                    + " is not an absolute path to a folder: give an absolute one");
            }
            return new Choice(Source.PROPERTY, property, null);
        }
        if (!windows) {
            // systemd lists one folder per CacheDirectory= entry, the first
            // being the service's own.
            String service = env.get("CACHE_DIRECTORY");
            String first = service == null ? null : service.split(":", -1)[0];
            if (CacheFolder.isAbsolute(first, false)) {
                return new Choice(Source.SERVICE, join(first, "emberhook", sep), null);
            }
        }
        String xdg = env.get(windows ? "LOCALAPPDATA" : "XDG_CACHE_HOME");
        // XDG: a relative XDG_CACHE_HOME is to be ignored.
        if (CacheFolder.isAbsolute(xdg, windows)) {
            return new Choice(
                Source.XDG, join(xdg, windows ? "Emberhook" : "emberhook", sep), null);
        }
        // JVMs name the home "?" for a user with no passwd entry.
        String home = CacheFolder.isAbsolute(userHome, windows) ? userHome
            : CacheFolder.isAbsolute(env.get("HOME"), windows)  ? env.get("HOME")
                                                                : null;
        if (home != null && folders.ours(home)) {
            return new Choice(Source.HOME,
                join(home, windows ? "AppData\\Local\\Emberhook" : ".cache/emberhook", sep), home);
        }
        if (!windows && uid != null && !uid.isEmpty() && CacheFolder.isAbsolute(tmpdir, false)) {
            return new Choice(Source.TEMP, join(tmpdir, "emberhook-" + uid, sep), null);
        }
        throw new Refusal("no folder of yours to unpack the library into (user.home is \""
            + userHome + "\", and $HOME is "
            + (env.get("HOME") == null ? "unset" : "\"" + env.get("HOME") + "\"")
            + "): name one with " + CacheFolder.USE_PROPERTY);
    }

    private static String join(String base, String below, String sep) {
        return (base.endsWith(sep) || base.endsWith("/") ? base : base + sep) + below;
    }
}
