package ru.kestrane;

import java.io.File;
import java.util.ArrayList;
import java.util.List;

/**
 * The -javaagent flag of one premain call (AgentFlags), and the others,
 * made only when a line needs them: on Windows the flags come from the
 * management classes, which cost a plain start more than all the rest.
 */
final class CallFlag {
    /** This JVM's flags, read once, when first asked. */
    private static List<AgentFlag> all;

    private final int call;
    private final String args;
    private final File ownJar;
    private final Host host;
    private boolean looked;
    private AgentFlag flag;

    /** The flag of the premain call numbered CALL (from 0) that got ARGS, from the jar OWN. */
    CallFlag(int call, String args, File ownJar, Host host) {
        this.call = call;
        this.args = args;
        this.ownJar = ownJar;
        this.host = host;
    }

    private static synchronized List<AgentFlag> all(Host host) {
        if (all == null) {
            all = new ArrayList<AgentFlag>();
            try {
                all = AgentFlags.ofThisJvm(host);
            } catch (Throwable e) {
                // Only for lines: they then say less.
            }
        }
        return all;
    }

    /** This call's flag; null when the flags do not tell. */
    AgentFlag flag() {
        if (!looked) {
            looked = true;
            flag = AgentFlags.forCall(all(host), call, args, ownJar);
        }
        return flag;
    }

    /** How many Emberhook flags come after this one. */
    int later() { return flag() == null ? 0 : AgentFlags.after(all(host), flag, ownJar); }

    /** The line of this call when FIRST started the agent from FROM already. */
    String givenTwice(String from, CallFlag first) {
        AgentFlag one = first.flag();
        String where = "";
        if (one != null && flag() != null) {
            String here = flag.origin.where();
            where = one.origin == flag.origin ? " (both " + here + ")"
                                              : " (" + one.origin.where() + " and " + here + ")";
        }
        return "[Emberhook] Already running in this JVM, started from " + from
            + ": the agent is given twice" + where
            + ", and this one starts nothing: give -javaagent once"
            + (where.isEmpty() ? " (look in " + AgentFlag.Origin.TOOL.label + " too)" : "");
    }

    /**
     * For a jar on the class path (AgentJar.onClassPath), where a -javaagent
     * jar is not: the line that says which jar runs when it runs in place of
     * the one the flag names; null otherwise.
     */
    String whichRuns() {
        if (ownJar == null || flag() == null || AgentJar.same(flag.jar, ownJar)) {
            return null;
        }
        return "[Emberhook] Started from " + ownJar + " (Emberhook " + WarmStart.version()
            + "), which is on the class path, not from " + flag.jar
            + " that -javaagent names: the JVM takes the agent from the class path first:"
            + " remove " + ownJar + " from the class path to run " + flag.jar;
    }
}
