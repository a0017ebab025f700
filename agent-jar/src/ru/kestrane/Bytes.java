package ru.kestrane;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;

/** Bounded reads: nothing the agent meets is read whole into memory. */
final class Bytes {
    private Bytes() {}

    /** Copies IN to OUT, failing once more than LIMIT bytes have come. */
    static void copy(InputStream in, OutputStream out, long limit) throws IOException {
        byte[] buffer = new byte[65536];
        long total = 0;
        for (int n; (n = in.read(buffer)) > 0;) {
            total += n;
            if (total > limit) {
                throw new IOException("longer than " + limit + " bytes");
            }
            out.write(buffer, 0, n);
        }
    }

    /** At most LIMIT bytes of a stream. */
    static byte[] readAll(InputStream in, long limit) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        copy(in, out, limit);
        return out.toByteArray();
    }
}
