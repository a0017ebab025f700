package ru.kestrane;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Whether files carry an extended ACL. Java reads no POSIX ACL (its "user"
 * attribute view sees only user.* attributes, not system.posix_acl_access),
 * and the mode's group bits then show only the ACL's mask. GNU ls marks such
 * a file with "+" after its mode, so it is asked, by its own path, in the C
 * locale, once for all the files in question; a time style only GNU ls
 * knows proves it is GNU's (busybox marks nothing). Anything else leaves the
 * answer unknown, which counts as an ACL. Asked only for a group-writable
 * file in its owner's private group.
 */
final class AclProbe {
    static final String LS = "/bin/ls";
    /** What GNU ls prints for the time with --time-style=+MARK. */
    private static final String MARK = "emberhook-acl-probe";

    private AclProbe() {}

    enum Acl {
        NONE,
        PRESENT,
        /** This JVM cannot tell: taken as present. */
        UNKNOWN
    }

    /** What "ls -ld" printed for one file: its line, by GNU ls's marks. */
    static Acl parse(String line) {
        // "drwxrwxr-x+ 2 ann ann ...": type, nine mode letters, then the mark.
        if (line == null || line.length() < 11 || "-dlcbps".indexOf(line.charAt(0)) < 0) {
            return Acl.UNKNOWN;
        }
        for (int i = 1; i < 10; i++) {
            if ("rwxsStT-".indexOf(line.charAt(i)) < 0) {
                return Acl.UNKNOWN;
            }
        }
        switch (line.charAt(10)) {
            case '+':
                return Acl.PRESENT;
            case ' ':
            case '.': // an SELinux context, and nothing else
                return Acl.NONE;
            default:
                return Acl.UNKNOWN;
        }
    }

    /**
     * Whether each of FILES carries an ACL, from one run of GNU ls; UNKNOWN where it cannot tell.
     */
    static List<Acl> of(List<Path> files) {
        List<Acl> unknown = Collections.nCopies(files.size(), Acl.UNKNOWN);
        List<String> command = new ArrayList<String>();
        // -U keeps the order given, -n needs no user database.
        Collections.addAll(command, LS, "-ldnU", "--time-style=+" + MARK, "--");
        for (Path file : files) {
            if (file.toString().indexOf('\n') >= 0) {
                return unknown; // its line could not be told from the next
            }
            command.add(file.toString());
        }
        try {
            String[] lines = run(command).split("\n");
            if (lines.length != files.size()) {
                return unknown;
            }
            List<Acl> found = new ArrayList<Acl>();
            for (String line : lines) {
                // MODE LINKS UID GID SIZE MARK NAME
                String[] f = line.split(" +", 7);
                found.add(f.length == 7 && f[5].equals(MARK) ? parse(line) : Acl.UNKNOWN);
            }
            return found;
        } catch (IOException | RuntimeException e) {
            return unknown;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return unknown;
        }
    }

    private static String run(List<String> command) throws IOException, InterruptedException {
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().put("LC_ALL", "C");
        builder.redirectInput(new File("/dev/null"));
        builder.redirectError(new File("/dev/null"));
        Process p = builder.start();
        byte[] out;
        try (InputStream in = p.getInputStream()) {
            out = Bytes.readAll(in, 1 << 16);
        }
        if (!p.waitFor(10, TimeUnit.SECONDS) || p.exitValue() != 0) {
            p.destroy();
            throw new IOException("ls failed");
        }
        return new String(out, StandardCharsets.UTF_8);
    }
}
