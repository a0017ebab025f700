package ru.kestrane;

/**
 * A word of the line the self-check prints, written so that it comes back
 * whole when the line is pasted into a start script: POSIX sh on Linux, cmd
 * on Windows. A plain word is left bare.
 */
final class ShellQuote {
    private ShellQuote() {}

    /** Whether WORD reads back as itself in either shell, unquoted. */
    static boolean plain(String word) {
        if (word.isEmpty()) {
            return false;
        }
        for (int i = 0; i < word.length(); i++) {
            char c = word.charAt(i);
            boolean ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || "-_./:=,+@\\".indexOf(c) >= 0
                // Letters of other scripts mean nothing to either shell.
                || (c > 127 && Character.isLetterOrDigit(c));
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    /** WORD for sh: in single quotes unless plain, a quote in it written '\''. */
    static String sh(String word) {
        // A backslash is plain for cmd only.
        if (plain(word) && word.indexOf('\\') < 0) {
            return word;
        }
        return "'" + word.replace("'", "'\\''") + "'";
    }

    /** WORD for cmd: in double quotes unless plain; null when cmd cannot keep it whole. */
    static String cmd(String word) {
        if (plain(word)) {
            return word;
        }
        // cmd reads %NAME% (and, with delayed expansion, !NAME!) inside quotes too.
        if (word.indexOf('"') >= 0 || word.indexOf('%') >= 0 || word.indexOf('!') >= 0) {
            return null;
        }
        return "\"" + word + "\"";
    }

    /** WORD for this system's shell; null when it cannot be written there. */
    static String forShell(String word, boolean windows) { return windows ? cmd(word) : sh(word); }
}
