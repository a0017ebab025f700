package ru.kestrane;

import java.io.IOException;
import java.nio.file.Path;

/**
 * The rule that only this user (and the system's own accounts) can change
 * the cache folder, the folders above it and the library in it, by the
 * system's own means: modes and owners (PosixFolderRule) or access lists
 * (WindowsFolderRule).
 */
interface FolderRule {
    /**
     * Refuses REAL (a real path) when it or a folder above it lets someone
     * else put a file into it or rename one away. With CHILD_OURS, REAL is
     * the folder this user is about to make a folder in.
     */
    void checkFolder(Path real, boolean childOurs) throws Refusal;

    /**
     * Why FILE is not a plain file of this user's that no one else may
     * write to, or null when it is; its size goes into SIZE[0]. Throws
     * NoSuchFileException when there is nothing.
     */
    Mismatch checkFile(Path file, long[] size) throws IOException;

    /**
     * Makes the folder DIR, for this user only, whatever the umask: a mode
     * without the owner's write bit would stop every later start too.
     */
    void makeFolder(Path dir) throws IOException;

    /** Whether PATH belongs to this user, where the system tells. */
    boolean owns(Path path) throws IOException;

    /**
     * Why the cache root ROOT (an absolute path, as text) cannot serve now,
     * or null when it can: its way is safe and it is there or can be made.
     * Asked only where a later root could stand in.
     */
    Refusal unusable(String root);

    /**
     * The user's own folder NAME in the system's temporary folder TMP, made
     * when missing, or a fresh one beside it when something else is there.
     */
    TempRoot tempRoot(Path tmp, String name) throws Refusal;

    /** Whether PATH (links followed) is a folder of this user's, where the system tells. */
    boolean ownFolder(String path);

    /** This user's id as a number ("1000"), or null where there is none to tell. */
    String userId();

    /** " (it belongs to root (uid 0), rwxr-xr-x)" for a folder one may not write in, or "". */
    String ownerAndMode(Path dir);

    /** Why a file found in the library's place is not it. */
    final class Mismatch {
        /** Whether the words are about "it", the file: "it " is left out inside parentheses. */
        private final boolean it;
        private final String words;

        private Mismatch(boolean it, String words) {
            this.it = it;
            this.words = words;
        }

        /** "it was a link, not a file" */
        static Mismatch it(String words) { return new Mismatch(true, words); }

        /** "every user could write to it (rw-rw-rw-)" */
        static Mismatch of(String words) { return new Mismatch(false, words); }

        /** The reason as a sentence of its own. */
        String sentence() { return it ? "it " + words : words; }

        /** The reason inside another line's parentheses, without its "it". */
        String inside() { return words; }
    }
}
