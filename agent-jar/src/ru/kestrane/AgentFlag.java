package ru.kestrane;

/** One -javaagent flag this JVM was given (AgentFlags), and where it was set. */
final class AgentFlag {
    /** Where a flag is set, in the order the JVM reads them. */
    enum Origin {
        TOOL("JAVA_TOOL_OPTIONS"),
        JDK("JDK_JAVA_OPTIONS"),
        COMMAND_LINE("the command line"),
        LAST("_JAVA_OPTIONS");

        final String label;

        Origin(String label) { this.label = label; }

        /** "in JAVA_TOOL_OPTIONS", "on the command line". */
        String where() { return (this == COMMAND_LINE ? "on " : "in ") + label; }
    }

    /** As given: -javaagent:JAR=OPTIONS. */
    final String text;
    final Origin origin;
    final String jar;
    /** What follows "=", or null. */
    final String options;

    AgentFlag(String text, Origin origin) {
        this.text = text;
        this.origin = origin;
        String rest = text.substring("-javaagent:".length());
        int eq = rest.indexOf('=');
        this.jar = eq < 0 ? rest : rest.substring(0, eq);
        this.options = eq < 0 ? null : rest.substring(eq + 1);
    }

    /** Whether the user set it in a variable, where a command line does not show it. */
    boolean fromVariable() { return origin != Origin.COMMAND_LINE; }

    @Override
    public String toString() {
        return text + ", from " + origin.label;
    }
}
