package ru.kestrane;

import java.io.File;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The -javaagent flags this JVM was given, in the order the JVM calls their
 * premain, and where each came from: JAVA_TOOL_OPTIONS (read first),
 * JDK_JAVA_OPTIONS (Java 9 and newer: the launcher puts it before the command
 * line's options), the command line, _JAVA_OPTIONS (read last). The JVM calls
 * the first copy's class again for every flag, whichever jar a later flag
 * names, so the Nth call is the Nth flag whose jar is an Emberhook jar.
 */
final class AgentFlags {
    private AgentFlags() {}

    /**
     * An options variable's words, as the JVM splits it: at white space,
     * quotes keeping a word whole.
     */
    static List<String> split(String value) {
        List<String> words = new ArrayList<String>();
        if (value == null) {
            return words;
        }
        StringBuilder word = null;
        char quote = 0;
        for (int i = 0; i < value.length(); i++) {
            char c = value.charAt(i);
            if (quote != 0) {
                if (c == quote) {
                    quote = 0;
                } else {
                    word.append(c);
                }
            } else if (Character.isWhitespace(c)) {
                if (word != null) {
                    words.add(word.toString());
                    word = null;
                }
            } else {
                if (word == null) {
                    word = new StringBuilder();
                }
                if (c == '\'' || c == '"') {
                    quote = c;
                } else {
                    word.append(c);
                }
            }
        }
        if (word != null) {
            words.add(word.toString());
        }
        return words;
    }

    /** The launcher's options that take the next word as their value. */
    private static final List<String> TAKE_VALUE =
        Arrays.asList("-cp", "-classpath", "--class-path", "-p", "--module-path",
            "--upgrade-module-path", "--add-modules", "--limit-modules", "--add-reads",
            "--add-exports", "--add-opens", "--patch-module", "--enable-native-access", "--source");

    /**
     * The -javaagent flags of a java launcher's ARGV (argv[0] left out), up to
     * the main class or jar; null when an @argfile hides some.
     */
    static List<String> ofCommandLine(List<String> argv) {
        List<String> flags = new ArrayList<String>();
        for (int i = 0; i < argv.size(); i++) {
            String arg = argv.get(i);
            if (arg.startsWith("-javaagent:")) {
                flags.add(arg);
            } else if (arg.startsWith("@")) {
                return null;
            } else if (arg.equals("-jar") || arg.equals("-m") || arg.equals("--module")
                || !arg.startsWith("-")) {
                break;
            } else if (TAKE_VALUE.contains(arg)) {
                i++;
            }
        }
        return flags;
    }

    /**
     * Every -javaagent flag in the order the JVM takes them: the variables'
     * words (JDK only when the launcher reads it) and, between them, the
     * command line's flags, or, where those are not known (COMMAND_LINE
     * null), what the JVM's own list of its options (INPUT) holds between
     * the variables' flags.
     */
    static List<AgentFlag> all(
        String tool, String jdk, String last, List<String> commandLine, List<String> input) {
        List<AgentFlag> flags = new ArrayList<AgentFlag>();
        List<String> first = agents(split(tool));
        List<String> second = agents(split(jdk));
        List<String> third = agents(split(last));
        add(flags, first, AgentFlag.Origin.TOOL);
        add(flags, second, AgentFlag.Origin.JDK);
        if (commandLine != null) {
            add(flags, commandLine, AgentFlag.Origin.COMMAND_LINE);
        } else if (input != null) {
            List<String> in = agents(input);
            int from = Math.min(in.size(), first.size() + second.size());
            int to = Math.max(from, in.size() - third.size());
            add(flags, in.subList(from, to), AgentFlag.Origin.COMMAND_LINE);
        }
        add(flags, third, AgentFlag.Origin.LAST);
        return flags;
    }

    private static List<String> agents(List<String> words) {
        List<String> flags = new ArrayList<String>();
        for (String w : words) {
            if (w.startsWith("-javaagent:")) {
                flags.add(w);
            }
        }
        return flags;
    }

    private static void add(List<AgentFlag> flags, List<String> texts, AgentFlag.Origin origin) {
        for (String text : texts) {
            flags.add(new AgentFlag(text, origin));
        }
    }

    /** This JVM's flags. */
    static List<AgentFlag> ofThisJvm(Host host) {
        // Java 9 and newer: the launcher reads JDK_JAVA_OPTIONS.
        String jdk = host.java >= 9 ? System.getenv(AgentFlag.Origin.JDK.label) : null;
        List<String> commandLine = null;
        if (host.linux()) {
            String text = Bytes.readText(new File("/proc/self/cmdline"));
            if (text != null) {
                List<String> argv = Arrays.asList(Bytes.utf8(text).split("\0"));
                commandLine = ofCommandLine(argv.subList(Math.min(1, argv.size()), argv.size()));
            }
        }
        List<String> input = null;
        if (commandLine == null) {
            // Only here: the management classes cost a plain start more than all the rest.
            input = java.lang.management.ManagementFactory.getRuntimeMXBean().getInputArguments();
        }
        return all(System.getenv(AgentFlag.Origin.TOOL.label), jdk,
            System.getenv(AgentFlag.Origin.LAST.label), commandLine, input);
    }

    /**
     * The flag of the premain call numbered CALL (from 0) that got ARGS;
     * null when the flags do not tell.
     */
    static AgentFlag forCall(List<AgentFlag> flags, int call, String args, File ownJar) {
        int n = 0;
        for (AgentFlag flag : flags) {
            if (!AgentJar.isEmberhook(flag.jar, ownJar)) {
                continue;
            }
            if (n++ == call) {
                String given = flag.options == null ? "" : flag.options;
                return given.equals(args == null ? "" : args) ? flag : null;
            }
        }
        return null;
    }

    /** The Emberhook flags after FLAG. */
    static int after(List<AgentFlag> flags, AgentFlag flag, File ownJar) {
        int n = 0;
        for (int i = flags.indexOf(flag) + 1; i > 0 && i < flags.size(); i++) {
            if (AgentJar.isEmberhook(flags.get(i).jar, ownJar)) {
                n++;
            }
        }
        return n;
    }
}
