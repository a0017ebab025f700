package ru.kestrane;

import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.RandomAccessFile;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.Map;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.zip.CRC32;

/**
 * The library unpacked into the cache folder: ROOT/HASH/NAME, written to a
 * fresh file of a random name in that folder, checked against the recorded
 * SHA-256 and renamed into place in one step, so JVMs starting at once each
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

    /** The library file, and whether this start wrote it. */
    static final class Placed {
        final Path path;
        final boolean written;

        Placed(Path path, boolean written) {
            this.path = path;
            this.written = written;
        }
    }

    /**
     * A start killed while writing leaves its temporary file; one this old
     * is no other JVM's work in progress (writing takes well under a second),
     * and a lock tells even then.
     */
    static final long STALE_MILLIS = 10 * 60 * 1000;

    /**
     * Returns DIR/NAME once it is a plain file of this user holding the
     * library in ENTRY of JAR, whose SHA-256 SUMS records: the one there, or
     * a copy written beside it, checked, and renamed over it, in a folder
     * only this user can write to.
     */
    static Placed place(Path dir, String name, JarFile jar, JarEntry entry, String sha256)
        throws Refusal {
        boolean posix = File.separatorChar == '/';
        Path absolute = dir.toAbsolutePath().normalize();
        try {
            if (!Files.isDirectory(absolute)) {
                // Nothing is made in a folder that fails the check.
                Path existing = absolute.getParent();
                while (existing != null && !Files.isDirectory(existing)) {
                    existing = existing.getParent();
                }
                if (existing == null) {
                    throw new NoSuchFileException(absolute.getRoot().toString());
                }
                checkFolder(existing.toRealPath(), true, posix);
                // A damaged jar leaves no folder behind.
                verify(jar, entry, sha256, null);
                CacheFolder.make(absolute, posix);
            }
        } catch (IOException e) {
            throw new Refusal(CacheFolder.cannotMake(absolute, e));
        }
        Path real;
        try {
            real = absolute.toRealPath();
        } catch (IOException e) {
            throw new Refusal("cannot find the folder " + absolute + " again: " + Reasons.of(e)
                + ": name another folder with " + CacheFolder.USE_PROPERTY);
        }
        checkFolder(real, false, posix);
        sweep(real, name);
        Path target = real.resolve(name);
        String wrong = differs(target, entry, posix);
        if (wrong == null) {
            return new Placed(target, false);
        }
        Path tmp = null;
        try {
            tmp = Files.createTempFile(real, tempPrefix(name), ".tmp");
            try (InputStream in = jar.getInputStream(entry);
                 FileOutputStream out = new FileOutputStream(tmp.toFile())) {
                // Locked until it is closed, so a sweep by another JVM passes it by.
                out.getChannel().lock();
                Bytes.copy(in, out, entry.getSize());
            }
            // What was written is what is checked.
            verify(jar, entry, sha256, tmp);
            if (differs(target, entry, posix) == null) {
                return new Placed(target, false); // another JVM placed it meanwhile
            }
            try {
                Files.move(tmp, target, StandardCopyOption.ATOMIC_MOVE,
                    StandardCopyOption.REPLACE_EXISTING);
                tmp = null;
            } catch (IOException e) {
                // Windows will not replace a DLL another JVM has loaded: that
                // JVM placed the same bytes, which are checked here.
                if (differs(target, entry, posix) != null) {
                    throw e;
                }
                return new Placed(target, false);
            }
        } catch (IOException e) {
            String there = wrong == MISSING ? ""
                                            : "; the library already there cannot be used ("
                    + wrong.replaceFirst("^it ", "") + ")";
            throw new Refusal("cannot write the library into " + real + ": " + Reasons.of(e) + there
                + ": free some space or fix the folder's permissions, or name another"
                + " folder with " + CacheFolder.USE_PROPERTY);
        } finally {
            if (tmp != null) {
                try {
                    Files.deleteIfExists(tmp);
                } catch (IOException ignored) {
                    // A later start sweeps it.
                }
            }
        }
        if (wrong != MISSING) {
            System.err.println("[Emberhook] Replaced " + target + ": " + wrong);
        }
        return new Placed(target, true);
    }

    private static void checkFolder(Path real, boolean childOurs, boolean posix) throws Refusal {
        if (posix) {
            CacheFolder.check(real, childOurs);
        } else {
            WindowsFolder.check(real, childOurs);
        }
    }

    /** The temporary files of NAME start so: ".libEmberhook.so.". */
    static String tempPrefix(String name) { return "." + name + "."; }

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
            if (!n.startsWith(tempPrefix(name)) || !n.endsWith(".tmp")) {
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
            } catch (IOException | OverlappingFileLockException | SecurityException e) {
                // Still being written, or not ours to remove: left as it is.
            }
        }
    }

    static final String MISSING = "missing";

    /**
     * Why PATH is not LIBRARY as this user's plain file that no one else may
     * write to (MISSING when there is nothing), or null when it is. Reads no
     * more of a file than its size.
     */
    static String differs(Path path, JarEntry entry, boolean posix) {
        try {
            long size;
            if (posix) {
                Map<String, Object> stat;
                try {
                    stat = CacheFolder.stat(path);
                } catch (NoSuchFileException e) {
                    return MISSING;
                }
                int mode = CacheFolder.mode(stat);
                int type = mode & CacheFolder.TYPE;
                if (type == CacheFolder.LINK) {
                    return "it was a link, not a file";
                }
                if (type != CacheFolder.FILE) {
                    return "it was not a plain file";
                }
                if (!CacheFolder.ours(stat)) {
                    return "it belonged to " + CacheFolder.ownerText(path, stat.get("uid"))
                        + ", not to you";
                }
                // The group bits carry an ACL's mask.
                if ((mode & 0022) != 0) {
                    return ((mode & 0002) != 0 ? "every user could write to it"
                                               : "its group or an ACL let others write to it")
                        + " (" + CacheFolder.permissions(mode) + ")";
                }
                size = (Long) stat.get("size");
            } else {
                BasicFileAttributes attrs;
                try {
                    attrs = Files.readAttributes(
                        path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
                } catch (NoSuchFileException e) {
                    return MISSING;
                }
                if (!attrs.isRegularFile()) {
                    return "it was not a plain file";
                }
                String unsafe = WindowsFolder.fileProblem(path);
                if (unsafe != null) {
                    return unsafe;
                }
                size = attrs.size();
            }
            if (size != entry.getSize()) {
                return "it was " + size + " bytes long, and the library in the jar is "
                    + entry.getSize() + " bytes";
            }
            CRC32 crc = new CRC32();
            try (InputStream in = new FileInputStream(path.toFile())) {
                byte[] buffer = new byte[65536];
                for (int n; (n = in.read(buffer)) > 0;) {
                    crc.update(buffer, 0, n);
                }
            }
            return crc.getValue() == entry.getCrc()
                ? null
                : "its bytes differed from the library in the jar";
        } catch (IOException | RuntimeException e) {
            return "it could not be read (" + Reasons.of(e) + ")";
        }
    }

    /**
     * Refuses a library whose bytes, those of ENTRY in JAR or (with FILE)
     * those written to FILE, lack the SHA-256 recorded for them.
     */
    static void verify(JarFile jar, JarEntry entry, String sha256, Path file)
        throws IOException, Refusal {
        String hash;
        if (file != null) {
            try (InputStream in = Files.newInputStream(file)) {
                hash = NativeLibrary.sha256(in);
            }
        } else {
            try (InputStream in = jar.getInputStream(entry)) {
                hash = NativeLibrary.sha256(in);
            } catch (IOException e) {
                throw new Refusal("cannot read " + entry.getName() + " from " + jar.getName() + " ("
                    + Reasons.of(e) + "): " + NativeLibrary.DAMAGED);
            }
        }
        if (!hash.equals(sha256)) {
            throw new Refusal(entry.getName() + " in " + jar.getName()
                + " does not match the SHA-256 recorded when the jar was built: "
                + NativeLibrary.DAMAGED);
        }
    }
}
