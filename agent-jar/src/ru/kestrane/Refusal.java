package ru.kestrane;

import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.security.AccessControlException;
import java.security.Permission;

/**
 * A reason not to start, told to the user in one line; the game goes on.
 * Every line reads WHAT: WHY: FIX (WHY may be left out), built here. WHY is
 * in words a player can act on: the JVM's exceptions carry class names
 * ("java.nio.file.AccessDeniedException: /x") that say nothing to them, so
 * no line of the agent's shows one (reason()).
 */
final class Refusal extends Exception {
    private static final long serialVersionUID = 1L;

    final String what;
    final String why;
    final Fix fix;

    Refusal(String what, String why, Fix fix) {
        super(text(what, why, fix, null));
        this.what = what;
        this.why = why;
        this.fix = fix;
    }

    /** The text for a flag set in the variable VARIABLE (null: none). */
    String text(String variable) { return text(what, why, fix, variable); }

    private static String text(String what, String why, Fix fix, String variable) {
        return what + (why == null ? "" : ": " + why) + ": " + fix.text(variable);
    }

    /**
     * Throws the refusal WHAT: WHY: FIX, as "throw Refusal.raise(...)". Typed
     * unchecked so that a class that may refuse loads this one only when it
     * does: the verifier loads the class of each value a method throws.
     */
    static RuntimeException raise(String what, String why, Fix fix) throws Refusal {
        throw new Refusal(what, why, fix);
    }

    /** Throws REFUSAL, typed as raise(WHAT, WHY, FIX) is. */
    static RuntimeException raise(Refusal refusal) throws Refusal {
        throw refusal;
    }

    /** A failure of the JVM's own while the agent set itself up. */
    static Refusal of(Throwable e) {
        return new Refusal(
            reason(e), null, e instanceof SecurityException ? Fix.GRANT : Fix.REPORT);
    }

    /** The failure in plain words, without its class name. */
    static String reason(Throwable e) {
        if (e instanceof AccessDeniedException) {
            return "permission denied" + on((FileSystemException) e);
        }
        if (e instanceof NoSuchFileException) {
            return "no such file or folder" + on((FileSystemException) e);
        }
        if (e instanceof FileAlreadyExistsException) {
            return "something else is already there" + on((FileSystemException) e);
        }
        if (e instanceof NotDirectoryException) {
            return "not a folder" + on((FileSystemException) e);
        }
        if (e instanceof FileSystemException) {
            FileSystemException f = (FileSystemException) e;
            String reason = f.getReason();
            return (reason != null ? reason : "the file system refused") + on(f);
        }
        if (e instanceof SecurityException) {
            return "the Java security policy does not allow the agent to " + denied(e);
        }
        if (e instanceof OutOfMemoryError) {
            return "out of memory" + (e.getMessage() == null ? "" : " (" + e.getMessage() + ")");
        }
        String text = e.getMessage();
        if (text == null || text.isEmpty()) {
            return e instanceof IOException ? "an input or output error" : "an unexpected error";
        }
        return text;
    }

    private static String on(FileSystemException e) {
        String file = e.getFile();
        String other = e.getOtherFile();
        return file == null ? "" : " (" + file + (other == null ? "" : ", " + other) + ")";
    }

    /** What a security policy refused, by its permission's own words. */
    private static String denied(Throwable e) {
        if (e instanceof AccessControlException) {
            Permission p = ((AccessControlException) e).getPermission();
            if (p != null) {
                String actions = p.getActions();
                return (actions == null || actions.isEmpty() ? "use" : actions) + " " + p.getName();
            }
        }
        return "go on";
    }

    /** Whether this is the refusal of a JVM that denies native access (Java 24 and newer). */
    static boolean nativeAccessDenied(Throwable e) {
        // IllegalCallerException is Java 9's; the agent is built for Java 8.
        return e.getClass().getName().equals("java.lang.IllegalCallerException");
    }
}
