package ru.kestrane;

import java.io.File;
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

    /** How often premain has been called, and what it started, by which call, if anything. */
    private static int calls;
    private static String startedFrom;
    private static int startedCall;
    private static String startedArgs;
    /** An Emberhook library this process had loaded before the first call. */
    private static String running;

    public static void premain(String args, Instrumentation instrumentation) {
        try {
            start(args, instrumentation);
        } catch (Throwable e) {
            // Only a line could not be printed: there is no one to tell.
        }
    }

    private static synchronized void start(String args, Instrumentation instrumentation) {
        // The JVM calls this once per -javaagent flag, the first copy's class
        // every time: a copy that did not start leaves the start to the next.
        int call = calls++;
        Host host;
        File own;
        boolean inSelfCheck;
        try {
            // A security policy may refuse even os.name: that is a line too.
            host = Host.current();
            own = AgentJar.own();
            inSelfCheck = AgentJar.runsSelfCheck(System.getProperty("sun.java.command"), own);
        } catch (Throwable e) {
            Console.say(Console.notStarted(Refusal.of(e), null));
            return;
        }
        if (inSelfCheck) {
            // java -jar with this jar given through a variable: the self-check
            // finds the flag itself, and says so.
            return;
        }
        if (startedFrom != null) {
            Console.say(
                new CallFlag(call, args, own, host)
                    .givenTwice(startedFrom, new CallFlag(startedCall, startedArgs, own, host)));
            return;
        }
        String from;
        // Every catch here is of Throwable: the verifier loads each class a
        // catch names, and a start that goes well needs none of them.
        try {
            if (call == 0) {
                running = Loader.running(host);
                if (running != null) {
                    Console.say("[Emberhook] Already running in this JVM, from " + running
                        + " (-agentpath, or a launcher that loaded it): this -javaagent starts"
                        + " nothing: give Emberhook once");
                }
            }
            if (running != null) {
                return;
            }
            Library loaded = Loader.load(args, host, own);
            if (!agentStart()) {
                // A library of another program, or an older Emberhook.
                throw Refusal.raise(loaded.path + " is not this version's Emberhook library",
                    "it has no nativeAgentStart", loaded.source().fix());
            }
            from = loaded.cached() ? loaded.jar.toString()
                                   : loaded.path + " (" + loaded.source().label + ")";
            nativeAgentInit(instrumentation);
        } catch (Throwable e) {
            refuse(e, call, args, own, host);
            return;
        }
        startedFrom = from;
        startedCall = call;
        startedArgs = args;
        // The flags are read only then: a -javaagent jar is not on the class path.
        if (AgentJar.onClassPath(own)) {
            String which = new CallFlag(call, args, own, host).whichRuns();
            if (which != null) {
                Console.say(which);
            }
        }
        arrangeCleanup();
    }

    /** Starts the library; false when it has no nativeAgentStart. */
    private static boolean agentStart() {
        try {
            nativeAgentStart();
            return true;
        } catch (Error e) {
            if (e instanceof UnsatisfiedLinkError) {
                return false;
            }
            throw e;
        }
    }

    /**
     * The library's clean-up call at JVM exit, its class loaded now: a jar
     * replaced or removed while the game runs can no longer give one. A JVM
     * that will not have it says so in one line.
     */
    private static void arrangeCleanup() {
        try {
            Runtime.getRuntime().addShutdownHook(
                new Thread(org.kestrane.EmberhookAgent.cleanup(), "emberhook-cleanup"));
        } catch (Throwable e) {
            if (e instanceof IllegalStateException) {
                return; // the JVM is already shutting down: there is nothing left to clean
            }
            Console.say("[Emberhook] Started, but without its clean-up at exit: "
                + Refusal.reason(e)
                + (e instanceof SecurityException ? ": " + Fix.GRANT.text : ""));
        }
    }

    // No method here names CallFlag or Refusal in its signature: the JVM
    // reads them all to find premain, and would load them on every start.
    private static void refuse(Throwable e, int call, String args, File own, Host host) {
        Refusal refusal = e instanceof Refusal ? (Refusal) e : Refusal.of(e);
        CallFlag given = new CallFlag(call, args, own, host);
        Console.say(Console.notStarted(refusal, host, given.flag(), given.later()));
    }
}
