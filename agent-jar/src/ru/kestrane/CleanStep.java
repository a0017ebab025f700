package ru.kestrane;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * What --clean does with one other version's folder, beside starts of that
 * version and other --clean runs. A start writing its library holds the
 * lock on its temporary file until the file is whole and renamed into
 * place; a folder with such a lock held is that start's, and is kept. A
 * folder or file another --clean removed first is no failure of this one.
 */
final class CleanStep {
    private CleanStep() {}

    enum Outcome {
        REMOVED,
        /** A start is writing its library into it. */
        UNPACKING,
        /** Gone before this run came to it. */
        GONE
    }

    /** Removes DIR unless a start is writing into it; LIBRARY names its temporary files. */
    static Outcome remove(Path dir, String library) throws IOException {
        try {
            if (unpacking(dir, library)) {
                return Outcome.UNPACKING;
            }
            try (DirectoryStream<Path> files = Files.newDirectoryStream(dir)) {
                for (Path file : files) {
                    Files.deleteIfExists(file);
                }
            }
            Files.delete(dir);
            return Outcome.REMOVED;
        } catch (NoSuchFileException e) {
            return Outcome.GONE;
        }
    }

    /** Whether a JVM holds the lock on one of the temporary files in DIR. */
    static boolean unpacking(Path dir, String library) throws IOException {
        try (DirectoryStream<Path> files = Files.newDirectoryStream(dir)) {
            for (Path file : files) {
                String name = file.getFileName().toString();
                if (name.startsWith(CachedLibrary.tempPrefix(library)) && name.endsWith(".tmp")
                    && locked(file)) {
                    return true;
                }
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
}
