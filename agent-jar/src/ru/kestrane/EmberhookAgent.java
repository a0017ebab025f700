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

    /** How often premain has been called, and what it started, if anything. */
    private static int calls;
    private static String startedFrom;
    private static CallFlag startedBy;
    /** An Emberhook library this process had loaded before the first call. */
    private static String running;
    /** The flag given to the self-check's own JVM, when one was. */
    static AgentFlags.Flag givenToSelfCheck;

    public static void premain(String args, Instrumentation instrumentation) {
        try {
            start(args, instrumentation);
        } catch (Throwable e) {
            // Only a line could not be printed: there is no one to tell.
        }
    }

    private static synchronized void start(String args, Instrumentation instrumentation) {
        // The JVM calls this once per -javaagent flag, the first copy's class
        // every time: a copy that did not start leaves it to the next.
        int call = calls++;
        CallFlag given = new CallFlag(call, args);
        if (given.inSelfCheck()) {
            // java -jar with this jar given through a variable: the self-check says so.
            givenToSelfCheck = given.flag();
            return;
        }
        if (startedFrom != null) {
            Console.say("[Emberhook] Already running in this JVM, started from " + startedFrom
                + ": the agent is given twice" + given.twice(startedBy)
                + ", and this one starts nothing: give -javaagent once"
                + (given.flag() == null || startedBy.flag() == null
                        ? " (look in JAVA_TOOL_OPTIONS too)"
                        : ""));
            return;
        }
        String from;
        try {
            if (call == 0) {
                running = Loader.running(System.getProperty("os.name", ""));
                if (running != null) {
                    Console.say("[Emberhook] Already running in this JVM, from " + running
                        + " (-agentpath, or a launcher that loaded it): this -javaagent starts"
                        + " nothing: give Emberhook once");
                }
            }
            if (running != null) {
                return;
            }
            Loader.Loaded loaded = Loader.load(args);
            try {
                nativeAgentStart();
            } catch (UnsatisfiedLinkError e) {
                // A library of another program, or an older Emberhook.
                throw new Refusal(loaded.path + " is not this version's Emberhook library: it has"
                    + " no nativeAgentStart: " + loaded.fix);
            }
            from = loaded.jar != null && loaded.source.equals("the cache")
                ? loaded.jar.toString()
                : loaded.path + " (" + loaded.source + ")";
            nativeAgentInit(instrumentation);
        } catch (Refusal e) {
            refuse(given, e.getMessage());
            return;
        } catch (Throwable e) {
            refuse(given,
                Reasons.of(e)
                    + (e instanceof SecurityException ? ": " + Reasons.GRANT
                                                      : ": report this line"));
            return;
        }
        startedFrom = from;
        startedBy = given;
        String which = given.whichRuns();
        if (which != null) {
            Console.say(which);
        }
        Cleanup.arrange();
    }

    private static void refuse(CallFlag given, String why) {
        Console.say(notStarted(why, given.flag(), given.later()));
    }

    /** The line a start that did not happen prints: the self-check shows it too. */
    static String notStarted(String why) { return notStarted(why, null, 0); }

    /**
     * The same for the flag FLAG (null: unknown, or not worth naming), which
     * LATER Emberhook flags follow. A flag from a variable is named with it:
     * no command line shows it.
     */
    static String notStarted(String why, AgentFlags.Flag flag, int later) {
        String which = "";
        if (flag != null && (flag.fromVariable() || later > 0)) {
            which = " (" + flag + ")";
            if (flag.fromVariable()) {
                why = why.replace(Loader.FIX_PATH, Loader.FIX_PATH + " from " + flag.origin);
            }
        }
        try {
            if (System.getProperty("os.name", "").equals("Linux") && Platform.isMusl(Proc.MAPS)) {
                why += " (this system's C library is musl)";
            }
        } catch (RuntimeException e) {
            // Only a hint.
        }
        return "[Emberhook] Not started" + which + ": " + why.replace('\n', ' ').replace('\r', ' ')
            + (later > 0 ? ". The next -javaagent tries."
                         : ". The game goes on without Emberhook.");
    }
}
