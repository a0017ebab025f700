package ru.kestrane;

/**
 * What to do when the file system refuses to take the library: a fix that
 * works for the reason it gave. A full disk wants space, a folder the user
 * cannot write to wants its mode, and a process limit wants the limit raised;
 * another folder mends none of the last. The reason is the system's own text
 * (strerror), which is English only in an English or C locale: where it is
 * not, the free space still tells a full disk, and anything else is named as
 * it is, with another folder as the fix.
 */
final class WriteFailure {
    private WriteFailure() {}

    enum Kind {
        /** No space left, or the user's disk quota is full. */
        SPACE,
        /** The folder does not let the user write. */
        PERMISSION,
        READ_ONLY,
        /** The process may open no more files (ulimit -n). */
        OPEN_FILES,
        /** A file-size limit (ulimit -f) below the library's size. */
        FILE_SIZE,
        OTHER
    }

    /**
     * The kind of a failed write, from the system's REASON (getReason() of a
     * FileSystemException, else the message), whether the JVM saw a denied
     * access, and the free space left where it wrote (-1 when unknown)
     * against the bytes it NEEDED.
     */
    static Kind of(String reason, boolean accessDenied, long usable, long needed) {
        if (accessDenied) {
            return Kind.PERMISSION;
        }
        String r = reason == null ? "" : reason;
        if (r.contains("No space left on device") || r.contains("Disk quota exceeded")
            || (usable >= 0 && usable < needed)) {
            return Kind.SPACE;
        }
        if (r.contains("Permission denied")) {
            return Kind.PERMISSION;
        }
        if (r.contains("Read-only file system")) {
            return Kind.READ_ONLY;
        }
        // "Too many open files in system" is the whole system's table: no
        // limit of the game's raises it.
        if (r.contains("Too many open files") && !r.contains("in system")) {
            return Kind.OPEN_FILES;
        }
        if (r.contains("File too large")) {
            return Kind.FILE_SIZE;
        }
        return Kind.OTHER;
    }

    /**
     * The fix for KIND when writing into FOLDER, which belongs to the user
     * (OURS) or to root: chmod mends only a folder of the user's own.
     */
    static String fix(Kind kind, String folder, boolean ours) {
        String another = "name another folder with " + CacheFolder.USE_PROPERTY;
        switch (kind) {
            case SPACE:
                return "free some space on the file system that holds " + folder + ", or "
                    + another;
            case PERMISSION:
                return ours ? "run chmod u+rwx " + folder + ", or " + another
                            : "name a folder you can write to with " + CacheFolder.USE_PROPERTY;
            case READ_ONLY:
                return "name a folder on a file system mounted read-write with "
                    + CacheFolder.USE_PROPERTY;
            case OPEN_FILES:
                return "set a higher open-files limit (ulimit -n) for the game";
            case FILE_SIZE:
                return "set a higher file-size limit (ulimit -f) for the game";
            default:
                return another;
        }
    }
}
