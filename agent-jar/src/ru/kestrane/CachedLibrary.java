package ru.kestrane;

import java.io.EOFException;
import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.RandomAccessFile;
import java.nio.channels.FileLock;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.DigestInputStream;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.zip.ZipException;

/**
 * The library unpacked into the cache folder: ROOT/HASH/NAME, written to a
 * fresh file of a random name in that folder, its SHA-256 taken as it is
 * copied, and renamed into place in one step, so JVMs starting at once each
 * find either no file or a whole one.
 *
 * A file already there is loaded when it is a plain file of this user that
 * no one else may write to, whose size and CRC-32 are those the jar's
 * directory records for the entry. That costs no SHA-256 (whose provider and
 * first 1 MB are the slowest part of a cold JVM's start) and is enough: the
 * folder chain is checked on every start to be writable by this user alone,
 * the file was checked with SHA-256 when it was written, and size plus CRC-32
 * catch a truncated or damaged file and another build's library under the
 * same name.
 */
final class CachedLibrary {
    private CachedLibrary() {}

    /**
     * A start killed while writing leaves its temporary file; one this old
     * is no other JVM's work in progress (writing takes well under a second),
     * and a lock tells even then.
     */
    static final long STALE_MILLIS = 10 * 60 * 1000;

    /**
     * Returns ROOT/HASH/NAME once it is a plain file of this user holding
     * LIBRARY: the one there, or a copy written beside it, checked, and
     * renamed over it, in a folder RULE lets only this user change. Null
     * when the folder, or the file it wrote, went away meanwhile (--clean of
     * another version) and it may start AGAIN (Loader places it once more).
     */
    static Library place(CacheRoot root, AgentJar library, FolderRule rule, boolean again)
        throws Refusal {
        Path dir = root.folder(library.sha256);
        // The folders this start made, outermost first: a start that fails
        // leaves none of them empty behind.
        List<Path> made = new ArrayList<Path>();
        try {
            if (!Files.isDirectory(dir)) {
                // Nothing is made in a folder that fails the check.
                Path existing = dir.getParent();
                while (existing != null && !Files.isDirectory(existing)) {
                    existing = existing.getParent();
                }
                if (existing == null) {
                    throw new NoSuchFileException(dir.getRoot().toString());
                }
                rule.checkFolder(existing.toRealPath(), true);
                try {
                    make(dir, rule, made);
                } catch (IOException e) {
                    throw Refusal.raise(Refusal.cannotMake(dir, e, rule));
                }
            }
            Library placed = placeIn(dir, library, rule, root, again);
            if (placed == null) {
                unmake(made);
            }
            return placed;
        } catch (IOException e) {
            throw Refusal.raise(Refusal.cannotMake(dir, e, rule));
        } catch (Throwable e) { // a Refusal among them
            unmake(made);
            throw e;
        }
    }

    private static Library placeIn(
        Path dir, AgentJar library, FolderRule rule, CacheRoot root, boolean again) throws Refusal {
        Path real;
        try {
            real = dir.toRealPath();
        } catch (IOException e) {
            throw Refusal.raise(
                "cannot find the folder " + dir + " again", Refusal.reason(e), Fix.ANOTHER_FOLDER);
        }
        rule.checkFolder(real, false);
        sweep(real, library.fileName);
        Path target = real.resolve(library.fileName);
        FolderRule.Mismatch wrong;
        try {
            wrong = differs(target, library, rule);
            if (wrong == null) {
                return placed(target, false, library, root, rule);
            }
        } catch (NoSuchFileException e) {
            wrong = null; // nothing there yet
        }
        try {
            if (!Copy.write(real, target, library, rule)) {
                return placed(target, false, library, root, rule); // another JVM's, meanwhile
            }
        } catch (IOException e) {
            Refusal refusal = new Refusal("cannot write the library into " + real,
                Refusal.reason(e)
                    + (wrong == null ? ""
                                     : "; the library already there cannot be used ("
                                + wrong.inside() + ")"),
                Refusal.writeFix(e, real, library, rule));
            if (again && (e instanceof NoSuchFileException || !Files.isDirectory(real))) {
                return null;
            }
            throw Refusal.raise(refusal);
        }
        if (wrong != null) {
            Console.say("[Emberhook] Replaced " + target + ": " + wrong.sentence());
        }
        return placed(target, true, library, root, rule);
    }

    private static Library placed(
        Path target, boolean written, AgentJar library, CacheRoot root, FolderRule rule) {
        return Library.cached(target, written, library.file, root, rule);
    }

    /** Makes DIR and the folders above it that are missing, adding each it made to MADE. */
    private static void make(Path dir, FolderRule rule, List<Path> made) throws IOException {
        Path parent = dir.getParent();
        if (parent != null && !Files.isDirectory(parent)) {
            make(parent, rule, made);
        }
        try {
            rule.makeFolder(dir);
        } catch (IOException e) {
            // Made by another JVM meanwhile is fine: it is checked after.
            if (!Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) {
                throw e;
            }
            return;
        }
        made.add(dir);
    }

    /**
     * Removes the folders in MADE that are still empty, deepest first; one
     * another JVM has put a file into stays, and so do those above it.
     */
    private static void unmake(List<Path> made) {
        for (int i = made.size() - 1; i >= 0; i--) {
            try {
                Files.delete(made.get(i));
            } catch (NoSuchFileException e) {
                // Removed already (--clean): the ones above may still go.
            } catch (IOException | RuntimeException e) {
                return; // another JVM's by now
            }
        }
    }

    /**
     * The temporary file NAME is written to first, in DIR, readable by its
     * owner only: ".NAME.UNIQUE.tmp" (".libEmberhook.so.1a2b3c-1.tmp"), the
     * name older jars' --clean looks for too. Files.createTempFile would seed
     * SecureRandom, which on Windows lists the network adapters first: slow at
     * a game start, and under Wine 8 a JVM crash (iphlpapi lacks
     * GetAnycastIpAddressTable).
     */
    static Path createTemp(Path dir, String name) throws IOException {
        // In Copy, which a warm start never loads, with its catch.
        return Copy.createTemp(dir, tempPrefix(name), TEMP_SUFFIX);
    }

    /** Whether FILE is named as createTemp() names the temporary files of NAME. */
    static boolean isTemp(String file, String name) {
        return file.startsWith(tempPrefix(name)) && file.endsWith(TEMP_SUFFIX);
    }

    private static final String TEMP_SUFFIX = ".tmp";

    private static String tempPrefix(String name) { return "." + name + "."; }

    /**
     * Removes temporary files that killed starts left in DIR: only those
     * named as place() names them, older than STALE_MILLIS, and not locked by
     * a JVM writing them. Anything unexpected leaves the file alone.
     */
    static void sweep(Path dir, String name) {
        String[] names = dir.toFile().list();
        if (names == null) {
            return;
        }
        long now = System.currentTimeMillis();
        for (String n : names) {
            if (!isTemp(n, name)) {
                continue;
            }
            File file = new File(dir.toFile(), n);
            if (!Files.isRegularFile(file.toPath(), LinkOption.NOFOLLOW_LINKS)
                || now - file.lastModified() < STALE_MILLIS) {
                continue;
            }
            try (RandomAccessFile f = new RandomAccessFile(file, "rw");
                 FileLock lock = f.getChannel().tryLock()) {
                if (lock != null) {
                    Files.delete(file.toPath());
                }
            } catch (Exception e) { // an OverlappingFileLockException too
                // Still being written, or not ours to remove: left as it is.
            }
        }
    }

    /** Whether PATH holds LIBRARY as differs() wants it. */
    private static boolean holds(Path path, AgentJar library, FolderRule rule) {
        try {
            return differs(path, library, rule) == null;
        } catch (NoSuchFileException e) {
            return false;
        }
    }

    /**
     * Why PATH is not LIBRARY as this user's plain file that no one else may
     * write to, or null when it is; NoSuchFileException when there is
     * nothing. Reads no more of a file than its size.
     */
    private static FolderRule.Mismatch differs(Path path, AgentJar library, FolderRule rule)
        throws NoSuchFileException {
        try {
            long[] size = new long[1];
            FolderRule.Mismatch unsafe = rule.checkFile(path, size);
            if (unsafe != null) {
                return unsafe;
            }
            if (size[0] != library.entry.getSize()) {
                return FolderRule.Mismatch.it("was " + size[0]
                    + " bytes long, and the library in the jar is " + library.entry.getSize()
                    + " bytes");
            }
            return WarmStart.crc32(path.toFile(), size[0]) == library.entry.getCrc()
                ? null
                : FolderRule.Mismatch.of("its bytes differed from the library in the jar");
        } catch (NoSuchFileException e) {
            throw e;
        } catch (IOException | RuntimeException e) {
            return FolderRule.Mismatch.it("could not be read (" + Refusal.reason(e) + ")");
        }
    }

    /**
     * The copy: a class of its own, so a start that finds the library in
     * place loads nothing the copy needs (the verifier would, for a method
     * of the class it loads).
     */
    private static final class Copy {
        private static final Set<PosixFilePermission> OWNER_FILE =
            PosixFilePermissions.fromString("rw-------");
        /** Temporary files this JVM made: with the clock, a name no other start takes. */
        private static final AtomicInteger TEMPS = new AtomicInteger();

        static Path createTemp(Path dir, String prefix, String suffix) throws IOException {
            boolean posix = dir.getFileSystem().supportedFileAttributeViews().contains("posix");
            for (;;) {
                Path tmp = dir.resolve(
                    prefix + Long.toHexString(System.nanoTime()) + "-" + TEMPS.incrementAndGet() + suffix);
                try {
                    return posix
                        ? Files.createFile(tmp, PosixFilePermissions.asFileAttribute(OWNER_FILE))
                        : Files.createFile(tmp);
                } catch (FileAlreadyExistsException e) {
                    // Another JVM's at the same instant: the next name.
                }
            }
        }

        private Copy() {}

        /**
         * Copies LIBRARY to a temporary file in REAL, taking its SHA-256 as it
         * goes, and renames it to TARGET; false when another JVM placed it first.
         */
        static boolean write(Path real, Path target, AgentJar library, FolderRule rule)
            throws IOException, Refusal {
            Path tmp = CachedLibrary.createTemp(real, library.fileName);
            try {
                // The umask took its bits from the mode it was made with, and
                // 0277 would leave it unwritable.
                PosixFileAttributeView posix =
                    Files.getFileAttributeView(tmp, PosixFileAttributeView.class);
                if (posix != null) {
                    posix.setPermissions(OWNER_FILE);
                }
                InputStream entry;
                try {
                    entry = library.jar.getInputStream(library.entry);
                } catch (IOException e) {
                    throw cannotRead(library, e);
                }
                byte[] sha256;
                try (DigestInputStream in = new DigestInputStream(entry, sha256());
                     FileOutputStream out = new FileOutputStream(tmp.toFile())) {
                    // Locked until it is closed, so a sweep by another JVM and
                    // --clean pass it by.
                    out.getChannel().lock();
                    Bytes.copy(in, out, library.entry.getSize());
                    sha256 = in.getMessageDigest().digest();
                } catch (IOException e) {
                    // The inflater's own failures: the jar's bytes, not the disk.
                    if (e instanceof ZipException || e instanceof EOFException) {
                        throw cannotRead(library, e);
                    }
                    throw e;
                }
                if (!Bytes.hex(sha256).equals(library.sha256)) {
                    throw new Refusal(library.entry.getName() + " in " + library.jar.getName()
                            + " does not match the SHA-256 recorded when the jar was built",
                        null, Fix.DAMAGED_JAR);
                }
                if (CachedLibrary.holds(target, library, rule)) {
                    return false;
                }
                try {
                    Files.move(tmp, target, StandardCopyOption.ATOMIC_MOVE,
                        StandardCopyOption.REPLACE_EXISTING);
                    tmp = null;
                } catch (IOException e) {
                    // Windows will not replace a DLL another JVM has loaded: that
                    // JVM placed the same bytes, which are checked here.
                    if (!CachedLibrary.holds(target, library, rule)) {
                        throw e;
                    }
                    return false;
                }
                return true;
            } finally {
                if (tmp != null) {
                    try {
                        Files.deleteIfExists(tmp);
                    } catch (IOException ignored) {
                        // A later start sweeps it.
                    }
                }
            }
        }

        private static Refusal cannotRead(AgentJar library, IOException e) {
            return new Refusal("cannot read " + library.entry.getName() + " from "
                    + library.jar.getName() + " (" + Refusal.reason(e) + ")",
                null, Fix.DAMAGED_JAR);
        }

        private static MessageDigest sha256() throws IOException {
            try {
                return MessageDigest.getInstance("SHA-256");
            } catch (NoSuchAlgorithmException e) {
                throw new IOException(e); // every JVM has SHA-256
            }
        }
    }
}
