package ru.kestrane;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Whether a folder's group is its owner's private group, as the account
 * tools of Debian, Ubuntu and Fedora make one for each user: then group
 * write lets no one else in, and a home made with umask 002 is as safe as
 * one made with 022 (the rule Debian's OpenSSH applies to ~/.ssh). Decided
 * from /etc/passwd and /etc/group read as files: accounts that only a name
 * service knows (LDAP, NIS, systemd's dynamic users) cannot be counted, so
 * they never make a group private.
 */
final class PrivateGroup {
    static final Path PASSWD = Paths.get("/etc/passwd");
    static final Path GROUP = Paths.get("/etc/group");

    private PrivateGroup() {}

    /** Whether GID is UID's private group by the files; an unreadable one makes none private. */
    static boolean of(long uid, long gid, Path passwd, Path group) {
        try {
            return of(uid, gid, read(passwd), read(group));
        } catch (IOException | RuntimeException e) {
            return false;
        }
    }

    private static String read(Path file) throws IOException {
        return new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
    }

    /**
     * Whether GID is UID's private group, by the passwd and group files'
     * text: UID's entry has GID as its primary group, the group with that id
     * is named as the user is and lists no member but the user, and no other
     * account has GID as its primary group.
     */
    static boolean of(long uid, long gid, String passwd, String group) {
        String name = null;
        for (String line : passwd.split("\n", -1)) {
            if (compat(line)) {
                return false; // "+" lines pull in accounts no file lists
            }
            String[] f = fields(line, 7);
            if (f == null) {
                continue;
            }
            if (f.length == 0) {
                return false; // a line it cannot read might be anyone's
            }
            long id = number(f[2]);
            long primary = number(f[3]);
            if (id < 0 || primary < 0) {
                return false;
            }
            if (id == uid && name == null) {
                if (primary != gid) {
                    return false;
                }
                name = f[0]; // the entry getpwuid() returns
            } else if (primary == gid && id != uid) {
                return false; // another account's primary group
            }
        }
        if (name == null) {
            return false;
        }
        boolean found = false;
        for (String line : group.split("\n", -1)) {
            if (compat(line)) {
                return false;
            }
            String[] f = fields(line, 4);
            if (f == null) {
                continue;
            }
            if (f.length == 0 || number(f[2]) < 0) {
                return false;
            }
            if (number(f[2]) != gid) {
                continue;
            }
            // A second line for the same id adds its members too.
            if (found || !f[0].equals(name)) {
                return false;
            }
            for (String member : f[3].split(",", -1)) {
                if (!member.isEmpty() && !member.equals(name)) {
                    return false;
                }
            }
            found = true;
        }
        return found;
    }

    /**
     * A line's fields; null for a blank line or a comment, none when it does
     * not have COUNT of them.
     */
    private static String[] fields(String line, int count) {
        String text = line.endsWith("\r") ? line.substring(0, line.length() - 1) : line;
        if (text.isEmpty() || text.startsWith("#")) {
            return null;
        }
        String[] f = text.split(":", -1);
        return f.length == count ? f : new String[0];
    }

    private static boolean compat(String line) {
        return line.startsWith("+") || line.startsWith("-");
    }

    private static long number(String text) {
        if (text.isEmpty() || text.length() > 10) {
            return -1;
        }
        for (int i = 0; i < text.length(); i++) {
            if (text.charAt(i) < '0' || text.charAt(i) > '9') {
                return -1;
            }
        }
        return Long.parseLong(text);
    }
}
