package ru.kestrane;

/** What a user does about a refusal: the last part of its line. */
final class Fix {
    static final String PROPERTY = "emberhook.cache";

    final String text;
    /** Whether it ends "drop =PATH": the flag's variable then follows it. */
    private final boolean dropsPath;

    private Fix(String text, boolean dropsPath) {
        this.text = text;
        this.dropsPath = dropsPath;
    }

    static Fix to(String text) { return new Fix(text, false); }

    /** "DO THIS, or drop =PATH". */
    static Fix orDropPath(String doThis) { return new Fix(doThis + ", or drop =PATH", true); }

    /**
     * The fix for a flag set in the variable VARIABLE (null: on the command
     * line, or not known): no command line shows it, so it says where to drop =PATH.
     */
    String text(String variable) {
        return dropsPath && variable != null ? text + " from " + variable : text;
    }

    /** A fix that names a cache folder: "name another folder with -Demberhook.cache=FOLDER". */
    static Fix cache(String doThis) {
        return new Fix(doThis + " with -D" + PROPERTY + "=FOLDER", false);
    }

    static final Fix ANOTHER_FOLDER = cache("name another folder");
    static final Fix DAMAGED_JAR = to("the jar is damaged: download it again");
    static final Fix GRANT = to("grant the agent jar all permissions in the JVM's security policy");
    static final Fix REPORT = to("report this line");
    static final Fix NATIVE_ACCESS =
        to("add --enable-native-access=ALL-UNNAMED to the game's JVM arguments");
}
