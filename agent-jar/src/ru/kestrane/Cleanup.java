package ru.kestrane;

/**
 * The library's clean-up call at JVM exit. Everything it needs is resolved
 * while premain runs: a jar replaced or removed while the game runs can no
 * longer give a class, and a class first asked for at exit would fail then.
 */
final class Cleanup implements Runnable {
    private Cleanup() {}

    /** Arranges the call; a JVM that will not have it says so in one line. */
    static void arrange() {
        try {
            Class.forName("org.kestrane.EmberhookAgent", true, Cleanup.class.getClassLoader());
            Runtime.getRuntime().addShutdownHook(new Thread(new Cleanup(), "emberhook-cleanup"));
        } catch (IllegalStateException e) {
            // The JVM is already shutting down: there is nothing left to clean.
        } catch (Throwable e) {
            Console.say("[Emberhook] Started, but without its clean-up at exit: " + Reasons.of(e)
                + (e instanceof SecurityException ? ": " + Fix.GRANT.text : ""));
        }
    }

    @Override
    public void run() {
        try {
            org.kestrane.EmberhookAgent.nativeCleanup();
        } catch (Throwable e) {
            // At exit there is no one left to tell.
        }
    }
}
