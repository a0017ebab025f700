package ru.kestrane;

import java.io.IOException;
import java.nio.file.FileSystem;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryFlag;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.AclFileAttributeView;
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
final class WindowsFolder {
    private WindowsFolder() {}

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
     */
    static String problem(
        UserPrincipal owner, List<AclEntry> acl, Set<UserPrincipal> trusted, boolean childSafe) {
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
                return entry.principal().getName() + " may "
                    + (change ? "remove or rename what it holds" : "write to it");
            }
        }
        return null;
    }

    /**
     * Refuses REAL when it or a folder above it is unsafe by problem(); with
     * CHILD_OURS, REAL is the folder this user is about to make a folder in.
     */
    static void check(Path real, boolean childOurs) throws Refusal {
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
                why = problem(view.getOwner(), view.getAcl(), trusted, childSafe);
            } catch (IOException e) {
                throw new Refusal("cannot check who can write to " + dir + ": " + Reasons.of(e)
                    + ": name another folder with " + CacheFolder.USE_PROPERTY);
            }
            if (why != null) {
                throw new Refusal("unsafe folder " + dir + ": " + why + " (icacls \"" + dir
                    + "\" lists who may): name a folder only you can write to with "
                    + CacheFolder.USE_PROPERTY);
            }
            childSafe = true;
        }
    }

    /** Why FILE (the cached library) is unsafe, or null. */
    static String fileProblem(Path file) throws IOException {
        AclFileAttributeView view = Files.getFileAttributeView(file, AclFileAttributeView.class);
        if (view == null) {
            return null;
        }
        String why = problem(view.getOwner(), view.getAcl(), trusted(file.getFileSystem()), false);
        return why == null ? null : why.replace(" may write to it", " could write to it");
    }

    /** This user, and whoever may write to the Windows folder. */
    static Set<UserPrincipal> trusted(FileSystem fs) {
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
