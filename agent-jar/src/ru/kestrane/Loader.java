package ru.kestrane;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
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
        return host.linux() ? mapped(new File(WarmStart.MAPS), host.libraryName()) : null;
    }

    /**
     * The path of a file named NAME that MAPS shows mapped into this process
     * (a library loaded by -agentpath or by another class loader), or null.
     */
    static String mapped(File maps, String name) {
        String text = Bytes.readText(maps);
        String tail = "/" + name;
        // Every start looks, and the answer is almost always no: one search
        // of the whole text costs less than taking it apart line by line.
        if (text == null || !text.contains(tail)) {
            return null;
        }
        for (String line : text.split("\n")) {
            int path = line.indexOf('/');
            if (path < 0) {
                continue;
            }
            String file = line.substring(path);
            if (file.endsWith(" (deleted)")) {
                file = file.substring(0, file.length() - " (deleted)".length());
            }
            if (file.endsWith(tail)) {
                return Bytes.utf8(file);
            }
        }
        return null;
    }

    /**
     * Finds, checks and loads the library; ARGS is what follows "=" in the
     * flag, OWN the agent's jar (null when its classes come from no jar).
     */
    static Library load(String args, Host host, File own) throws Refusal {
        boolean byPath = args != null && !args.isEmpty();
        Library found = byPath ? named(args) : fromJar(host, own, true);
        if (found == null) {
            found = fromJar(host, own, false);
        }
        // The cache's file is the jar's own entry for this host, matched to
        // its size and CRC-32 (or SHA-256, when written) just now.
        if (!found.cached()) {
            String wrong = LibraryHeader.problem(found.path, host);
            if (wrong != null) {
                throw Refusal.raise("cannot load " + found.path, wrong, found.source().fix());
            }
        }
        if (host.java8Sharing) {
            throw Refusal.raise(ClassSharing.refusal());
        }
        Throwable failed = systemLoad(found);
        if (failed instanceof UnsatisfiedLinkError && found.cached()
            && !Files.exists(found.path)) {
            // --clean of another version removed it after its check: placed again, once.
            found = fromJar(host, own, false);
            failed = systemLoad(found);
        }
        if (failed == null) {
            return found;
        }
        if (Refusal.nativeAccessDenied(failed)) {
            throw Refusal.raise("this JVM denies the agent native access", null, Fix.NATIVE_ACCESS);
        }
        // System.load throws nothing checked.
        if (failed instanceof RuntimeException) {
            throw (RuntimeException) failed;
        }
        if (!(failed instanceof UnsatisfiedLinkError)) {
            throw (Error) failed;
        }
        Refusal refusal = Refusal.loadFailure(found, (UnsatisfiedLinkError) failed);
        if (found.unpacked) {
            forget(found.path);
        }
        throw Refusal.raise(refusal);
    }

    /**
     * What System.load of FOUND threw, or null once it is loaded: caught as
     * Throwable, as the verifier loads each class a catch names, and a start
     * that goes well needs none.
     */
    private static Throwable systemLoad(Library found) {
        try {
            System.load(found.path.toString());
            return null;
        } catch (Throwable e) {
            return e;
        }
    }

    private static Library named(String args) throws Refusal {
        try {
            return Library.found(Paths.get(args).toAbsolutePath().normalize(), Source.PATH, null);
        } catch (IllegalArgumentException e) { // an InvalidPathException
            throw Refusal.raise(
                "cannot load " + args, "it is not a path this system can use", Source.PATH.fix());
        }
    }

    /**
     * The library the agent's jar OWN carries for HOST, placed in the cache;
     * or java.library.path's. Null when the folder went away while this
     * start wrote into it (--clean of another version) and it may place it
     * AGAIN.
     */
    private static Library fromJar(Host host, File own, boolean again) throws Refusal {
        if (own != null) {
            try (AgentJar jar = AgentJar.open(own, host)) {
                if (jar != null) {
                    FolderRule rule =
                        host.windows ? new WindowsFolderRule() : new PosixFolderRule();
                    return CachedLibrary.place(CacheRoot.of(host, rule), jar, rule, again);
                }
            }
        }
        return Library.found(onLibraryPath(), Source.LIBRARY_PATH, own);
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
        throw Refusal.raise("no " + name + " on java.library.path (" + path + ")", null,
            Fix.to("put this system's whole library in one of its folders, or use the jar that"
                + " carries the libraries, or give its path with =PATH"));
    }
}
