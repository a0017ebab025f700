package ru.kestrane;

import java.io.File;
import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * What Linux's /proc says of this process: which libraries another process
 * has mapped (Loader looks at its own), how the file system holding a file is mounted,
 * whether it runs in a user namespace (the C library it runs on is WarmStart.isMusl). Each
 * file is read as bytes, at most 16 MiB, and taken as its lines; without
 * /proc (Windows) every answer is "nothing known".
 */
final class Proc {
    private Proc() {}

    static final File MOUNTINFO = new File("/proc/self/mountinfo");
    static final File UID_MAP = new File("/proc/self/uid_map");
    static final File OVERFLOW_UID = new File("/proc/sys/kernel/overflowuid");

    /** FILE's lines, as Bytes.readText reads it; null when it cannot be read. */
    static String[] lines(File file) {
        String text = Bytes.readText(file);
        return text == null ? null : text.split("\n");
    }

    /**
     * The mount point of the file system holding PATH (a real path) when it
     * is mounted noexec, where the system loads no library; null otherwise.
     */
    static String noexecMount(File mountinfo, String realPath) {
        String[] mount = mountHolding(mountinfo, realPath);
        return mount != null && ("," + mount[1] + ",").contains(",noexec,") ? mount[0] : null;
    }

    /** Whether the mount holding PATH (a real path) is read-only; false where it cannot tell. */
    static boolean readOnlyMount(File mountinfo, String realPath) {
        String[] mount = mountHolding(mountinfo, realPath);
        return mount != null && ("," + mount[1] + ",").contains(",ro,");
    }

    /** The mount holding PATH (a real path): {its point, its mount options}; null when unknown. */
    private static String[] mountHolding(File mountinfo, String realPath) {
        String path = Bytes.latin1(realPath);
        String[] lines = lines(mountinfo);
        if (lines == null) {
            return null;
        }
        String best = null;
        String options = null;
        for (String line : lines) {
            // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS ...
            String[] f = line.split(" ");
            if (f.length < 6) {
                continue;
            }
            String point = unescape(f[4]);
            boolean holds = path.equals(point) || point.equals("/") || path.startsWith(point + "/");
            // The longest mount point holding the path; a later mount on the
            // same point hides an earlier one.
            if (holds && (best == null || point.length() >= best.length())) {
                best = point;
                options = f[5];
            }
        }
        return best == null ? null : new String[] {Bytes.utf8(best), options};
    }

    /**
     * The first FUSE file system holding one of DEVS (st_dev numbers) that a
     * user other than UID and root mounted, as {mount point, type, "uid N"},
     * or null when there is none. A FUSE mount's owner is the user_id= of its
     * options, which the kernel sets from the mounting process.
     */
    static String[] foreignFuse(File mountinfo, List<Long> devs, Object uid) throws IOException {
        String[] lines = lines(mountinfo);
        if (lines == null) {
            throw new IOException("cannot read " + mountinfo);
        }
        List<String> wanted = new ArrayList<String>();
        for (long dev : devs) {
            wanted.add(WarmStart.major(dev) + ":" + WarmStart.minor(dev));
        }
        for (String line : lines) {
            // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS
            String[] f = line.split(" ");
            int dash = Arrays.asList(f).indexOf("-");
            if (dash < 6 || f.length < dash + 4 || !wanted.contains(f[2])) {
                continue;
            }
            String type = f[dash + 1];
            if (!type.equals("fuse") && !type.equals("fuseblk") && !type.startsWith("fuse.")) {
                continue;
            }
            String owner = null;
            for (String option : f[dash + 3].split(",")) {
                if (option.startsWith("user_id=")) {
                    owner = option.substring("user_id=".length());
                }
            }
            if (owner == null || !(owner.equals("0") || owner.equals(String.valueOf(uid)))) {
                return new String[] {Bytes.utf8(unescape(f[4])), Bytes.utf8(type),
                    owner == null ? "an unknown user" : "uid " + owner};
            }
        }
        return null;
    }

    /** mountinfo writes space, tab, newline and backslash as \ooo. */
    private static String unescape(String field) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < field.length(); i++) {
            char c = field.charAt(i);
            if (c == '\\' && i + 3 < field.length()) {
                try {
                    out.append((char) Integer.parseInt(field.substring(i + 1, i + 4), 8));
                    i += 3;
                    continue;
                } catch (NumberFormatException e) {
                    // not an escape: kept as it is
                }
            }
            out.append(c);
        }
        return out.toString();
    }

    /**
     * Whether this process runs in a user namespace that does not map every
     * user id, where the files of the ids it leaves out (root's among them)
     * show as the overflow id, so their real owner cannot be told.
     */
    static boolean partialUserNamespace(File uidMap) {
        String[] lines = lines(uidMap);
        if (lines == null) {
            return false;
        }
        for (String line : lines) {
            String[] f = line.trim().split("\\s+");
            // The initial namespace maps 0 to 0 for all 4294967295 ids.
            if (f.length == 3 && f[0].equals("0") && f[1].equals("0")
                && f[2].equals("4294967295")) {
                return false;
            }
        }
        return true;
    }

    /** The id the kernel shows for a user a namespace does not map (65534 unless set). */
    static long overflowUid(File overflowUid) {
        String[] lines = lines(overflowUid);
        try {
            return lines == null ? 65534 : Long.parseLong(lines[0].trim());
        } catch (NumberFormatException e) {
            return 65534;
        }
    }

    /**
     * For each of DIRS that a process has a file of mapped (a JVM running
     * that version), the process's id, from one look at every process's
     * maps; empty where the system does not tell.
     */
    static Map<Path, String> inUse(List<Path> dirs) {
        Map<Path, String> used = new HashMap<Path, String>();
        File[] processes = new File("/proc").listFiles();
        if (processes == null || dirs.isEmpty()) {
            return used;
        }
        for (File process : processes) {
            if (!process.getName().matches("[0-9]+")) {
                continue;
            }
            String maps = Bytes.readText(new File(process, "maps"));
            if (maps == null) {
                continue;
            }
            for (Path dir : dirs) {
                // maps is read as bytes in ISO-8859-1 chars: the path too.
                String prefix = Bytes.latin1(" " + dir + File.separator);
                if (!used.containsKey(dir) && maps.contains(prefix)) {
                    used.put(dir, process.getName());
                }
            }
        }
        return used;
    }
}
