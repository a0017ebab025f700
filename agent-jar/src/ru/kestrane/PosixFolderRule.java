package ru.kestrane;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The folder rule by owners and modes: the folder and every folder above it
 * must belong to this user or root, and no group or other user may write to
 * it. The mode's group bits carry an ACL's mask, so a folder an ACL opens to
 * others is refused too. The one group that may write is the owner's
 * private group (a home made with umask 002), on a file without an ACL: it
 * lets no one else in.
 */
final class PosixFolderRule implements FolderRule {
    private static final int TYPE = 0170000;
    private static final int FILE = 0100000;
    private static final int LINK = 0120000;
    private static final int FOLDER = 0040000;

    /**
     * The one exception is a sticky folder (like /tmp) whose entry below is
     * this user's or root's: there no one else can rename it.
     */
    @Override
    public void checkFolder(Path real, boolean childOurs) throws Refusal {
        boolean childSafe = childOurs;
        // Group-writable folders in their owner's private group: safe unless
        // an ACL is on them, which one run of ls tells for all of them.
        List<Path> ask = new ArrayList<Path>();
        List<Integer> askModes = new ArrayList<Integer>();
        for (Path dir = real; dir != null; dir = dir.getParent()) {
            Map<String, Object> stat;
            try {
                stat = stat(dir);
            } catch (IOException e) {
                throw acl(ask, askModes,
                    new Refusal(
                        "cannot check who can write to " + dir, Reasons.of(e), Fix.ANOTHER_FOLDER));
            }
            Object uid = stat.get("uid");
            if (!uid.equals(us()) && !uid.equals(0)) {
                if (uid instanceof Integer
                    && ((Integer) uid).longValue() == Proc.overflowUid(Proc.OVERFLOW_UID)
                    && Proc.partialUserNamespace(Proc.UID_MAP)) {
                    // Every folder outside the user's own shows so: no
                    // other folder would pass.
                    throw new Refusal("cannot tell who can write to " + dir,
                        "this sandbox (a user namespace) shows it as uid " + uid
                            + ", the id it gives every user it does not map, root among them",
                        Fix.BY_PATH);
                }
                throw acl(ask, askModes,
                    new Refusal("unsafe folder " + dir,
                        "it belongs to " + ownerText(dir, uid) + ", not to " + you(),
                        Fix.cache("name a folder of your own")));
            }
            int mode = (Integer) stat.get("mode");
            boolean sticky = (mode & 01000) != 0;
            if ((mode & 0022) != 0 && !(childSafe && sticky)) {
                // The user database is read only for a folder others cannot write to.
                boolean ownGroup = (mode & 0002) == 0 && privateGroup(stat);
                if (!groupWriteHarmless(mode, ownGroup, AclProbe.Acl.NONE)) {
                    throw acl(ask, askModes, unsafe(dir, mode));
                }
                ask.add(dir);
                askModes.add(mode);
            }
            childSafe = true; // owned by this user or root, as checked above
        }
        Refusal first = acl(ask, askModes, null);
        if (first != null) {
            throw first;
        }
    }

    /**
     * The refusal for the first of ASK (with their MODES) that carries an
     * ACL, or else OTHERWISE: a folder nearer the file is named first.
     */
    private static Refusal acl(List<Path> ask, List<Integer> modes, Refusal otherwise) {
        if (ask.isEmpty()) {
            return otherwise;
        }
        List<AclProbe.Acl> acls = AclProbe.of(ask);
        for (int i = 0; i < ask.size(); i++) {
            if (!groupWriteHarmless(modes.get(i), true, acls.get(i))) {
                return unsafe(ask.get(i), modes.get(i));
            }
        }
        return otherwise;
    }

    private static Refusal unsafe(Path dir, int mode) {
        return new Refusal("unsafe folder " + dir,
            ((mode & 0002) != 0
                    ? "every user can write to it"
                    : "its group (" + groupName(dir) + ") or an ACL lets others write to it")
                + " (" + permissions(mode) + ")",
            Fix.cache("run chmod g-w,o-w " + dir + ", or name another folder"));
    }

    /**
     * Whether MODE's write bits let no one but the owner in: no write for
     * other users, and group write only for the owner's private group on a
     * file without an ACL (the group bits then carry the ACL's mask, and
     * the entries it limits may name anyone).
     */
    static boolean groupWriteHarmless(int mode, boolean privateGroup, AclProbe.Acl acl) {
        if ((mode & 0002) != 0) {
            return false;
        }
        return (mode & 0020) == 0 || (privateGroup && acl == AclProbe.Acl.NONE);
    }

    /** Whether STAT's group is its owner's private group, by the system's files. */
    private static boolean privateGroup(Map<String, Object> stat) {
        Object uid = stat.get("uid");
        Object gid = stat.get("gid");
        return uid instanceof Integer && gid instanceof Integer
            && PrivateGroup.of(
                (Integer) uid, (Integer) gid, PrivateGroup.PASSWD, PrivateGroup.GROUP);
    }

    @Override
    public Mismatch checkFile(Path file, long[] size) throws IOException {
        Map<String, Object> stat = stat(file);
        int mode = (Integer) stat.get("mode");
        int type = mode & TYPE;
        if (type == LINK) {
            return Mismatch.it("was a link, not a file");
        }
        if (type != FILE) {
            return Mismatch.it("was not a plain file");
        }
        if (!stat.get("uid").equals(us())) {
            return Mismatch.it("belonged to " + ownerText(file, stat.get("uid")) + ", not to you");
        }
        // The group bits carry an ACL's mask.
        if ((mode & 0022) != 0
            && !(groupWriteHarmless(
                     mode, (mode & 0002) == 0 && privateGroup(stat), AclProbe.Acl.NONE)
                && AclProbe.of(Collections.singletonList(file)).get(0) == AclProbe.Acl.NONE)) {
            return Mismatch.of(((mode & 0002) != 0 ? "every user could write to it"
                                                   : "its group or an ACL let others write to it")
                + " (" + permissions(mode) + ")");
        }
        size[0] = (Long) stat.get("size");
        return null;
    }

    @Override
    public void makeFolder(Path dir) throws IOException {
        Set<PosixFilePermission> ownerOnly = PosixFilePermissions.fromString("rwx------");
        Files.createDirectory(dir, PosixFilePermissions.asFileAttribute(ownerOnly));
        // The umask took its bits from that; 0222 would take the owner's write.
        Files.setPosixFilePermissions(dir, ownerOnly);
    }

    @Override
    public boolean ownFolder(String path) {
        try {
            Map<String, Object> a = Files.readAttributes(Paths.get(path), "unix:uid,mode");
            return ((Integer) a.get("mode") & TYPE) == FOLDER
                && (us().equals("") || a.get("uid").equals(us()));
        } catch (IOException | RuntimeException e) { // also an InvalidPathException
            return false;
        }
    }

    @Override
    public String userId() {
        Object uid = us();
        return uid.equals("") ? null : uid.toString();
    }

    @Override
    public boolean owns(Path path) throws IOException {
        return stat(path).get("uid").equals(us());
    }

    @Override
    public String ownerAndMode(Path dir) {
        try {
            Map<String, Object> stat = stat(dir);
            return " (it belongs to " + ownerText(dir, stat.get("uid")) + ", "
                + permissions((Integer) stat.get("mode")) + ")";
        } catch (IOException | RuntimeException unread) {
            return ""; // the refusal says enough without it
        }
    }

    /**
     * A file's owner ("uid"), group ("gid"), mode ("mode") and size ("size") from one
     * lstat, as numbers: naming the owner costs a user-database lookup, made
     * only for a message.
     */
    private static Map<String, Object> stat(Path path) throws IOException {
        try {
            return Files.readAttributes(path, "unix:uid,gid,mode,size", LinkOption.NOFOLLOW_LINKS);
        } catch (UnsupportedOperationException | IllegalArgumentException e) { // no "unix" view
            throw new IOException("this JVM does not tell a file's owner and mode", e);
        }
    }

    /** The rwxrwxrwx text of a mode. */
    private static String permissions(int mode) {
        StringBuilder out = new StringBuilder();
        for (int bit = 8; bit >= 0; bit--) {
            out.append((mode & (1 << bit)) == 0 ? '-' : "rwx".charAt((8 - bit) % 3));
        }
        return out.toString();
    }

    /**
     * "ann (uid 1000)": PATH's owner by id and, when one lstat gives the same
     * id with it, by name.
     */
    private static String ownerText(Path path, Object uid) {
        try {
            Map<String, Object> a =
                Files.readAttributes(path, "unix:uid,owner", LinkOption.NOFOLLOW_LINKS);
            String name = ((UserPrincipal) a.get("owner")).getName();
            if (uid.equals(a.get("uid")) && !name.equals(String.valueOf(uid))) {
                return name + " (uid " + uid + ")";
            }
        } catch (IOException | RuntimeException e) {
            // The id alone says it.
        }
        return "uid " + uid;
    }

    private static String groupName(Path path) {
        try {
            return (
                (UserPrincipal) Files.getAttribute(path, "unix:group", LinkOption.NOFOLLOW_LINKS))
                .getName();
        } catch (IOException | RuntimeException e) {
            return "?";
        }
    }

    private static Object us;

    /**
     * This process's user id: that of /proc/self, so a user with no name (a
     * container's numeric user) is still recognised. "" without /proc.
     */
    private static synchronized Object us() {
        if (us == null) {
            try {
                us = Files.getAttribute(Paths.get("/proc/self"), "unix:uid");
            } catch (IOException | RuntimeException e) {
                us = "";
            }
        }
        return us;
    }

    private static String you() {
        Object uid = us();
        return uid.equals(0) ? "root"
            : uid.equals("") ? "you (" + System.getProperty("user.name") + ") or root"
                             : "you (uid " + uid + ") or root";
    }
}
