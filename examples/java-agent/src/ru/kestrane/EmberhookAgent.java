package ru.kestrane;

import java.io.File;
import java.lang.instrument.Instrumentation;

/**
 * Starts the Emberhook native library from a Java agent.
 *
 * <pre>
 *   java -javaagent:emberhook-agent.jar=/path/to/libEmberhook.so -jar game.jar
 * </pre>
 *
 * The agent argument is the library's path. Without one, the library is looked
 * up by name ("Emberhook") on java.library.path. On JDK 24 and newer, add
 * --enable-native-access=ALL-UNNAMED so the JVM does not warn about the load.
 */
public final class EmberhookAgent {
    private EmberhookAgent() {}

    private static native void nativeAgentStart();

    /** Scans ./mods and installs the class hook. */
    private static native void nativeAgentInit(Instrumentation instrumentation);

    public static void premain(String args, Instrumentation instrumentation) {
        if (args != null && !args.isEmpty()) {
            System.load(new File(args).getAbsolutePath());
        } else {
            System.loadLibrary("Emberhook");
        }
        nativeAgentStart();
        nativeAgentInit(instrumentation);
        Runtime.getRuntime()
                .addShutdownHook(new Thread(org.kestrane.EmberhookAgent::nativeCleanup,
                        "emberhook-cleanup"));
    }
}
