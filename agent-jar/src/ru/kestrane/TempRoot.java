package ru.kestrane;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;

/**
 * The cache root in the system's temporary folder TMP: TMP/emberhook-UID
 * when it is a real folder of the user's, mode 0700, on TMP's own file
 * system; anyone may make that name first in a sticky /tmp, so then the
 * first (by name) folder TMP/emberhook-UID-N that is so, or a fresh one made
 * so with a random N. Only the user (or root) can make such a folder, so a
 * warm start finds the same one again, and so does --clean.
 */
final class TempRoot {
    final Path dir;
    /** Why TMP/emberhook-UID is not the root ("it is a link, ..."), or null when it is. */
    final String replaced;

    private TempRoot(Path dir, String replaced) {
        this.dir = dir;
        this.replaced = replaced;
    }

    static TempRoot of(Path tmp, String name, PosixFolderRule rule) throws Refusal {
        Path real;
        try {
            real = tmp.toRealPath();
        } catch (IOException e) {
            throw new Refusal("cannot find the temporary folder " + tmp, Refusal.reason(e),
                Fix.ANOTHER_FOLDER);
        }
        rule.checkFolder(real, true);
        Path named = real.resolve(name);
        try {
            long dev = (Long) WarmStart.stat(real).get("dev");
            String wrong = wrong(named, dev);
            if (wrong == null) {
                return new TempRoot(named, null);
            }
            if (wrong.isEmpty()) { // nothing there yet
                try {
                    rule.makeFolder(named);
                } catch (IOException e) {
                    if ("".equals(wrong(named, dev))) {
                        throw new Refusal("cannot make the folder " + named + " for the library",
                            Refusal.reason(e), Fix.ANOTHER_FOLDER);
                    }
                    // Someone else made it first: checked below.
                }
                wrong = wrong(named, dev);
                if (wrong == null) {
                    return new TempRoot(named, null);
                }
            }
            String why = named + (wrong.isEmpty() ? " went away" : " " + wrong);
            for (Path fresh : fresh(real, name)) {
                if (wrong(fresh, dev) == null) {
                    return new TempRoot(fresh, why);
                }
            }
            Path made = Files.createTempDirectory(real, name + "-",
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
            // The umask took its bits from that.
            Files.setPosixFilePermissions(made, PosixFilePermissions.fromString("rwx------"));
            String still = wrong(made, dev);
            if (still != null) {
                throw new Refusal("cannot make a folder of yours in " + real,
                    made + " " + still, Fix.ANOTHER_FOLDER);
            }
            return new TempRoot(made, why);
        } catch (IOException e) {
            throw new Refusal(
                "cannot make a folder of yours in " + real, Refusal.reason(e), Fix.ANOTHER_FOLDER);
        }
    }

    /**
     * Why DIR is not a real folder of the user's, mode 0700, on the device
     * DEV: "" when there is nothing, null when it is one.
     */
    private static String wrong(Path dir, long dev) throws IOException {
        Map<String, Object> stat;
        try {
            stat = WarmStart.stat(dir);
        } catch (NoSuchFileException e) {
            return "";
        }
        int mode = (Integer) stat.get("mode");
        int type = mode & WarmStart.TYPE;
        if (type == WarmStart.LINK) {
            return "is a link, not a folder";
        }
        if (type != WarmStart.FOLDER) {
            return "is not a folder";
        }
        Object uid = stat.get("uid");
        if (!uid.equals(WarmStart.us())) {
            return "belongs to " + PosixFolderRule.ownerText(dir, uid);
        }
        if ((mode & 07777) != 0700) {
            return "has mode " + PosixFolderRule.permissions(mode) + ", not rwx------";
        }
        if ((Long) stat.get("dev") != dev) {
            return "is another file system mounted there";
        }
        return null;
    }

    /** The folders named NAME-something in REAL, by name. */
    private static List<Path> fresh(Path real, String name) throws IOException {
        List<Path> found = new ArrayList<Path>();
        for (String n : OldVersions.names(real)) {
            if (n.startsWith(name + "-")) {
                found.add(real.resolve(n));
            }
        }
        Collections.sort(found);
        return found;
    }
}
