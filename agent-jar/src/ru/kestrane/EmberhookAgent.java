package ru.kestrane;

import java.io.File;
import java.lang.instrument.Instrumentation;
import java.nio.file.Path;

/**
 * Starts the Emberhook native library from a Java agent.
 *
 * <pre>
 *   java -javaagent:emberhook-VERSION.jar -jar game.jar
 *   java -javaagent:emberhook-VERSION.jar=/path/to/libEmberhook.so -jar game.jar
 * </pre>
 *
 * Without an argument the library for the running system is taken from the
 * jar (see NativeLibrary); only a jar that carries no library at all looks it
 * up by name ("Emberhook") on java.library.path. The argument names a library
 * file to load instead. On JDK 24 and newer, add
 * --enable-native-access=ALL-UNNAMED so the JVM does not warn about the load.
 *
 * Until the library has set itself up, nothing that goes wrong leaves
 * premain: anything thrown there would make the JVM abort the game. The agent
 * says why in one line on standard error and the game starts without it: it
 * changes no class yet, so a game without it runs as it would have.
 */
public final class EmberhookAgent {
    private EmberhookAgent() {}

    private static native void nativeAgentStart();

    /** Scans ./mods and installs the class hook. */
    private static native void nativeAgentInit(Instrumentation instrumentation);

    public static void premain(String args, Instrumentation instrumentation) {
        try {
            String library = load(args);
            try {
                nativeAgentStart();
            } catch (UnsatisfiedLinkError e) {
                // A library of another program, or an older Emberhook.
                throw new Refusal(library + " is not this version's Emberhook library:"
                    + " it has no nativeAgentStart");
            }
            nativeAgentInit(instrumentation);
        } catch (Refusal e) {
            refuse(e.getMessage());
            return;
        } catch (Throwable e) {
            refuse(e instanceof OutOfMemoryError ? "out of memory (" + e.getMessage() + ")"
                                                 : e.toString());
            return;
        }
        Runtime.getRuntime().addShutdownHook(new Thread(new Runnable() {
            @Override
            public void run() {
                org.kestrane.EmberhookAgent.nativeCleanup();
            }
        }, "emberhook-cleanup"));
    }

    /** Loads the library and says which one it is, for messages. */
    private static String load(String args) throws Refusal {
        String what = "the library";
        try {
            if (args != null && !args.isEmpty()) {
                what = new File(args).getAbsolutePath();
                System.load(what);
                return what;
            }
            File jar = NativeLibrary.ownJar();
            Path unpacked = jar == null ? null : NativeLibrary.unpack(jar);
            if (unpacked == null) {
                what = System.mapLibraryName("Emberhook") + " from java.library.path";
                System.loadLibrary("Emberhook");
            } else {
                what = unpacked.toString();
                System.load(what);
            }
            return what;
        } catch (UnsatisfiedLinkError | SecurityException e) {
            // The JVM's own words for a library of another processor start
            // with "cannot open shared object file: No such file": say what it is.
            String wrong = args != null && !args.isEmpty() ? Platform.mismatch(new File(what),
                               System.getProperty("os.name", ""), System.getProperty("os.arch", ""))
                                                           : null;
            throw new Refusal(
                "cannot load " + what + ": " + (wrong != null ? wrong : e.getMessage()));
        }
    }

    private static void refuse(String why) {
        try {
            if (System.getProperty("os.name", "").equals("Linux")
                && Platform.isMusl(new File("/proc/self/maps"))) {
                why += " (this system's C library is musl)";
            }
        } catch (RuntimeException e) {
            // Only a hint.
        }
        // One line, whatever the cause's own text holds.
        System.err.println("[Emberhook] Not started: " + why.replace('\n', ' ').replace('\r', ' ')
            + ". The game goes on without Emberhook.");
    }
}
