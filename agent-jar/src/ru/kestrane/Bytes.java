package ru.kestrane;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.Charset;

/**
 * Bounded reads through one copy loop: nothing the agent meets is read whole
 * into memory, and a digest is taken by the stream it is read through
 * (DigestInputStream), a CRC-32 as the bytes go by.
 */
final class Bytes {
    private Bytes() {}

    // By name: StandardCharsets would make six charsets.
    private static final Charset LATIN_1 = Charset.forName("ISO-8859-1");
    static final Charset UTF_8 = Charset.forName("UTF-8");

    /** A file's bytes as ISO-8859-1 chars, at most 16 MiB; null when it cannot be read. */
    static String readText(File file) { return WarmStart.text(file); }

    /** Bytes read as ISO-8859-1 chars, as the text they spell in UTF-8. */
    static String utf8(String bytes) { return new String(bytes.getBytes(LATIN_1), UTF_8); }

    /** TEXT as the bytes UTF-8 spells it with, as ISO-8859-1 chars. */
    static String latin1(String text) { return new String(text.getBytes(UTF_8), LATIN_1); }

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

    /** A digest as lower-case hex. */
    static String hex(byte[] digest) {
        StringBuilder hex = new StringBuilder();
        for (byte b : digest) {
            hex.append(Character.forDigit((b >> 4) & 0xf, 16))
                .append(Character.forDigit(b & 0xf, 16));
        }
        return hex.toString();
    }
}
