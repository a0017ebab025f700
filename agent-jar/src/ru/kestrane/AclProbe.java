package ru.kestrane;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;

/**
 * Whether a folder carries an extended ACL. Java reads no POSIX ACL (its
 * "user" attribute view sees only user.* attributes, not
 * system.posix_acl_access), and the mode's group bits then show only the
 * ACL's mask. GNU ls marks such a file with "+" after its mode, so it is
 * asked, by its own path and in the C locale; any other ls (busybox marks
 * nothing), or none, leaves it unknown, which counts as an ACL. Asked only
 * for a group-writable folder in its owner's private group.
 */
final class AclProbe {
    static final String LS = "/bin/ls";

    private AclProbe() {}

    /** What "ls -ld" printed for one file: its first line, by GNU ls's marks. */
    static PrivateGroup.Acl parse(String line) {
        // "drwxrwxr-x+ 2 ann ann ...": type, nine mode letters, then the mark.
        if (line == null || line.length() < 11 || "-dlcbps".indexOf(line.charAt(0)) < 0) {
            return PrivateGroup.Acl.UNKNOWN;
        }
        for (int i = 1; i < 10; i++) {
            if ("rwxsStT-".indexOf(line.charAt(i)) < 0) {
                return PrivateGroup.Acl.UNKNOWN;
            }
        }
        switch (line.charAt(10)) {
            case '+':
                return PrivateGroup.Acl.PRESENT;
            case ' ':
            case '.': // an SELinux context, and nothing else
                return PrivateGroup.Acl.NONE;
            default:
                return PrivateGroup.Acl.UNKNOWN;
        }
    }

    /** Whether DIR carries an ACL, as GNU ls tells it; UNKNOWN when it cannot. */
    static PrivateGroup.Acl of(Path dir) {
        try {
            if (!run("--version").startsWith("ls (GNU coreutils)")) {
                return PrivateGroup.Acl.UNKNOWN;
            }
            return parse(run("-ld", "--", dir.toString()));
        } catch (IOException | RuntimeException e) {
            return PrivateGroup.Acl.UNKNOWN;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return PrivateGroup.Acl.UNKNOWN;
        }
    }

    private static String run(String... args) throws IOException, InterruptedException {
        String[] command = new String[args.length + 1];
        command[0] = LS;
        System.arraycopy(args, 0, command, 1, args.length);
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        builder.environment().put("LC_ALL", "C");
        builder.redirectInput(new File("/dev/null"));
        Process p = builder.start();
        byte[] out;
        try (InputStream in = p.getInputStream()) {
            out = Bytes.readAll(in, 1 << 16);
        }
        if (!p.waitFor(10, TimeUnit.SECONDS) || p.exitValue() != 0) {
            p.destroy();
            throw new IOException("ls failed");
        }
        String text = new String(out, StandardCharsets.UTF_8);
        int end = text.indexOf('\n');
        return end < 0 ? text : text.substring(0, end);
    }
}
