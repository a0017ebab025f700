package ru.kestrane;

import java.io.PrintStream;

/**
 * Where the agent's lines go: one line each, whatever a text holds. A path
 * may hold anything but "/" and NUL, so every character a terminal or a log
 * viewer acts on is written out as an escape (escape()): none can clear the
 * screen, set the window's title, start a line that looks like the agent's
 * own, or reorder what a line reads.
 */
final class Console {
    private Console() {}

    /** A line on standard error, where a game start's lines go. */
    static void say(String line) { print(System.err, line); }

    static void print(PrintStream out, String line) { out.println(escape(line)); }

    /**
     * TEXT with each character acts() names written as \n, \r, \t, \xHH or
     * \\uHHHH. A backslash stays as it is: Windows paths are made of them.
     */
    static String escape(String text) {
        StringBuilder out = null;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (!acts(c)) {
                if (out != null) {
                    out.append(c);
                }
                continue;
            }
            if (out == null) {
                out = new StringBuilder(text.length() + 16).append(text, 0, i);
            }
            if (c == '\n') {
                out.append("\\n");
            } else if (c == '\r') {
                out.append("\\r");
            } else if (c == '\t') {
                out.append("\\t");
            } else {
                String hex = Integer.toHexString(c);
                out.append(c <= 0xff ? "\\x" : "\\u")
                    .append("000".substring(0, (c <= 0xff ? 2 : 4) - hex.length()))
                    .append(hex);
            }
        }
        return out == null ? text : out.toString();
    }

    /**
     * Whether a terminal or log viewer acts on C rather than shows it: C0,
     * DEL and C1 (ESC and CSI begin every control sequence; NEL ends a
     * line), the line and paragraph separators (a line break to many log
     * viewers), and the bidirectional controls, which reorder the text
     * around them. Joiners and other format characters stay: some scripts
     * spell words with them.
     */
    static boolean acts(char c) {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == '\u2028' || c == '\u2029'
            || c == '\u061c' || c == '\u200e' || c == '\u200f' || (c >= '\u202a' && c <= '\u202e')
            || (c >= '\u2066' && c <= '\u2069');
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
