package ru.kestrane;

/**
 * A reason not to start, told to the user in one line; the game goes on.
 * Every line reads WHAT: WHY: FIX (WHY may be left out), built here.
 */
final class Refusal extends Exception {
    private static final long serialVersionUID = 1L;

    final Fix fix;

    Refusal(String what, String why, Fix fix) {
        super(what + (why == null ? "" : ": " + why) + ": " + fix.text);
        this.fix = fix;
    }

    /** A failure of the JVM's own while the agent set itself up. */
    static Refusal of(Throwable e) {
        return new Refusal(
            Reasons.of(e), null, e instanceof SecurityException ? Fix.GRANT : Fix.REPORT);
    }
}
