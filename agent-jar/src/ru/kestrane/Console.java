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
        String hint = "";
        try {
            if (host != null && host.musl()) {
                hint = " (this system's C library is musl)";
            }
        } catch (RuntimeException e) {
            // Only a hint.
        }
        return "[Emberhook] Not started: " + refusal.getMessage() + hint
            + ". The game goes on without Emberhook.";
    }
}
