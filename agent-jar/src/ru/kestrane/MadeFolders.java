package ru.kestrane;

import java.io.IOException;
import java.nio.file.DirectoryNotEmptyException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

/**
 * The folders one start makes for the library. Each gets the mode the agent
 * means, 0700, set after it is made: a mode given when making it passes
 * through the umask, and a umask of 0222 or 0277 would leave a folder its
 * owner cannot write to, which every later start would meet again. A start
 * that fails removes those it made that are still empty, so it leaves
 * nothing that a later start must mend.
 */
final class MadeFolders {
    static final Set<PosixFilePermission> OWNER_ONLY = PosixFilePermissions.fromString("rwx------");
    static final Set<PosixFilePermission> OWNER_FILE = PosixFilePermissions.fromString("rw-------");

    private final boolean posix;
    /** Outermost first. */
    private final List<Path> made = new ArrayList<Path>();

    MadeFolders(boolean posix) { this.posix = posix; }

    /** Makes DIR and the folders above it that are missing. */
    void make(Path dir) throws IOException {
        Path parent = dir.getParent();
        if (parent != null && !Files.isDirectory(parent)) {
            make(parent);
        }
        try {
            Files.createDirectory(dir);
        } catch (IOException e) {
            // Made by another JVM meanwhile is fine: it is checked after.
            if (!Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) {
                throw e;
            }
            return;
        }
        made.add(dir);
        if (posix) {
            Files.setPosixFilePermissions(dir, OWNER_ONLY);
        }
    }

    /** The folders this start made, outermost first. */
    List<Path> made() { return made; }

    /**
     * Removes the folders this start made that are still empty, deepest
     * first; one another JVM has put a file into meanwhile stays, and so do
     * the folders above it.
     */
    void undo() {
        for (int i = made.size() - 1; i >= 0; i--) {
            try {
                Files.delete(made.get(i));
            } catch (DirectoryNotEmptyException e) {
                return;
            } catch (NoSuchFileException e) {
                // Removed already (--clean): the ones above may still go.
            } catch (IOException | RuntimeException e) {
                return;
            }
        }
    }
}
