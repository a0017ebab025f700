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

    /** How often premain has been called. */
    private static int calls;
    /** What the first call that started anything started, or found running; null until then. */
    private static First first;

    /** What the first call found. */
    private static final class First {
        /** The jar, the library (and where it came from), or the running library's file. */
        final String from;
        final int call;
        final String args;
        /** Whether another Emberhook ran before the first call: no call starts one then. */
        final boolean running;

        First(String from, int call, String args, boolean running) {
            this.from = from;
            this.call = call;
            this.args = args;
            this.running = running;
        }
    }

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
        if (call == 0 && (args == null || args.isEmpty()) && warmStart(instrumentation)) {
            return;
        }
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
        if (inSelfCheck || (first != null && first.running)) {
            // java -jar with this jar given through a variable: the self-check
            // finds the flag itself, and says so.
            return;
        }
        if (first != null) {
            CallFlag firstFlag = new CallFlag(first.call, first.args, own, host);
            Console.say(new CallFlag(call, args, own, host).givenTwice(first.from, firstFlag));
            return;
        }
        String from;
        // Every catch here is of Throwable: the verifier loads each class a
        // catch names, and a start that goes well needs none of them.
        try {
            String running = call == 0 ? Loader.running(host) : null;
            if (running != null) {
                first = new First(running, call, args, true);
                Console.say("[Emberhook] Already running in this JVM, from " + running
                    + " (-agentpath, or a launcher that loaded it): this -javaagent starts"
                    + " nothing: give Emberhook once");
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
            refuse(e, call, args, own);
            return;
        }
        started(new First(from, call, args, false), own);
    }

    /**
     * The first call's start when WarmStart finds the library in place:
     * false when it does not, or the library will not load, and the whole
     * way is to find it and say why. Once the library is loaded, nothing goes
     * back.
     */
    private static boolean warmStart(Instrumentation instrumentation) {
        File own;
        String library;
        try {
            own = WarmStart.own();
            // java -jar with this jar given through a variable: the whole way tells.
            String command = System.getProperty("sun.java.command");
            if (own == null || (command != null && command.contains(own.getName()))) {
                return false;
            }
            library = WarmStart.load(own);
            if (library == null) {
                return false;
            }
        } catch (Throwable e) {
            return false;
        }
        try {
            if (!agentStart()) {
                // The jar's own library, checked: a jar built wrong.
                throw Refusal.raise(library + " is not this version's Emberhook library",
                    "it has no nativeAgentStart", Source.CACHE.fix());
            }
            nativeAgentInit(instrumentation);
        } catch (Throwable e) {
            refuse(e, 0, null, own);
            return true;
        }
        started(new First(own.toString(), 0, null, false), own);
        return true;
    }

    /** Records what FIRST started from the jar OWN, and arranges the clean-up. */
    private static void started(First started, File own) {
        first = started;
        // The flags are read only then: a -javaagent jar is not on the class path.
        String classPath = System.getProperty("java.class.path", "");
        if (own != null && classPath.contains(own.getName()) && !appendedByFlag(classPath, own)
            && AgentJar.onClassPath(own)) {
            String which =
                new CallFlag(started.call, started.args, own, Host.current()).whichRuns();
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
     * Whether OWN is on CLASS_PATH only as the entry Java 8 appends for each
     * -javaagent jar: its last, and the only one of its name. A copy given
     * with -cp comes before the jars the flags append.
     */
    private static boolean appendedByFlag(String classPath, File own) {
        String name = own.getName();
        String last = classPath.substring(classPath.lastIndexOf(File.pathSeparatorChar) + 1);
        return "1.8".equals(System.getProperty("java.specification.version"))
            && classPath.indexOf(name) == classPath.lastIndexOf(name)
            && new File(last).getAbsoluteFile().equals(own);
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

    // No method here names another class of the jar in its signature: the
    // JVM reads them all to find premain, and would load them on every start.
    private static void refuse(Throwable e, int call, String args, File own) {
        Refusal refusal = e instanceof Refusal ? (Refusal) e : Refusal.of(e);
        Host host = Host.current();
        CallFlag given = new CallFlag(call, args, own, host);
        Console.say(Console.notStarted(refusal, host, given.flag(), given.later()));
    }
}
