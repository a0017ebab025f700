package ru.kestrane;

/**
 * A reason not to start, told to the user in one line; the game goes on.
 * Every line reads WHAT: WHY: FIX (WHY may be left out), built here.
 */
final class Refusal extends Exception {
    private static final long serialVersionUID = 1L;

    final String what;
    final String why;
    final Fix fix;

    Refusal(String what, String why, Fix fix) {
        super(text(what, why, fix, null));
        this.what = what;
        this.why = why;
        this.fix = fix;
    }

    /** The text for a flag set in the variable VARIABLE (null: none). */
    String text(String variable) { return text(what, why, fix, variable); }

    private static String text(String what, String why, Fix fix, String variable) {
        return what + (why == null ? "" : ": " + why) + ": " + fix.text(variable);
    }

    /**
     * Throws the refusal WHAT: WHY: FIX, as "throw Refusal.raise(...)". Typed
     * unchecked so that a class that may refuse loads this one only when it
     * does: the verifier loads the class of each value a method throws.
     */
    static RuntimeException raise(String what, String why, Fix fix) throws Refusal {
        throw new Refusal(what, why, fix);
    }

    /** Throws REFUSAL, typed as raise(WHAT, WHY, FIX) is. */
    static RuntimeException raise(Refusal refusal) throws Refusal {
        throw refusal;
    }

    /** A failure of the JVM's own while the agent set itself up. */
    static Refusal of(Throwable e) {
        return new Refusal(
            Reasons.of(e), null, e instanceof SecurityException ? Fix.GRANT : Fix.REPORT);
    }
}
