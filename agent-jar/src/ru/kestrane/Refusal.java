package ru.kestrane;

import java.io.File;
import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.NoSuchFileException;
import java.nio.file.Files;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.AccessControlException;
import java.security.Permission;
import java.util.List;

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

    // The refusals whose words take branches, built here, where a start that
    // refuses nothing does not load them.

    /**
     * DIR refused for MODE; MEND the folders whose chmod makes the way safe,
     * outermost first, or null when chmod cannot.
     */
    static Refusal unsafeFolder(Path dir, int mode, List<Path> mend) {
        StringBuilder chmod = new StringBuilder("run chmod g-w,o-w");
        if (mend != null) {
            for (Path p : mend) {
                chmod.append(' ').append(ShellQuote.sh(p.toString()));
            }
        }
        return new Refusal("unsafe folder " + dir,
            ((mode & 0002) != 0
                    ? "every user can write to it"
                    : "its group (" + PosixFolderRule.groupName(dir) + ") or an ACL lets others write to it")
                + " (" + PosixFolderRule.permissions(mode) + ")",
            mend != null ? Fix.cache(chmod + ", or name another folder") : Fix.ANOTHER_FOLDER);
    }

    /** The fix for a write of LIBRARY into REAL that failed with E. */
    static Fix writeFix(IOException e, Path real, AgentJar library, FolderRule rule) {
        String reason =
            e instanceof FileSystemException ? ((FileSystemException) e).getReason() : null;
        long usable = -1; // unknown
        boolean ours = false;
        try {
            if (Files.isDirectory(real)) {
                usable = real.toFile().getUsableSpace();
                ours = rule.owns(real);
            }
        } catch (IOException | RuntimeException unknown) {
            // Told as far as it is known.
        }
        return Fix.Write
            .of(reason != null ? reason : e.getMessage(), e instanceof AccessDeniedException,
                usable, library.entry.getSize())
            .fix(real.toString(), ours);
    }

    /** Why DIR could not be made (what CachedLibrary.make() threw), and what to do. */
    static Refusal cannotMake(Path dir, IOException e, FolderRule rule) {
        String file = e instanceof FileSystemException ? ((FileSystemException) e).getFile() : null;
        Path at = file == null ? dir : Paths.get(file);
        String what = "cannot make the folder " + dir + " for the library";
        if (e instanceof FileAlreadyExistsException) {
            if (Files.isSymbolicLink(at)) {
                String target;
                try {
                    target = Files.readSymbolicLink(at).toString();
                } catch (IOException | RuntimeException unread) {
                    target = "?";
                }
                return new Refusal(what, at + " is a link to " + target + ", which is not a folder",
                    Fix.cache("remove the link, or name another folder"));
            }
            return new Refusal(what, at + " is a file, not a folder",
                Fix.cache("remove it, or name another folder"));
        }
        if (e instanceof AccessDeniedException) {
            Path parent = at.getParent() == null ? at : at.getParent();
            return new Refusal(what,
                "you may not make folders in " + parent + rule.ownerAndMode(parent),
                Fix.cache("name a folder you can write to"));
        }
        return new Refusal(what, reason(e), Fix.ANOTHER_FOLDER);
    }

    /** Why the jar FILE could not be read, and what to do. */
    static Refusal cannotRead(File file, IOException e) {
        return e instanceof FileSystemException
            ? new Refusal("cannot read " + file, reason(e),
                Fix.to("check that it is there and that you may read it"))
            : new Refusal(
                "cannot read the library from " + file + " (" + reason(e) + ")", null,
                Fix.DAMAGED_JAR);
    }

    /** Why System.load refused FOUND: the loader's reason without the path it repeats. */
    static Refusal loadFailure(Library found, UnsatisfiedLinkError e) {
        String what = "cannot load " + found.path;
        String real;
        try {
            real = found.path.toRealPath().toString();
        } catch (Exception unresolved) {
            real = found.path.toString();
        }
        String mount = Proc.noexecMount(Proc.MOUNTINFO, real);
        if (mount != null) {
            return new Refusal(what,
                "it lies on " + mount
                    + ", a file system mounted noexec, from which no library can be loaded",
                found.source().noexecFix());
        }
        String why = e.getMessage() == null ? "the system's loader refused it" : e.getMessage();
        String missing = missingVersion(why);
        if (missing != null) {
            // A jar built on a newer system than this one: the cache holds
            // the right bytes, and no folder mends it.
            return new Refusal(what,
                "it needs a newer C library than this system has (" + missing + " is missing)",
                found.cached()
                    ? Fix.to("use the release jar, which runs on glibc 2.17 or newer")
                    : found.source().fix());
        }
        // glibc's words begin with the path, twice.
        for (String p : new String[] {found.path.toString(), real}) {
            while (why.startsWith(p + ": ")) {
                why = why.substring(p.length() + 2);
            }
        }
        return new Refusal(what, why, found.source().fix());
    }

    /**
     * The glibc symbol version the loader's message WHY says this system
     * lacks ("GLIBC_2.33" from "version `GLIBC_2.33' not found"), or null.
     */
    static String missingVersion(String why) {
        int at = why.indexOf("version `GLIBC_");
        int end = at < 0 ? -1 : why.indexOf("' not found", at);
        return end < 0 ? null : why.substring(at + "version `".length(), end);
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
