package ru.kestrane;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;

/**
 * Bounded reads through one copy loop: nothing the agent meets is read whole
 * into memory, and a digest or checksum is taken by the stream it is read
 * through (DigestInputStream, CheckedInputStream).
 */
final class Bytes {
    private Bytes() {}

    /** Copies IN to OUT (null: reads only), failing once more than LIMIT bytes have come. */
    static void copy(InputStream in, OutputStream out, long limit) throws IOException {
        byte[] buffer = new byte[65536];
        long total = 0;
        for (int n; (n = in.read(buffer)) > 0;) {
            total += n;
            if (total > limit) {
                throw new IOException("longer than " + limit + " bytes");
            }
            if (out != null) {
                out.write(buffer, 0, n);
            }
        }
    }

    /** At most LIMIT bytes of a stream. */
    static byte[] readAll(InputStream in, long limit) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        copy(in, out, limit);
        return out.toByteArray();
    }

    /** A digest as lower-case hex. */
    static String hex(byte[] digest) {
        StringBuilder hex = new StringBuilder();
        for (byte b : digest) {
            hex.append(Character.forDigit((b >> 4) & 0xf, 16))
                .append(Character.forDigit(b & 0xf, 16));
        }
        return hex.toString();
    }

    /** Whether TEXT is lower-case hex digits only. */
    static boolean isHex(String text) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f')) {
                return false;
            }
        }
        return true;
    }
}
