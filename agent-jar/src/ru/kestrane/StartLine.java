package ru.kestrane;

import java.io.File;
import java.io.PrintStream;
import java.util.List;

/**
 * The line the self-check prints for the game's JVM arguments, written so it
 * works when pasted into a start script (ShellQuote), and what else the user
 * must know to start the game with it.
 */
final class StartLine {
    private StartLine() {}

    /**
     * Prints the line made of WORDS for the jar JAR, and CACHE_WARNING (null:
     * none) after it; returns the self-check's exit code.
     */
    static int print(
        PrintStream out, List<String> words, File jar, String cacheWarning, boolean windows) {
        String path = jar == null ? "" : jar.getAbsolutePath();
        if (path.indexOf('=') >= 0) {
            // The JVM stops: "Error opening zip file" for the path up to "=".
            Console.print(out,
                "Not ready: the jar's path, " + path + ", holds \"=\", where -javaagent"
                    + " ends the jar's path and begins the agent's options: move the jar into a"
                    + " folder whose path has no \"=\", and run this check again there");
            return 1;
        }
        StringBuilder line = new StringBuilder();
        boolean quoted = false;
        for (String word : words) {
            String written = ShellQuote.forShell(word, windows);
            if (written == null) {
                Console.print(out,
                    "Not ready: cmd reads % and ! as the start of a variable's name, and"
                        + " cannot take " + word + " as it is: move the jar (or the cache folder)"
                        + " into a folder whose path has neither, and run this check again there");
                return 1;
            }
            quoted |= !written.equals(word);
            line.append(line.length() == 0 ? "" : " ").append(written);
        }
        if (!quoted) {
            Console.print(out, "Ready. Add to the game's JVM arguments:");
            Console.print(out, "  " + line);
        } else {
            Console.print(out,
                "Ready. Add to the game's start script (quoted for " + (windows ? "cmd" : "sh")
                    + "):");
            Console.print(out, "  " + line);
            Console.print(out,
                "A launcher's JVM-arguments field may not read quotes: for a launcher,"
                    + " put the jar in a folder whose path has no spaces or quotes, and run this"
                    + " check again there.");
        }
        if (!windows && !isAscii(path)) {
            Console.print(out,
                "Warning: the jar's path is not plain ASCII: a JVM started without a"
                    + " UTF-8 locale (a systemd service, cron, env -i) cannot open it and stops"
                    + " before Emberhook runs: put the jar in a folder whose path is plain ASCII,"
                    + " or give the game's service a UTF-8 locale (LANG=C.UTF-8)");
        }
        if (cacheWarning != null) {
            Console.print(out, cacheWarning);
        }
        return 0;
    }

    /**
     * The self-check's end in a JVM that was given the agent already,
     * through FLAG (a variable): every JVM started so runs it. OWN is this
     * jar; returns the exit code.
     */
    static int given(PrintStream out, AgentFlag flag, File own) {
        if (AgentJar.same(flag.jar, own)) {
            Console.print(out,
                "Ready. The agent is already given through " + flag.origin.label + " (" + flag.text
                    + "): a game started with it runs Emberhook, so add nothing to its"
                    + " JVM arguments");
            return 0;
        }
        Console.print(out,
            "Not ready: the agent is already given through " + flag.origin.label + " (" + flag.text
                + "), which names another jar: a game started with it runs that one:"
                + " put -javaagent:" + own + " in " + flag.origin.label
                + " in its place, or check that one with"
                + " java -jar " + flag.jar);
        return 1;
    }

    static boolean isAscii(String text) {
        for (int i = 0; i < text.length(); i++) {
            if (text.charAt(i) > 127) {
                return false;
            }
        }
        return true;
    }
}
