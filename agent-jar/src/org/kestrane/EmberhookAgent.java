package org.kestrane;

/**
 * The Emberhook library's clean-up entry point, and the shutdown hook that
 * calls it: loaded while premain runs, as a jar replaced or removed while the
 * game runs could no longer give a class at exit.
 */
public final class EmberhookAgent implements Runnable {
    private EmberhookAgent() {}

    /** Logs that the agent is being cleaned up; the library keeps running. */
    public static native void nativeCleanup();

    /** The hook that calls nativeCleanup at exit. */
    public static Runnable cleanup() { return new EmberhookAgent(); }

    @Override
    public void run() {
        try {
            nativeCleanup();
        } catch (Throwable e) {
            // At exit there is no one left to tell.
        }
    }
}
