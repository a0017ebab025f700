package ru.kestrane;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Finds the library a start loads and loads it, checked first, top to
 * bottom: the host → the jar's entry for it → the cache root → the placed
 * file → the header check for a file the agent did not check itself → Java
 * 8's class data sharing, under which a -javaagent cannot start → load. The
 * file is the one named by =PATH, the one the jar carries (unpacked into the
 * cache), or, from a jar that carries none, the one on java.library.path. A
 * game start and the self-check go the same way.
 */
final class Loader {
    private Loader() {}

    /**
     * An Emberhook library this process has loaded already (-agentpath, or a
     * launcher's own class loader), by its file name; null when there is
     * none, or where the system does not tell (Windows).
     */
    static String running(Host host) {
        return host.linux() ? Proc.mapped(Proc.MAPS, "libEmberhook.so") : null;
    }

    /** Finds, checks and loads the library; ARGS is what follows "=" in the flag. */
    static Library load(String args, Host host) throws Refusal {
        Library found = args != null && !args.isEmpty() ? named(args) : fromJar(host);
        // The cache's file is the jar's own entry for this host, matched to
        // its size and CRC-32 (or SHA-256, when written) just now.
        if (found.source != Source.CACHE) {
            String wrong = LibraryHeader.problem(found.path, host);
            if (wrong != null) {
                throw new Refusal("cannot load " + found.path, wrong, found.source.fix());
            }
        }
        if (host.java8Sharing) {
            throw ClassSharing.refusal();
        }
        try {
            try {
                System.load(found.path.toString());
            } catch (UnsatisfiedLinkError e) {
                if (found.source != Source.CACHE || Files.exists(found.path)) {
                    throw e;
                }
                // --clean of another version removed it between its check
                // and the load: placed again, once.
                found = fromJar(host);
                System.load(found.path.toString());
            }
        } catch (UnsatisfiedLinkError e) {
            Refusal refusal = loadFailure(found, e);
            if (found.unpacked) {
                forget(found.path);
            }
            throw refusal;
        } catch (Throwable e) {
            if (Reasons.nativeAccessDenied(e)) {
                throw new Refusal(
                    "this JVM denies the agent native access", null, Fix.NATIVE_ACCESS);
            }
            throw e;
        }
        return found;
    }

    private static Library named(String args) throws Refusal {
        try {
            return new Library(
                Paths.get(args).toAbsolutePath().normalize(), Source.PATH, false, null, null, null);
        } catch (InvalidPathException e) {
            throw new Refusal(
                "cannot load " + args, "it is not a path this system can use", Source.PATH.fix());
        }
    }

    /**
     * The library the agent's jar carries for HOST, placed in the cache; or java.library.path's.
     */
    private static Library fromJar(Host host) throws Refusal {
        File file = AgentJar.own();
        if (file != null) {
            try (AgentJar jar = AgentJar.open(file, host)) {
                if (jar != null) {
                    FolderRule rule =
                        host.windows ? new WindowsFolderRule() : new PosixFolderRule();
                    return CachedLibrary.place(CacheRoot.of(host, rule), jar, rule);
                }
            }
        }
        return new Library(onLibraryPath(), Source.LIBRARY_PATH, false, file, null, null);
    }

    /**
     * Removes the library this start unpacked and could not load, and its
     * folder once empty: the next start writes it again, after the fix.
     */
    private static void forget(Path library) {
        try {
            Files.deleteIfExists(library);
            Files.deleteIfExists(library.getParent());
        } catch (IOException | RuntimeException e) {
            // Another JVM's by now, or not ours to remove: a later start checks it.
        }
    }

    /** The loader's reason without the path it repeats, and what to do. */
    private static Refusal loadFailure(Library found, UnsatisfiedLinkError e) {
        String what = "cannot load " + found.path;
        String real;
        try {
            real = found.path.toRealPath().toString();
        } catch (Exception unresolved) {
            real = found.path.toString();
        }
        String mount = Proc.noexecMount(Proc.MOUNTINFO, real);
        if (mount != null) {
            return new Refusal(what,
                "it lies on " + mount
                    + ", a file system mounted noexec, from which no library can be loaded",
                found.source.noexecFix());
        }
        String why = e.getMessage() == null ? "the system's loader refused it" : e.getMessage();
        String missing = missingVersion(why);
        if (missing != null) {
            // A jar built on a newer system than this one: the cache holds
            // the right bytes, and no folder mends it.
            return new Refusal(what,
                "it needs a newer C library than this system has (" + missing + " is missing)",
                found.source == Source.CACHE
                    ? Fix.to("use the release jar, which runs on glibc 2.17 or newer")
                    : found.source.fix());
        }
        // glibc's words begin with the path, twice.
        for (String p : new String[] {found.path.toString(), real}) {
            while (why.startsWith(p + ": ")) {
                why = why.substring(p.length() + 2);
            }
        }
        return new Refusal(what, why, found.source.fix());
    }

    /**
     * The glibc symbol version the loader's message WHY says this system
     * lacks ("GLIBC_2.33" from "version `GLIBC_2.33' not found"), or null.
     */
    static String missingVersion(String why) {
        int at = why.indexOf("version `GLIBC_");
        int end = at < 0 ? -1 : why.indexOf("' not found", at);
        return end < 0 ? null : why.substring(at + "version `".length(), end);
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
        throw new Refusal("no " + name + " on java.library.path (" + path + ")", null,
            Fix.to("put this system's whole library in one of its folders, or use the jar that"
                + " carries the libraries, or give its path with =PATH"));
    }
}
