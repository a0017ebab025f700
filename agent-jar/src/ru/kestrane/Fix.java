package ru.kestrane;

/** What a user does about a refusal: the last part of its line. */
final class Fix {
    static final String PROPERTY = "emberhook.cache";

    final String text;
    /** Whether it ends "drop =PATH": the flag's variable then follows it. */
    private final boolean dropsPath;

    private Fix(String text, boolean dropsPath) {
        this.text = text;
        this.dropsPath = dropsPath;
    }

    static Fix to(String text) { return new Fix(text, false); }

    /** "DO THIS, or drop =PATH". */
    static Fix orDropPath(String doThis) { return new Fix(doThis + ", or drop =PATH", true); }

    /**
     * The fix for a flag set in the variable VARIABLE (null: on the command
     * line, or not known): no command line shows it, so it says where to drop =PATH.
     */
    String text(String variable) {
        return dropsPath && variable != null ? text + " from " + variable : text;
    }

    /** A fix that names a cache folder: "name another folder with -Demberhook.cache=FOLDER". */
    static Fix cache(String doThis) {
        return new Fix(doThis + " with -D" + PROPERTY + "=FOLDER", false);
    }

    static final Fix ANOTHER_FOLDER = cache("name another folder");
    static final Fix DAMAGED_JAR = to("the jar is damaged: download it again");
    static final Fix GRANT = to("grant the agent jar all permissions in the JVM's security policy");
    static final Fix REPORT = to("report this line");
    /** Where no cache folder can serve: the library out of the jar (Extract), by =PATH. */
    static final Fix BY_PATH = to("load the library by its path instead,"
        + " -javaagent:JAR=FOLDER/" + WarmStart.LINUX_LIBRARY
        + ", once java -jar JAR --extract FOLDER has"
        + " written it there");
    static final Fix NATIVE_ACCESS =
        to("add --enable-native-access=ALL-UNNAMED to the game's JVM arguments");

    /**
     * Why the file system refused to take the library, as far as the fix
     * goes: a full disk wants space, a folder the user cannot write to wants
     * its mode, a process limit wants the limit raised, and another folder
     * mends none of the last. The reason is the system's own text
     * (strerror), English only in an English or C locale: where it is not,
     * the free space still tells a full disk, and anything else gets
     * another folder.
     */
    enum Write {
        /** No space left, or the user's disk quota is full. */
        SPACE,
        /** The folder does not let the user write. */
        PERMISSION,
        READ_ONLY,
        /** The process may open no more files (ulimit -n). */
        OPEN_FILES,
        /** A file-size limit (ulimit -f) below the library's size. */
        FILE_SIZE,
        OTHER;

        /**
         * The kind from the system's REASON, whether the JVM saw a denied
         * access, and the free space left where it wrote (-1 when unknown)
         * against the bytes it NEEDED.
         */
        static Write of(String reason, boolean accessDenied, long usable, long needed) {
            if (accessDenied) {
                return PERMISSION;
            }
            String r = reason == null ? "" : reason;
            if (r.contains("No space left on device") || r.contains("Disk quota exceeded")
                || (usable >= 0 && usable < needed)) {
                return SPACE;
            }
            if (r.contains("Permission denied")) {
                return PERMISSION;
            }
            if (r.contains("Read-only file system")) {
                return READ_ONLY;
            }
            // "Too many open files in system" is the whole system's table: no
            // limit of the game's raises it.
            if (r.contains("Too many open files") && !r.contains("in system")) {
                return OPEN_FILES;
            }
            if (r.contains("File too large")) {
                return FILE_SIZE;
            }
            return OTHER;
        }

        /**
         * The fix when writing into FOLDER, which belongs to the user (OURS)
         * or to root: chmod mends only a folder of the user's own.
         */
        Fix fix(String folder, boolean ours) {
            switch (this) {
                case SPACE:
                    return cache("free some space on the file system that holds " + folder
                        + ", or name another folder");
                case PERMISSION:
                    String quoted = ShellQuote.sh(folder);
                    return ours && quoted != null
                        ? cache("run chmod u+rwx " + quoted + ", or name another folder")
                        : cache("name a folder you can write to");
                case READ_ONLY:
                    return cache("name a folder on a file system mounted read-write");
                case OPEN_FILES:
                    return to("set a higher open-files limit (ulimit -n) for the game");
                case FILE_SIZE:
                    return to("set a higher file-size limit (ulimit -f) for the game");
                default:
                    return ANOTHER_FOLDER;
            }
        }
    }
}
