package ru.kestrane;

import java.lang.instrument.Instrumentation;

/**
 * Starts the Emberhook native library from a Java agent.
 *
 * <pre>
 *   java -javaagent:emberhook-VERSION.jar -jar game.jar
 *   java -javaagent:emberhook-VERSION.jar=/path/to/libEmberhook.so -jar game.jar
 * </pre>
 *
 * Without an argument the library for the running system is taken from the
 * jar; only a jar that carries no library at all looks for it on
 * java.library.path. The argument names a library file to load instead (see
 * Loader). On JDK 24 and newer, add --enable-native-access=ALL-UNNAMED so the
 * JVM does not warn about the load.
 *
 * Nothing that goes wrong leaves premain: anything thrown there would make
 * the JVM abort the game. The agent says why in one line on standard error
 * and the game starts without it: it changes no class yet, so a game without
 * it runs as it would have. It starts once per JVM, however often it is given.
 */
public final class EmberhookAgent {
    private EmberhookAgent() {}

    private static native void nativeAgentStart();

    /** Scans ./mods and installs the class hook. */
    private static native void nativeAgentInit(Instrumentation instrumentation);

    /** Whether premain has run in this JVM, and what it started, if anything. */
    private static boolean tried;
    private static String startedFrom;

    public static void premain(String args, Instrumentation instrumentation) {
        try {
            start(args, instrumentation);
        } catch (Throwable e) {
            // Only a line could not be printed: there is no one to tell.
        }
    }

    private static synchronized void start(String args, Instrumentation instrumentation) {
        if (tried) {
            // Given twice: JAVA_TOOL_OPTIONS and the command line, say. The
            // JVM calls the first copy's class again, whichever jar it names.
            if (startedFrom != null) {
                Console.say("[Emberhook] Already running in this JVM, started from " + startedFrom
                    + ": the agent is given twice, and this one starts nothing: give -javaagent"
                    + " once (look in JAVA_TOOL_OPTIONS too)");
            }
            return;
        }
        tried = true;
        String from;
        Host host = null;
        try {
            // A security policy may refuse even os.name: that is a line too.
            host = Host.current();
            String running = Loader.running(host);
            if (running != null) {
                Console.say("[Emberhook] Already running in this JVM, from " + running
                    + " (-agentpath, or a launcher that loaded it): this -javaagent starts"
                    + " nothing: give Emberhook once");
                return;
            }
            Library loaded = Loader.load(args, host);
            try {
                nativeAgentStart();
            } catch (UnsatisfiedLinkError e) {
                // A library of another program, or an older Emberhook.
                throw new Refusal(loaded.path + " is not this version's Emberhook library",
                    "it has no nativeAgentStart", loaded.source.fix());
            }
            from = loaded.source == Source.CACHE ? loaded.jar.toString()
                                                 : loaded.path + " (" + loaded.source.label + ")";
            nativeAgentInit(instrumentation);
        } catch (Refusal e) {
            Console.say(Console.notStarted(e, host));
            return;
        } catch (Throwable e) {
            Console.say(Console.notStarted(Refusal.of(e), host));
            return;
        }
        startedFrom = from;
        Cleanup.arrange();
    }
}
