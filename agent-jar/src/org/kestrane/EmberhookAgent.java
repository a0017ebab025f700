package org.kestrane;

/** The Emberhook library's clean-up entry point. */
public final class EmberhookAgent {
    private EmberhookAgent() {}

    /** Logs that the agent is being cleaned up; the library keeps running. */
    public static native void nativeCleanup();
}
