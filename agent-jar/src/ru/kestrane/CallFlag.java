package ru.kestrane;

import java.io.File;
import java.util.ArrayList;
import java.util.List;

/**
 * The -javaagent flag of one premain call (AgentFlags), and the others,
 * read only when a line needs them: on Windows they come from the
 * management classes, which cost a plain start more than all the rest.
 */
final class CallFlag {
    final File ownJar;
    private final int call;
    private final String args;
    private List<AgentFlags.Flag> all;
    private AgentFlags.Flag flag;

    CallFlag(int call, String args) {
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
    String twice(CallFlag first) {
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
     * The line that says which jar runs, when one on the class path runs in
     * place of the one the flag names; null otherwise. The flags are read
     * only when this jar is on the class path, where a -javaagent jar is not.
     */
    String whichRuns() {
        if (ownJar == null || !onClassPath(ownJar) || flag() == null
            || AgentFlags.same(flag.jar, ownJar)) {
            return null;
        }
        return "[Emberhook] Started from " + ownJar + " (Emberhook " + SelfCheck.version()
            + "), which is on the class path, not from " + flag.jar
            + " that -javaagent names: the JVM takes the agent from the class path first:"
            + " remove " + ownJar + " from the class path to run " + flag.jar;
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
