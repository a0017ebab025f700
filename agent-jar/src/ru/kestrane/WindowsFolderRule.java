package ru.kestrane;

import java.io.IOException;
import java.nio.file.FileSystem;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.UserPrincipal;
import java.nio.file.attribute.UserPrincipalLookupService;
import java.util.Collections;
import java.util.EnumSet;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/**
 * The folder rule on Windows, read from access control lists: the cache
 * folder, each folder above it and the library file may be changed by this
 * user, SYSTEM and Administrators only. Well-known accounts are named in the
 * system's language, so they are not told by name: those who may write to
 * the Windows folder itself (SYSTEM, Administrators, TrustedInstaller) can
 * change anything already, and count as trusted.
 */
final class WindowsFolderRule implements FolderRule {
    /** Rights to remove or rename what a folder holds, or to take it over. */
    private static final Set<AclEntryPermission> CHANGE =
        EnumSet.of(AclEntryPermission.DELETE, AclEntryPermission.DELETE_CHILD,
            AclEntryPermission.WRITE_ACL, AclEntryPermission.WRITE_OWNER);

    /**
     * Rights to add entries (or, on a file, to write it). Above a folder of
     * the user's own they change nothing of it: C:\ lets every signed-in
     * user make folders, as /tmp does on Linux.
     */
    private static final Set<AclEntryPermission> ADD =
        EnumSet.of(AclEntryPermission.WRITE_DATA, AclEntryPermission.APPEND_DATA);

    /**
     * Why a folder (or, with CHILD_SAFE false, a file) whose owner and list
     * are OWNER and ACL is unsafe, or null: its owner must be trusted, and no
     * one else may be allowed to change it. With CHILD_SAFE, the entry below
     * it in the cache path is checked to be safe, so adding entries is fine.
     * Entries that only pass rights on to new files (inherit-only) and
     * denials take nothing away from the check: it asks who is allowed.
     * MAY is the verb the line uses: "may" for a folder, "could" for a file
     * found in the library's place.
     */
    static String problem(UserPrincipal owner, List<AclEntry> acl, Set<UserPrincipal> trusted,
        boolean childSafe, String may) {
        if (!trusted.contains(owner)) {
            return "it belongs to " + owner.getName() + ", not to you";
        }
        for (AclEntry entry : acl) {
            if (entry.type() != AclEntryType.ALLOW
                || entry.flags().contains(AclEntryFlag.INHERIT_ONLY)
                || trusted.contains(entry.principal())) {
                continue;
            }
            boolean change = !Collections.disjoint(entry.permissions(), CHANGE);
            boolean add = !Collections.disjoint(entry.permissions(), ADD);
            if (change || (add && !childSafe)) {
                return entry.principal().getName() + " "
                    + (change ? "may remove or rename what it holds" : may + " write to it");
            }
        }
        return null;
    }

    @Override
    public void checkFolder(Path real, boolean childOurs) throws Refusal {
        Set<UserPrincipal> trusted = trusted(real.getFileSystem());
        boolean childSafe = childOurs;
        for (Path dir = real; dir != null; dir = dir.getParent()) {
            String why;
            try {
                AclFileAttributeView view =
                    Files.getFileAttributeView(dir, AclFileAttributeView.class);
                if (view == null) {
                    return; // FAT and network drives keep no lists: nothing to tell
                }
                why = problem(view.getOwner(), view.getAcl(), trusted, childSafe, "may");
            } catch (IOException e) {
                throw new Refusal(
                    "cannot check who can write to " + dir, Refusal.reason(e), Fix.ANOTHER_FOLDER);
            }
            if (why != null) {
                throw new Refusal("unsafe folder " + dir,
                    why + " (icacls \"" + dir + "\" lists who may)",
                    Fix.cache("name a folder only you can write to"));
            }
            childSafe = true;
        }
    }

    @Override
    public Mismatch checkFile(Path file, long[] size) throws IOException {
        BasicFileAttributes attrs =
            Files.readAttributes(file, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        if (!attrs.isRegularFile()) {
            return Mismatch.it("was not a plain file");
        }
        AclFileAttributeView view = Files.getFileAttributeView(file, AclFileAttributeView.class);
        if (view != null) {
            Set<UserPrincipal> trusted = trusted(file.getFileSystem());
            UserPrincipal owner = view.getOwner();
            if (!trusted.contains(owner)) {
                return Mismatch.it("belonged to " + owner.getName() + ", not to you");
            }
            String why = problem(owner, view.getAcl(), trusted, false, "could");
            if (why != null) {
                return Mismatch.of(why);
            }
        }
        size[0] = attrs.size();
        return null;
    }

    @Override
    public void makeFolder(Path dir) throws IOException {
        // A new folder takes its access list from the one above, checked already.
        Files.createDirectory(dir);
    }

    @Override
    public boolean owns(Path path) {
        return true; // the access lists were checked on the way to it
    }

    @Override
    public Refusal unusable(String root) {
        return null; // no later root stands in on Windows
    }

    @Override
    public TempRoot tempRoot(Path tmp, String name) {
        throw new UnsupportedOperationException("no temporary root on Windows");
    }

    @Override
    public boolean ownFolder(String path) {
        try {
            return Files.isDirectory(Paths.get(path));
        } catch (RuntimeException e) { // an InvalidPathException
            return false;
        }
    }

    @Override
    public String userId() {
        return null;
    }

    @Override
    public String ownerAndMode(Path dir) {
        return "";
    }

    /** This user, and whoever may write to the Windows folder. */
    private static Set<UserPrincipal> trusted(FileSystem fs) {
        Set<UserPrincipal> trusted = new HashSet<UserPrincipal>();
        UserPrincipalLookupService users = fs.getUserPrincipalLookupService();
        try {
            trusted.add(users.lookupPrincipalByName(System.getProperty("user.name")));
        } catch (IOException | RuntimeException e) {
            // The profile's owner below stands in.
        }
        String profile = System.getProperty("user.home");
        String windows = System.getenv("SystemRoot");
        try {
            if (profile != null) {
                trusted.add(Files.getOwner(Paths.get(profile)));
            }
            AclFileAttributeView view = windows == null
                ? null
                : Files.getFileAttributeView(Paths.get(windows), AclFileAttributeView.class);
            if (view != null) {
                trusted.add(view.getOwner());
                for (AclEntry entry : view.getAcl()) {
                    if (entry.type() == AclEntryType.ALLOW
                        && !Collections.disjoint(entry.permissions(), ADD)) {
                        trusted.add(entry.principal());
                    }
                }
            }
        } catch (IOException | RuntimeException e) {
            // Then only this user is trusted: a refusal says which folder.
        }
        return trusted;
    }
}
