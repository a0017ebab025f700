package ru.kestrane;

import java.io.PrintStream;

/** Where the agent's lines go: one line each, whatever a text holds. */
final class Console {
    private Console() {}

    /** A line on standard error, where a game start's lines go. */
    static void say(String line) { print(System.err, line); }

    static void print(PrintStream out, String line) {
        out.println(line.replace('\n', ' ').replace('\r', ' '));
    }

    /**
     * The line a start that did not happen prints: the self-check shows it
     * too. HOST is null when not even it could be told.
     */
    static String notStarted(Refusal refusal, Host host) {
        return notStarted(refusal, host, null, 0);
    }

    /**
     * The same for the flag FLAG (null: unknown, or not worth naming), which
     * LATER Emberhook flags follow. A flag from a variable is named with it:
     * no command line shows it.
     */
    static String notStarted(Refusal refusal, Host host, AgentFlag flag, int later) {
        boolean named = flag != null && (flag.fromVariable() || later > 0);
        String variable = flag != null && flag.fromVariable() ? flag.origin.label : null;
        String hint = "";
        try {
            if (host != null && host.musl()) {
                hint = " (this system's C library is musl)";
            }
        } catch (RuntimeException e) {
            // Only a hint.
        }
        return "[Emberhook] Not started" + (named ? " (" + flag + ")" : "") + ": "
            + refusal.text(variable) + hint
            + (later > 0 ? ". The next -javaagent tries."
                         : ". The game goes on without Emberhook.");
    }
}
