package ru.kestrane;

/**
 * A word of a line the agent prints for pasting, written so it comes back
 * whole where users paste it. On Linux that is a start script (POSIX sh) and
 * a Java argument file (java @user_jvm_args.txt), which read one form alike:
 * double quotes, with \, ", $ and ` after a backslash (sh keeps any other
 * backslash, the argument file drops it, so no other gets one). On Windows a
 * .bat reads double quotes as they are, and an argument file needs each
 * backslash doubled inside them. A plain word is left bare for all of them.
 * A word with a character the console escapes (Console.acts) comes back in
 * none: null.
 */
final class ShellQuote {
    private ShellQuote() {}

    /** Whether WORD reads back as itself everywhere above, unquoted. */
    static boolean plain(String word) {
        if (word.isEmpty()) {
            return false;
        }
        for (int i = 0; i < word.length(); i++) {
            char c = word.charAt(i);
            boolean ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || "-_./:=,+@\\".indexOf(c) >= 0
                // Letters of other scripts mean nothing to any of them.
                || (c > 127 && Character.isLetterOrDigit(c));
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    /** WORD for sh and a Java argument file alike; null when neither can take it. */
    static String sh(String word) {
        if (escaped(word)) {
            return null;
        }
        // A bare backslash is an escape to sh.
        if (plain(word) && word.indexOf('\\') < 0) {
            return word;
        }
        StringBuilder out = new StringBuilder(word.length() + 8).append('"');
        for (int i = 0; i < word.length(); i++) {
            char c = word.charAt(i);
            if ("\\\"$`".indexOf(c) >= 0) {
                out.append('\\');
            }
            out.append(c);
        }
        return out.append('"').toString();
    }

    /**
     * WORD for a .bat; null when cmd cannot keep it whole: it reads %NAME%
     * (and, with delayed expansion, !NAME!) inside quotes too.
     */
    static String cmd(String word) {
        if (escaped(word)) {
            return null;
        }
        if (plain(word)) {
            return word;
        }
        if (word.indexOf('"') >= 0 || word.indexOf('%') >= 0 || word.indexOf('!') >= 0) {
            return null;
        }
        return "\"" + word + "\"";
    }

    /** WORD for a Java argument file on Windows; null when it cannot take it. */
    static String windowsArgFile(String word) {
        if (escaped(word)) {
            return null;
        }
        // Outside quotes a backslash is itself; inside, an escape.
        if (plain(word)) {
            return word;
        }
        return "\"" + word.replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
    }

    /** WORD for this system's start script; null when it cannot be written there. */
    static String forShell(String word, boolean windows) { return windows ? cmd(word) : sh(word); }

    /** Whether WORD holds a character the console writes as an escape. */
    static boolean escaped(String word) {
        for (int i = 0; i < word.length(); i++) {
            if (Console.acts(word.charAt(i))) {
                return true;
            }
        }
        return false;
    }
}
