package ru.kestrane;

import java.io.File;
import java.lang.instrument.Instrumentation;
import java.util.ArrayList;
import java.util.List;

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
    private static Flags startedBy;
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
        Flags flags = new Flags(call, args);
        if (flags.inSelfCheck()) {
            // java -jar with this jar given through a variable: the self-check says so.
            givenToSelfCheck = flags.flag();
            return;
        }
        if (startedFrom != null) {
            Console.say("[Emberhook] Already running in this JVM, started from " + startedFrom
                + ": the agent is given twice" + flags.twice(startedBy)
                + ", and this one starts nothing: give -javaagent once"
                + (flags.flag() == null || startedBy.flag() == null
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
            refuse(flags, e.getMessage());
            return;
        } catch (Throwable e) {
            refuse(flags,
                Reasons.of(e)
                    + (e instanceof SecurityException ? ": " + Reasons.GRANT
                                                      : ": report this line"));
            return;
        }
        startedFrom = from;
        startedBy = flags;
        flags.sayWhichRuns();
        Cleanup.arrange();
    }

    /**
     * The flag of one premain call and the others, read only when a line
     * needs them (on Windows they come from the management classes).
     */
    private static final class Flags {
        final File ownJar;
        private final int call;
        private final String args;
        private List<AgentFlags.Flag> all;
        private AgentFlags.Flag flag;

        Flags(int call, String args) {
            this.call = call;
            this.args = args;
            File jar = null;
            try {
                jar = NativeLibrary.ownJar();
            } catch (Throwable e) {
                // A security policy may refuse it: the start then says so.
            }
            ownJar = jar;
        }

        /** Whether this JVM runs this jar's self-check. */
        boolean inSelfCheck() {
            try {
                return AgentFlags.runsSelfCheck(System.getProperty("sun.java.command"), ownJar);
            } catch (Throwable e) {
                return false;
            }
        }

        /** This call's flag; null when the flags do not tell. */
        AgentFlags.Flag flag() {
            if (all == null) {
                all = new ArrayList<AgentFlags.Flag>();
                try {
                    all = AgentFlags.ofThisJvm();
                    flag = AgentFlags.forCall(all, call, args, ownJar);
                } catch (Throwable e) {
                    // Only for lines: they then say less.
                }
            }
            return flag;
        }

        /** " (in JAVA_TOOL_OPTIONS and on the command line)", or nothing when unknown. */
        String twice(Flags first) {
            AgentFlags.Flag one = first == null ? null : first.flag();
            if (one == null || flag() == null) {
                return "";
            }
            String here = AgentFlags.where(flag.origin);
            return one.origin.equals(flag.origin)
                ? " (both " + here + ")"
                : " (" + AgentFlags.where(one.origin) + " and " + here + ")";
        }

        /** How many Emberhook flags come after this one. */
        int later() { return flag() == null ? 0 : AgentFlags.after(all, flag, ownJar); }

        /**
         * A jar on the class path runs in place of the one the flag names:
         * says which. The flags are read only when this jar is on the class
         * path, where a -javaagent jar is not.
         */
        void sayWhichRuns() {
            if (ownJar == null || !onClassPath(ownJar) || flag() == null
                || AgentFlags.same(flag.jar, ownJar)) {
                return;
            }
            Console.say("[Emberhook] Started from " + ownJar + " (Emberhook " + SelfCheck.version()
                + "), which is on the class path, not from " + flag.jar
                + " that -javaagent names: the JVM takes the agent from the class path first:"
                + " remove " + ownJar + " from the class path to run " + flag.jar);
        }

        private static boolean onClassPath(File jar) {
            try {
                for (String entry :
                    System.getProperty("java.class.path", "").split(File.pathSeparator)) {
                    if (!entry.isEmpty() && AgentFlags.same(entry, jar)) {
                        return true;
                    }
                }
            } catch (SecurityException e) {
                // Not to be told, then.
            }
            return false;
        }
    }

    private static void refuse(Flags flags, String why) {
        Console.say(notStarted(why, flags.flag(), flags.later()));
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
