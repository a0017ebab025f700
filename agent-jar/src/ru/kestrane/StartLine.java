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
     * Prints the line made of WORDS for the jar JAR (its path as given), and CACHE_WARNING (null:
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
        String script = line(words, windows ? Form.BAT : Form.SH);
        String argFile = windows ? line(words, Form.WINDOWS_ARG_FILE) : script;
        if (script == null || argFile == null) {
            for (String word : words) {
                if (ShellQuote.escaped(word)) {
                    Console.print(out, "Not ready: " + word + " holds a control character, which"
                            + " no start script or argument file can take as it is: move the jar (or"
                            + " the cache folder) into a folder whose name has none, and run this"
                            + " check again there");
                    return 1;
                }
            }
            for (String word : words) {
                if (ShellQuote.cmd(word) == null) {
                    Console.print(out, "Not ready: cmd reads % and ! as the start of a variable's"
                            + " name, and cannot take " + word + " as it is: move the jar (or the"
                            + " cache folder) into a folder whose path has neither, and run this"
                            + " check again there");
                    return 1;
                }
            }
        }
        if (script.equals(String.join(" ", words))) {
            Console.print(out, "Ready. Add to the game's JVM arguments:");
            Console.print(out, "  " + script);
        } else {
            if (script.equals(argFile)) {
                Console.print(out,
                    "Ready. Add to the game's start script or Java argument file"
                        + " (java @user_jvm_args.txt), quoted for both:");
                Console.print(out, "  " + script);
            } else {
                Console.print(out, "Ready. Add to the game's start script (.bat), quoted for cmd:");
                Console.print(out, "  " + script);
                Console.print(out,
                    "or to its Java argument file (java @user_jvm_args.txt), which reads \\ as an"
                        + " escape inside quotes:");
                Console.print(out, "  " + argFile);
            }
            Console.print(out,
                "A launcher's JVM-arguments field may not read quotes: for a launcher,"
                    + " put the jar in a folder whose path has no spaces or quotes, and run this"
                    + " check again there.");
        }
        if (!windows && !WarmStart.isAscii(path)) {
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
    static int given(PrintStream out, AgentFlag flag, File own, int major) {
        if (AgentJar.same(flag.jar, own)) {
            String ready = "Ready. The agent is already given through " + flag.origin.label + " ("
                + flag.text + "): a game started with it runs Emberhook";
            // The variable's flags reach the JVM, not this line's readers.
            Console.print(out, major >= 24 && !nativeAccessBeside(flag)
                    ? ready + "; add --enable-native-access=ALL-UNNAMED beside it in "
                        + flag.origin.label + ", or the JVM warns of the library's load"
                    : ready + ", so add nothing to its JVM arguments");
            return 0;
        }
        String check = ShellQuote.forShell(flag.jar, File.separatorChar == '\\');
        Console.print(out,
            "Not ready: the agent is already given through " + flag.origin.label + " (" + flag.text
                + "), which names another jar: a game started with it runs that one:"
                + " put -javaagent:" + own + " in " + flag.origin.label + " in its place"
                + (check == null ? "" : ", or check that one with java -jar " + check));
        return 1;
    }

    /** Whether FLAG's variable gives native access to the class path's code too. */
    private static boolean nativeAccessBeside(AgentFlag flag) {
        for (String word : AgentFlags.split(System.getenv(flag.origin.label))) {
            if (word.startsWith("--enable-native-access=")
                && java.util.Arrays.asList(word.substring(23).split(",")).contains("ALL-UNNAMED")) {
                return true;
            }
        }
        return false;
    }

    /** Where a line is pasted: each reads its quotes its own way. */
    enum Form {
        SH,
        BAT,
        WINDOWS_ARG_FILE
    }

    /** WORDS written for FORM; null when one cannot be. */
    static String line(List<String> words, Form form) {
        StringBuilder line = new StringBuilder();
        for (String word : words) {
            String written = form == Form.SH  ? ShellQuote.sh(word)
                : form == Form.BAT            ? ShellQuote.cmd(word)
                                              : ShellQuote.windowsArgFile(word);
            if (written == null) {
                return null;
            }
            line.append(line.length() == 0 ? "" : " ").append(written);
        }
        return line.toString();
    }
}
