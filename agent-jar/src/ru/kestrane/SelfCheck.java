package ru.kestrane;

import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.jar.JarFile;

/**
 * java -jar emberhook-VERSION.jar: what a game start with this jar would do,
 * checked with the java that runs it, before a long game start. It goes the
 * game start's own way (Loader: platform, SHA256SUMS, cache folder and its
 * rule, unpacking or the warm check, loading the library) but starts nothing:
 * no class hook, no mods scan, nothing written into the working folder. It
 * prints the flag to add, or the line a game start would print and why.
 */
public final class SelfCheck {
    private SelfCheck() {}

    public static void main(String[] args) {
        int code;
        try {
            code = run(args, System.out);
        } catch (Throwable e) {
            System.out.println("Not ready: " + Reasons.of(e) + ": report this line");
            code = 1;
        }
        System.out.flush();
        System.exit(code);
    }

    static int run(String[] args, PrintStream out) {
        boolean clean = false;
        for (String arg : args) {
            if (arg.equals("--version")) {
                out.println(version());
                return 0;
            } else if (arg.equals("--help")) {
                help(out);
                return 0;
            } else if (arg.equals("--clean")) {
                clean = true;
            } else {
                System.err.println("emberhook: unknown option " + arg + ": try --help");
                return 2;
            }
        }
        out.println("Emberhook " + version());
        String osName = System.getProperty("os.name", "");
        String osArch = System.getProperty("os.arch", "");
        String libc = !osName.equals("Linux") ? ""
            : Platform.isMusl(Proc.MAPS)      ? ", musl"
                                              : ", glibc";
        out.println("This JVM: Java " + System.getProperty("java.version") + " ("
            + System.getProperty("java.vendor") + "), " + osName + " " + osArch + libc);
        // The agent given to this JVM too, through a variable: it started
        // nothing here, and this checks what that flag would load.
        AgentFlags.Flag given = EmberhookAgent.givenToSelfCheck;
        Loader.Loaded loaded;
        try {
            loaded = Loader.load(given == null ? null : given.options);
        } catch (Refusal e) {
            out.println("Not ready. A game start would print this line, and go on without"
                + " Emberhook:");
            out.println("  " + EmberhookAgent.notStarted(e.getMessage(), given, 0));
            return 1;
        }
        out.println("Library: " + loaded.path + " ("
            + (loaded.unpacked                          ? "unpacked now, SHA-256 checked"
                    : loaded.source.equals("the cache") ? "found unpacked, size and CRC-32 checked"
                                                        : "from " + loaded.source)
            + ")");
        if (loaded.source.equals("the cache")) {
            oldVersions(loaded, clean, out);
        }
        if (given != null) {
            return StartLine.given(out, given, NativeLibrary.ownJar());
        }
        return StartLine.print(
            out, flags(loaded.jar), loaded.jar, loaded.path, osName.startsWith("Windows"));
    }

    /** The flags a game start needs, as this JVM and this check were started. */
    static List<String> flags(File jar) {
        List<String> flags = new ArrayList<String>();
        String cache = System.getProperty(CacheFolder.PROPERTY);
        if (cache != null) {
            flags.add("-D" + CacheFolder.PROPERTY + "=" + cache);
        }
        flags.add("-javaagent:" + (jar == null ? "emberhook.jar" : jar.getAbsolutePath()));
        // From Java 24 on the JVM warns of a library loaded without it.
        if (major(System.getProperty("java.specification.version", "")) >= 24) {
            flags.add("--enable-native-access=ALL-UNNAMED");
        }
        return flags;
    }

    /** 8 for "1.8", 24 for "24". */
    static int major(String specification) {
        String s = specification.startsWith("1.") ? specification.substring(2) : specification;
        try {
            return Integer.parseInt(s);
        } catch (NumberFormatException e) {
            return 0;
        }
    }

    private static void oldVersions(Loader.Loaded loaded, boolean clean, PrintStream out) {
        Path dir = loaded.path.getParent();
        Path root = dir.getParent();
        String library = loaded.path.getFileName().toString();
        List<Path> old = OldVersions.find(root, dir.getFileName().toString(), library);
        if (old.isEmpty()) {
            out.println("Other versions: none in " + root);
            return;
        }
        if (!clean) {
            long size = 0;
            for (Path p : old) {
                size += OldVersions.size(p);
            }
            out.println("Other versions: " + old.size() + " beside this one in " + root + ", "
                + OldVersions.megabytes(size) + ": java -jar "
                + (loaded.jar == null ? "emberhook.jar" : loaded.jar.getName())
                + " --clean removes them");
            return;
        }
        for (Path p : old) {
            long size = OldVersions.size(p);
            String pid = OldVersions.inUse(p);
            if (pid != null) {
                out.println("Kept " + p + ": a running program (process " + pid + ") uses it");
                continue;
            }
            try {
                OldVersions.remove(p);
                out.println("Removed " + p + " (" + OldVersions.megabytes(size) + ")");
            } catch (IOException | RuntimeException e) {
                // Windows keeps a loaded DLL from being removed: a JVM runs it.
                out.println("Kept " + p + ": " + Reasons.of(e));
            }
        }
    }

    /** The jar's version, from its manifest (Implementation-Version). */
    static String version() {
        File jar = NativeLibrary.ownJar();
        if (jar != null) {
            try (JarFile file = new JarFile(jar, false)) {
                String version =
                    file.getManifest().getMainAttributes().getValue("Implementation-Version");
                if (version != null) {
                    return version;
                }
            } catch (IOException | RuntimeException e) {
                // Said below.
            }
        }
        return "(version unknown)";
    }

    private static void help(PrintStream out) {
        String jar =
            NativeLibrary.ownJar() == null ? "emberhook.jar" : NativeLibrary.ownJar().getName();
        out.println("Usage: java -jar " + jar + " [--clean | --version | --help]");
        out.println();
        out.println("Run it with the game's own java. It does what a game start with");
        out.println("-javaagent:" + jar + " would do (picks this system's library, unpacks");
        out.println("and checks it in the cache folder, loads it), but starts nothing: no class");
        out.println("hook, no mods scan. It prints the flags to add (exit 0), or the line a");
        out.println("game start would print and why it would go on without Emberhook (exit 1).");
        out.println();
        out.println("  --clean    also remove other versions' libraries from the cache folder");
        out.println("  --version  print the version");
        out.println("  --help     print this");
    }
}
