package ru.kestrane;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.DirectoryNotEmptyException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.List;

/**
 * Other versions' libraries in the cache root: the HASH folders the agent
 * made for them, beside the one this jar uses. Only a folder the agent's own
 * rules could have made counts: a real folder (no link) named by 64 hex
 * digits, holding nothing but the library and its temporary files, all of
 * them this user's own on Linux. Anything else in the root is not its to
 * count or remove.
 */
final class OldVersions {
    private OldVersions() {}

    /** The other versions' folders in ROOT, beside CURRENT (a HASH); RULE null: by ids (Linux). */
    static List<Path> find(Path root, String current, String library, FolderRule rule) {
        List<Path> found = new ArrayList<Path>();
        try {
            for (String name : names(root)) {
                Path dir = root.resolve(name);
                try {
                    if (!name.equals(current) && name.length() == 64 && WarmStart.isHex(name)
                        && madeByAgent(dir, library, rule)) {
                        found.add(dir);
                    }
                } catch (IOException | RuntimeException e) {
                    // Gone meanwhile (another --clean), or not to be read: not counted.
                }
            }
        } catch (IOException | RuntimeException e) {
            // An unreadable root holds nothing the agent can count.
        }
        return found;
    }

    private static boolean madeByAgent(Path dir, String library, FolderRule rule)
        throws IOException {
        if (!ours(dir, true, rule)) {
            return false;
        }
        for (String name : names(dir)) {
            boolean named = name.equals(library)
                || CachedLibrary.isTemp(name, library);
            if (!named || !ours(dir.resolve(name), false, rule)) {
                return false;
            }
        }
        return true;
    }

    /** Whether PATH is a folder (or a plain file) of this user's, and no link. */
    private static boolean ours(Path path, boolean folder, FolderRule rule) throws IOException {
        BasicFileAttributes attrs =
            Files.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        if (folder ? !attrs.isDirectory() : !attrs.isRegularFile()) {
            return false;
        }
        return rule == null ? WarmStart.owns(path) : rule.owns(path);
    }

    /** The bytes the files in DIR take. */
    static long size(Path dir) {
        long total = 0;
        try {
            for (String name : names(dir)) {
                total += Files.size(dir.resolve(name));
            }
        } catch (IOException | RuntimeException e) {
            // Counted as far as it could be read.
        }
        return total;
    }

    /** What --clean did with one other version's folder. */
    enum Removal {
        REMOVED,
        /** A start is writing its library into it. */
        UNPACKING,
        /** Gone before this run came to it: another --clean's. */
        GONE
    }

    /**
     * Removes DIR and the files in it (the files first, links never
     * followed) unless a start is writing LIBRARY into it: such a start holds
     * the lock on its temporary file until the file is whole. A start that
     * makes its file after the look keeps the folder from going (it is not
     * empty); one whose file or folder went meanwhile starts over once.
     */
    static Removal remove(Path dir, String library) throws IOException {
        try {
            if (unpacking(dir, library)) {
                return Removal.UNPACKING;
            }
            for (String name : names(dir)) {
                Files.deleteIfExists(dir.resolve(name));
            }
            Files.delete(dir);
            return Removal.REMOVED;
        } catch (DirectoryNotEmptyException e) {
            return Removal.UNPACKING; // a start's file, made since the look
        } catch (NoSuchFileException e) {
            return Removal.GONE;
        }
    }

    /** Whether a JVM holds the lock on one of the temporary files in DIR. */
    private static boolean unpacking(Path dir, String library) throws IOException {
        for (String name : names(dir)) {
            if (CachedLibrary.isTemp(name, library) && locked(dir.resolve(name))) {
                return true;
            }
        }
        return false;
    }

    private static boolean locked(Path file) {
        // Opened without CREATE: a file just renamed away is not made again.
        try (FileChannel channel = FileChannel.open(file, StandardOpenOption.WRITE);
             FileLock lock = channel.tryLock()) {
            return lock == null;
        } catch (OverlappingFileLockException e) {
            return true; // this JVM's own start holds it
        } catch (IOException e) {
            return false; // gone, or not this user's to lock
        }
    }

    /**
     * The names in DIR, by File.list: Files.newDirectoryStream spins up a
     * lambda on Java 25. The stream is opened only to say why DIR cannot be
     * listed.
     */
    static String[] names(Path dir) throws IOException {
        String[] names = dir.toFile().list();
        if (names == null) {
            try (DirectoryStream<Path> listed = Files.newDirectoryStream(dir)) {
                throw new IOException("cannot list " + dir); // changed since the look
            }
        }
        return names;
    }

    /** "2.6 MB", for people. */
    static String megabytes(long bytes) {
        // By hand: String.format loads the formatter, regular expressions and
        // the locale data, tens of milliseconds of a check.
        long tenths = (bytes + 50000) / 100000;
        return tenths / 10 + "." + tenths % 10 + " MB";
    }
}
