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
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The folder rule by owners and modes: the folder and every folder above it
 * must belong to this user or root, and neither a group nor another user may
 * write to it. No group counts as the owner's alone: Java cannot learn a
 * group's members (NSS, /etc/gshadow), and the mode's group bits carry an
 * ACL's mask, so group write refuses whatever lets it in. A FUSE file system
 * another user mounted shows whatever owner and mode it likes: one on the way
 * is refused too.
 */
final class PosixFolderRule implements FolderRule {
    /**
     * The one exception is a sticky folder (like /tmp) whose entry below is
     * this user's or root's: there no one else can rename it.
     */
    @Override
    public void checkFolder(Path real, boolean childOurs) throws Refusal {
        boolean childSafe = childOurs;
        Path first = null; // the unsafe folder nearest the file
        int firstMode = 0;
        // The unsafe folders chmod mends: all of them, or none when one is not the user's.
        List<Path> mend = new ArrayList<Path>();
        // Devices with no disk behind them, where a FUSE mount may be.
        List<Long> anonymous = new ArrayList<Long>();
        for (Path dir = real; dir != null; dir = dir.getParent()) {
            Map<String, Object> stat;
            try {
                stat = WarmStart.stat(dir);
            } catch (IOException e) {
                throw Refusal.raise(
                    "cannot check who can write to " + dir, Refusal.reason(e), Fix.ANOTHER_FOLDER);
            }
            Object uid = stat.get("uid");
            if (!uid.equals(WarmStart.us()) && !uid.equals(0)) {
                if (uid instanceof Integer
                    && ((Integer) uid).longValue() == Proc.overflowUid(Proc.OVERFLOW_UID)
                    && Proc.partialUserNamespace(Proc.UID_MAP)) {
                    // Every folder outside the user's own shows so: no
                    // other folder would pass.
                    throw Refusal.raise("cannot tell who can write to " + dir,
                        "this sandbox (a user namespace) shows it as uid " + uid
                            + ", the id it gives every user it does not map, root among them",
                        Fix.BY_PATH);
                }
                throw Refusal.raise("unsafe folder " + dir,
                    "it belongs to " + ownerText(dir, uid) + ", not to " + you(),
                    Fix.cache("name a folder of your own"));
            }
            int mode = (Integer) stat.get("mode");
            boolean sticky = (mode & 01000) != 0;
            if (WarmStart.othersMayWrite(mode) && !(childSafe && sticky)) {
                if (first == null) {
                    first = dir;
                    firstMode = mode;
                }
                if (mend != null && uid.equals(WarmStart.us())) {
                    mend.add(0, dir);
                } else {
                    mend = null; // chmod is its owner's (root's) alone
                }
            }
            long dev = (Long) stat.get("dev");
            if (WarmStart.major(dev) == 0 && !anonymous.contains(dev)) {
                anonymous.add(dev);
            }
            childSafe = true; // owned by this user or root, as checked above
        }
        if (first != null) {
            throw Refusal.raise(Refusal.unsafeFolder(first, firstMode, mend));
        }
        if (!anonymous.isEmpty()) {
            String[] fuse;
            try {
                fuse = Proc.foreignFuse(Proc.MOUNTINFO, anonymous, WarmStart.us());
            } catch (IOException e) {
                throw Refusal.raise("cannot tell who mounted the file system holding " + real,
                    Refusal.reason(e), Fix.ANOTHER_FOLDER);
            }
            if (fuse != null) {
                throw Refusal.raise("unsafe folder " + fuse[0],
                    "it is a FUSE file system (" + fuse[1] + ") that " + fuse[2]
                        + " mounted, which shows whatever owner and mode it likes",
                    Fix.cache("name a folder of your own on another file system"));
            }
        }
    }

    @Override
    public Mismatch checkFile(Path file, long[] size) throws IOException {
        Map<String, Object> stat = WarmStart.stat(file);
        int mode = (Integer) stat.get("mode");
        int type = mode & WarmStart.TYPE;
        if (type == WarmStart.LINK) {
            return Mismatch.it("was a link, not a file");
        }
        if (type != WarmStart.FILE) {
            return Mismatch.it("was not a plain file");
        }
        if (!stat.get("uid").equals(WarmStart.us())) {
            return Mismatch.it("belonged to " + ownerText(file, stat.get("uid")) + ", not to you");
        }
        if (WarmStart.othersMayWrite(mode)) {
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
    public Refusal unusable(String root) {
        try {
            Path dir = Paths.get(root);
            Path existing = dir;
            while (existing != null && !Files.isDirectory(existing)) {
                existing = existing.getParent();
            }
            if (existing == null) {
                return null; // the start itself says why
            }
            checkFolder(existing.toRealPath(), existing != dir);
            if (existing != dir && !Files.isWritable(existing)) {
                return new Refusal("cannot make the folder " + root,
                    "you may not make folders in " + existing
                        + (Proc.readOnlyMount(Proc.MOUNTINFO, existing.toRealPath().toString())
                                ? ", a file system mounted read-only"
                                : ownerAndMode(existing)),
                    Fix.cache("name a folder you can write to"));
            }
            return null;
        } catch (Exception e) {
            // A Refusal, or what the start's own check says better.
            return e instanceof Refusal ? (Refusal) e : null;
        }
    }

    @Override
    public TempRoot tempRoot(Path tmp, String name) throws Refusal {
        return TempRoot.of(tmp, name, this);
    }

    @Override
    public boolean ownFolder(String path) {
        try {
            Map<String, Object> a = Files.readAttributes(Paths.get(path), "unix:uid,mode");
            return ((Integer) a.get("mode") & WarmStart.TYPE) == WarmStart.FOLDER
                && (WarmStart.us().equals("") || a.get("uid").equals(WarmStart.us()));
        } catch (IOException | RuntimeException e) { // also an InvalidPathException
            return false;
        }
    }

    @Override
    public String userId() {
        Object uid = WarmStart.us();
        return uid.equals("") ? null : uid.toString();
    }

    @Override
    public boolean owns(Path path) throws IOException {
        return WarmStart.owns(path);
    }

    @Override
    public String ownerAndMode(Path dir) {
        try {
            Map<String, Object> stat = WarmStart.stat(dir);
            return " (it belongs to " + ownerText(dir, stat.get("uid")) + ", "
                + permissions((Integer) stat.get("mode")) + ")";
        } catch (IOException | RuntimeException unread) {
            return ""; // the refusal says enough without it
        }
    }

    /** The rwxrwxrwx text of a mode. */
    static String permissions(int mode) {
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
    static String ownerText(Path path, Object uid) {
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

    static String groupName(Path path) {
        try {
            return (
                (UserPrincipal) Files.getAttribute(path, "unix:group", LinkOption.NOFOLLOW_LINKS))
                .getName();
        } catch (IOException | RuntimeException e) {
            return "?";
        }
    }

    private static String you() {
        Object uid = WarmStart.us();
        return uid.equals(0) ? "root"
            : uid.equals("") ? "you (" + System.getProperty("user.name") + ") or root"
                             : "you (uid " + uid + ") or root";
    }
}
