package ru.kestrane;

import java.io.File;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Finds the library a start loads and loads it, checked first: the file
 * named by =PATH, the one the jar carries (unpacked into the cache), or, from
 * a jar that carries none, the one on java.library.path. A game start and
 * the self-check go the same way.
 */
final class Loader {
    private Loader() {}

    /** The library a start loaded, and where it came from, for lines. */
    static final class Loaded {
        final Path path;
        /** How it was found: "=PATH", "the cache", "java.library.path". */
        final String source;
        /** Whether this start wrote it into the cache. */
        final boolean unpacked;
        /** The agent jar (not looked up for =PATH), or null when its classes come from no jar. */
        final File jar;
        /** What a user does when this file proves not to be the right one. */
        final String fix;

        Loaded(Path path, String source, boolean unpacked, File jar, String fix) {
            this.path = path;
            this.source = source;
            this.unpacked = unpacked;
            this.jar = jar;
            this.fix = fix;
        }
    }

    static final String FIX_PATH = "give =PATH this system's whole library, or drop =PATH";
    static final String FIX_LIBRARY_PATH =
        "put this system's whole library there, or use the jar that carries the libraries";
    static final String FIX_CACHE = "remove the folder it is in, and start again";

    /**
     * An Emberhook library this process has loaded already (-agentpath, or a
     * launcher's own class loader), by its file name; null when there is
     * none, or where the system does not tell (Windows).
     */
    static String running(String osName) {
        return osName.equals("Linux") ? Proc.mapped(Proc.MAPS, "libEmberhook.so") : null;
    }

    /** Finds, checks and loads the library; ARGS is what follows "=" in the flag. */
    static Loaded load(String args) throws Refusal {
        String osName = System.getProperty("os.name", "");
        String osArch = System.getProperty("os.arch", "");
        Loaded found;
        if (args != null && !args.isEmpty()) {
            try {
                found = new Loaded(
                    Paths.get(args).toAbsolutePath().normalize(), "=PATH", false, null, FIX_PATH);
            } catch (InvalidPathException e) {
                throw new Refusal("cannot load " + args + ": it is not a path this system can"
                    + " use: " + FIX_PATH);
            }
        } else {
            File jar = NativeLibrary.ownJar();
            CachedLibrary.Placed placed = jar == null ? null : NativeLibrary.unpack(jar);
            found = placed != null
                ? new Loaded(placed.path, "the cache", placed.written, jar, FIX_CACHE)
                : new Loaded(onLibraryPath(), "java.library.path", false, jar, FIX_LIBRARY_PATH);
        }
        String wrong = LibraryFile.problem(found.path, osName, osArch);
        if (wrong != null) {
            throw new Refusal("cannot load " + found.path + ": " + wrong + ": " + found.fix);
        }
        String sharing = ClassSharing.problem(found.path.toString());
        if (sharing != null) {
            throw new Refusal(sharing);
        }
        try {
            System.load(found.path.toString());
        } catch (UnsatisfiedLinkError e) {
            throw new Refusal("cannot load " + found.path + ": " + loadFailure(found, e));
        } catch (Throwable e) {
            if (Reasons.nativeAccessDenied(e)) {
                throw new Refusal("this JVM denies the agent native access: add"
                    + " --enable-native-access=ALL-UNNAMED to the game's JVM arguments");
            }
            throw e;
        }
        return found;
    }

    /** The loader's reason without the path it repeats, and what to do. */
    private static String loadFailure(Loaded found, UnsatisfiedLinkError e) {
        String real;
        try {
            real = found.path.toRealPath().toString();
        } catch (Exception unresolved) {
            real = found.path.toString();
        }
        String mount = Proc.noexecMount(Proc.MOUNTINFO, real);
        if (mount != null) {
            return "it lies on " + mount + ", a file system mounted noexec, from which no library"
                + " can be loaded: "
                + (found.source.equals("the cache")
                        ? "name a folder on another file system with " + CacheFolder.USE_PROPERTY
                        : "move it to another file system");
        }
        String why = e.getMessage() == null ? "the system's loader refused it" : e.getMessage();
        // glibc's words begin with the path, twice.
        for (String p : new String[] {found.path.toString(), real}) {
            while (why.startsWith(p + ": ")) {
                why = why.substring(p.length() + 2);
            }
        }
        return why + ": " + found.fix;
    }

    /** The library's file on java.library.path, as the JVM would find it. */
    private static Path onLibraryPath() throws Refusal {
        String name = System.mapLibraryName("Emberhook");
        String path = System.getProperty("java.library.path", "");
        for (String dir : path.split(File.pathSeparator)) {
            File file = new File(dir.isEmpty() ? "." : dir, name);
            if (file.exists()) {
                return file.toPath().toAbsolutePath().normalize();
            }
        }
        throw new Refusal("no " + name + " on java.library.path (" + path
            + "): " + FIX_LIBRARY_PATH.replace("there", "in one of its folders")
            + ", or give its path with =PATH");
    }
}
