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
 * jar (see NativeLibrary); a jar that carries none looks it up by name
 * ("Emberhook") on java.library.path. The argument names a library file to
 * load instead. On JDK 24 and newer, add --enable-native-access=ALL-UNNAMED so
 * the JVM does not warn about the load.
 *
 * When the library cannot be loaded the agent says why in one line on
 * standard error and the game starts without it: it changes no class yet, so
 * a game without it runs as it would have.
 */
public final class EmberhookAgent {
    private EmberhookAgent() {}

    private static native void nativeAgentStart();

    /** Scans ./mods and installs the class hook. */
    private static native void nativeAgentInit(Instrumentation instrumentation);

    public static void premain(String args, Instrumentation instrumentation) {
        if (!load(args)) {
            return;
        }
        nativeAgentStart();
        nativeAgentInit(instrumentation);
        Runtime.getRuntime().addShutdownHook(
            new Thread(org.kestrane.EmberhookAgent::nativeCleanup, "emberhook-cleanup"));
    }

    private static boolean load(String args) {
        String what = "the library";
        try {
            if (args != null && !args.isEmpty()) {
                what = new File(args).getAbsolutePath();
                System.load(what);
                return true;
            }
            File jar = NativeLibrary.ownJar();
            Path unpacked = jar == null ? null : NativeLibrary.unpack(jar);
            if (unpacked == null) {
                what = "Emberhook from java.library.path";
                System.loadLibrary("Emberhook");
            } else {
                what = unpacked.toString();
                System.load(what);
            }
            return true;
        } catch (NativeLibrary.Refusal e) {
            refuse(e.getMessage());
        } catch (UnsatisfiedLinkError | SecurityException e) {
            // The JVM's own words for a library of another processor start
            // with "cannot open shared object file: No such file": say what it is.
            String wrong = args != null && !args.isEmpty() ? NativeLibrary.mismatch(new File(what),
                               System.getProperty("os.name", ""), System.getProperty("os.arch", ""))
                                                           : null;
            refuse("cannot load " + what + ": " + (wrong != null ? wrong : e.getMessage()));
        }
        return false;
    }

    private static void refuse(String why) {
        System.err.println(
            "[Emberhook] Not started: " + why + ". The game goes on without Emberhook.");
    }
}
