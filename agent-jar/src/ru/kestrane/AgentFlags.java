package ru.kestrane;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.jar.JarFile;
import java.util.jar.Manifest;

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

    static final String TOOL = "JAVA_TOOL_OPTIONS";
    static final String JDK = "JDK_JAVA_OPTIONS";
    static final String COMMAND_LINE = "the command line";
    static final String LAST = "_JAVA_OPTIONS";

    /** "in JAVA_TOOL_OPTIONS", "on the command line". */
    static String where(String origin) {
        return origin.equals(COMMAND_LINE) ? "on " + origin : "in " + origin;
    }

    /** One -javaagent flag. */
    static final class Flag {
        /** As given: -javaagent:JAR=OPTIONS. */
        final String text;
        /** One of TOOL, JDK, COMMAND_LINE, LAST. */
        final String origin;
        final String jar;
        /** What follows "=", or null. */
        final String options;

        Flag(String text, String origin) {
            this.text = text;
            this.origin = origin;
            String rest = text.substring("-javaagent:".length());
            int eq = rest.indexOf('=');
            this.jar = eq < 0 ? rest : rest.substring(0, eq);
            this.options = eq < 0 ? null : rest.substring(eq + 1);
        }

        /** Whether the user set it in a variable, where a command line does not show it. */
        boolean fromVariable() { return !origin.equals(COMMAND_LINE); }

        @Override
        public String toString() {
            return text + ", from " + origin;
        }
    }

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
    static List<Flag> all(
        String tool, String jdk, String last, List<String> commandLine, List<String> input) {
        List<Flag> flags = new ArrayList<Flag>();
        List<String> first = agents(split(tool));
        List<String> second = agents(split(jdk));
        List<String> third = agents(split(last));
        add(flags, first, TOOL);
        add(flags, second, JDK);
        if (commandLine != null) {
            add(flags, commandLine, COMMAND_LINE);
        } else if (input != null) {
            List<String> in = agents(input);
            int from = Math.min(in.size(), first.size() + second.size());
            int to = Math.max(from, in.size() - third.size());
            add(flags, in.subList(from, to), COMMAND_LINE);
        }
        add(flags, third, LAST);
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

    private static void add(List<Flag> flags, List<String> texts, String origin) {
        for (String text : texts) {
            flags.add(new Flag(text, origin));
        }
    }

    /** This JVM's flags. */
    static List<Flag> ofThisJvm() {
        boolean launcherReadsJdk =
            !System.getProperty("java.specification.version", "1.").startsWith("1.");
        String jdk = launcherReadsJdk ? System.getenv(JDK) : null;
        List<String> commandLine = null;
        if (System.getProperty("os.name", "").equals("Linux")) {
            String text = Proc.read(new File("/proc/self/cmdline"));
            if (text != null) {
                List<String> argv = Arrays.asList(
                    new String(text.getBytes(StandardCharsets.ISO_8859_1), StandardCharsets.UTF_8)
                        .split("\0"));
                commandLine = ofCommandLine(argv.subList(Math.min(1, argv.size()), argv.size()));
            }
        }
        List<String> input = null;
        if (commandLine == null) {
            // Only here: the management classes cost a plain start more than all the rest.
            input = java.lang.management.ManagementFactory.getRuntimeMXBean().getInputArguments();
        }
        return all(System.getenv(TOOL), jdk, System.getenv(LAST), commandLine, input);
    }

    /**
     * The flag of the premain call numbered CALL (from 0) that got ARGS;
     * null when the flags do not tell.
     */
    static Flag forCall(List<Flag> flags, int call, String args, File ownJar) {
        int n = 0;
        for (Flag flag : flags) {
            if (!isEmberhook(flag.jar, ownJar)) {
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
    static int after(List<Flag> flags, Flag flag, File ownJar) {
        int n = 0;
        for (int i = flags.indexOf(flag) + 1; i > 0 && i < flags.size(); i++) {
            if (isEmberhook(flags.get(i).jar, ownJar)) {
                n++;
            }
        }
        return n;
    }

    /** Whether JAR is OWN (the jar this class comes from), or another Emberhook jar. */
    static boolean isEmberhook(String jar, File own) {
        if (same(jar, own)) {
            return true;
        }
        try (JarFile file = new JarFile(jar, false)) {
            Manifest m = file.getManifest();
            return m != null
                && EmberhookAgent.class.getName().equals(
                    m.getMainAttributes().getValue("Premain-Class"));
        } catch (IOException | RuntimeException e) {
            return false;
        }
    }

    /** Whether the file PATH names is OWN. */
    static boolean same(String path, File own) {
        if (own == null || path == null) {
            return false;
        }
        File file = new File(path).getAbsoluteFile();
        if (file.getPath().equals(own.getPath())) {
            return true;
        }
        try {
            return file.getName().equals(own.getName())
                && Files.isSameFile(file.toPath(), own.toPath());
        } catch (IOException | RuntimeException e) {
            return false;
        }
    }

    /**
     * Whether this JVM runs the self-check of OWN (java -jar OWN): the agent
     * given to it through a variable then starts nothing.
     */
    static boolean runsSelfCheck(String javaCommand, File own) {
        if (javaCommand == null || own == null) {
            return false;
        }
        // "JAR ARGS..." for java -jar; a jar's path may hold spaces.
        String path = javaCommand;
        int end = javaCommand.indexOf(".jar");
        while (end >= 0) {
            path = javaCommand.substring(0, end + 4);
            if (same(path, own)) {
                return true;
            }
            end = javaCommand.indexOf(".jar", end + 4);
        }
        return false;
    }
}
