package ru.kestrane;

import java.io.EOFException;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;

/**
 * What a file offered as the library is, from its headers, before the JVM is
 * asked to load it: for the files the agent did not write and check itself
 * (=PATH, java.library.path). The system's loader maps a library's segments as its
 * header describes them: a file cut short (a half-finished download or copy)
 * ends in SIGBUS inside the loader, which takes the game with it, and a FIFO
 * blocks the loader for good. Neither may reach System.load.
 */
final class LibraryHeader {
    private LibraryHeader() {}

    /**
     * Why FILE is not a library HOST can load, or null
     * when it is one: a plain file with a header for this system and
     * processor whose segments, sections and tables all lie inside it.
     */
    static String problem(Path file, Host host) {
        BasicFileAttributes attrs;
        try {
            attrs = Files.readAttributes(file, BasicFileAttributes.class);
        } catch (NoSuchFileException e) {
            return "there is no such file";
        } catch (IOException | RuntimeException e) {
            return "it could not be read (" + Refusal.reason(e) + ")";
        }
        if (attrs.isDirectory()) {
            return "it is a folder";
        }
        if (!attrs.isRegularFile()) {
            return "it is not a plain file";
        }
        long size = attrs.size();
        try (RandomAccessFile in = new RandomAccessFile(file.toFile(), "r")) {
            byte[] head = read(in, 0, (int) Math.min(size, 4096));
            String kind = builtFor(head);
            if (kind == null) {
                long header = headerNeeds(head);
                if (header > size) {
                    return cutShort(size, header);
                }
                if (isElf(head) || isPe(head)) {
                    return "it is a library for a system or processor this agent does not know";
                }
                return size == 0 ? "it is empty"
                                 : "it is not a library: it has no ELF or PE header";
            }
            if (!kind.equals(host.builtFor())) {
                return "it is a library for " + kind + ", and this JVM runs " + host.osName + " on "
                    + host.osArch;
            }
            long needs = isElf(head) ? elfNeeds(in, head, size) : peNeeds(in, head, size);
            return needs > size ? cutShort(size, needs) : null;
        } catch (IOException | RuntimeException e) {
            return "it could not be read (" + Refusal.reason(e) + ")";
        }
    }

    private static String cutShort(long size, long needs) {
        return needs == Long.MAX_VALUE
            ? "it is damaged: its header points past the end of any file"
            : "it is cut short: " + size + " bytes, its header needs " + needs;
    }

    /** How long the file must be to hold the header that says what it is for. */
    private static long headerNeeds(byte[] head) {
        if (isElf(head)) {
            return 64;
        }
        if (isPe(head)) {
            return head.length < 0x40 ? 0x40 : u32(head, 0x3c) + 24;
        }
        return 0;
    }

    private static boolean isElf(byte[] h) {
        return h.length >= 4 && h[0] == 0x7f && h[1] == 'E' && h[2] == 'L' && h[3] == 'F';
    }

    private static boolean isPe(byte[] h) { return h.length >= 2 && h[0] == 'M' && h[1] == 'Z'; }

    /**
     * What system and processor a library is for, from its first bytes
     * ("Linux aarch64", "Windows x86-64"), or null when they say nothing
     * known. Named the way platform names read, so a mismatch is plain.
     */
    static String builtFor(byte[] head) {
        int n = head.length;
        if (n >= 20 && isElf(head)) {
            int machine = u16(head, 0x12);
            String arch = machine == 62 ? "x86-64"
                : machine == 183        ? "aarch64"
                : machine == 3          ? "x86"
                : machine == 40         ? "arm"
                                        : null;
            return arch == null ? null : "Linux " + arch;
        }
        if (n >= 0x40 && isPe(head)) {
            long pe = u32(head, 0x3c);
            if (pe + 6 <= n && head[(int) pe] == 'P' && head[(int) pe + 1] == 'E') {
                int machine = u16(head, (int) pe + 4);
                String arch = machine == 0x8664 ? "x86-64"
                    : machine == 0xaa64         ? "aarch64"
                    : machine == 0x14c          ? "x86"
                                                : null;
                return arch == null ? null : "Windows " + arch;
            }
        }
        return null;
    }

    /**
     * How long an ELF file must be to hold what its header describes: the
     * program and section header tables and every segment and section with
     * bytes in the file. Long.MAX_VALUE when an offset runs off the end of
     * any file. Only 64-bit little-endian files are measured: the others are
     * never this JVM's.
     */
    static long elfNeeds(RandomAccessFile in, byte[] head, long size) throws IOException {
        if (head.length < 64) {
            return 64;
        }
        if (head[4] != 2 || head[5] != 1) {
            return 0;
        }
        long phoff = u64(head, 0x20);
        long shoff = u64(head, 0x28);
        int phsize = u16(head, 0x36);
        int phnum = u16(head, 0x38);
        int shsize = u16(head, 0x3a);
        int shnum = u16(head, 0x3c);
        long needs = Math.max(
            64, Math.max(end(phoff, (long) phsize * phnum), end(shoff, (long) shsize * shnum)));
        if (needs > size) {
            return needs;
        }
        if (phsize >= 0x28 && (long) phsize * phnum <= MAX_TABLE) {
            byte[] table = read(in, phoff, phsize * phnum);
            for (int i = 0; i < phnum; i++) {
                int at = i * phsize;
                if (u32(table, at) != 0) { // PT_NULL holds nothing
                    needs = Math.max(needs, end(u64(table, at + 8), u64(table, at + 0x20)));
                }
            }
        }
        if (shsize >= 0x28 && (long) shsize * shnum <= MAX_TABLE) {
            byte[] table = read(in, shoff, shsize * shnum);
            for (int i = 0; i < shnum; i++) {
                int at = i * shsize;
                long type = u32(table, at + 4);
                if (type != 0 && type != 8) { // SHT_NULL and SHT_NOBITS hold nothing
                    needs = Math.max(needs, end(u64(table, at + 0x18), u64(table, at + 0x20)));
                }
            }
        }
        return needs;
    }

    /**
     * The same for a PE file (a DLL): its section table, each section's raw
     * data and the certificate table of a signed file.
     */
    static long peNeeds(RandomAccessFile in, byte[] head, long size) throws IOException {
        long pe = u32(head, 0x3c);
        if (pe + 24 > head.length) {
            return pe + 24;
        }
        int sections = u16(head, (int) pe + 6);
        int optional = u16(head, (int) pe + 20);
        long table = pe + 24 + optional;
        long needs = table + 40L * sections;
        if (needs > size) {
            return needs;
        }
        if (40L * sections > MAX_TABLE) {
            return needs;
        }
        byte[] rows = read(in, table, 40 * sections);
        for (int i = 0; i < sections; i++) {
            needs = Math.max(needs, end(u32(rows, i * 40 + 20), u32(rows, i * 40 + 16)));
        }
        long opt = pe + 24;
        // PE32+ with a fifth data directory: the certificates, by file offset.
        if (optional >= 112 + 40 && opt + 112 + 40 <= head.length && u16(head, (int) opt) == 0x20b
            && u32(head, (int) opt + 108) > 4) {
            needs = Math.max(
                needs, end(u32(head, (int) opt + 112 + 32), u32(head, (int) opt + 112 + 36)));
        }
        return needs;
    }

    /** Far above any real library's tables: bigger ones are left to the loader. */
    private static final long MAX_TABLE = 1 << 20;

    /** OFFSET + LENGTH, or Long.MAX_VALUE when it runs past what a file can hold. */
    private static long end(long offset, long length) {
        if (offset < 0 || length < 0 || offset > Long.MAX_VALUE - length) {
            return Long.MAX_VALUE;
        }
        return offset + length;
    }

    private static byte[] read(RandomAccessFile in, long at, int length) throws IOException {
        byte[] out = new byte[length];
        in.seek(at);
        try {
            in.readFully(out);
        } catch (EOFException e) {
            throw new IOException("it changed while it was read");
        }
        return out;
    }

    static int u16(byte[] b, int at) { return (b[at] & 0xff) | (b[at + 1] & 0xff) << 8; }

    static long u32(byte[] b, int at) { return u16(b, at) | (long) u16(b, at + 2) << 16; }

    static long u64(byte[] b, int at) { return u32(b, at) | u32(b, at + 4) << 32; }
}
