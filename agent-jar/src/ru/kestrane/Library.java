package ru.kestrane;

import java.io.File;
import java.nio.file.Path;

/** The library a start loads, and where it came from, for lines. */
final class Library {
    final Path path;
    /** Null for the cache's: Source is loaded only when a line names where it came from. */
    private final Source source;
    /** Whether this start wrote it into the cache. */
    final boolean unpacked;
    /** The agent jar (not looked up for =PATH), or null when its classes come from no jar. */
    final File jar;
    /**
     * The cache root it was placed below, and the rule its folders keep; null
     * when not, and the rule null for a warm start's too, whose folders are
     * Linux's (WarmStart.owns).
     */
    final CacheRoot root;
    final FolderRule rule;

    private Library(
        Path path, Source source, boolean unpacked, File jar, CacheRoot root, FolderRule rule) {
        this.path = path;
        this.source = source;
        this.unpacked = unpacked;
        this.jar = jar;
        this.root = root;
        this.rule = rule;
    }

    /** A file the agent did not place: named by =PATH, or found on java.library.path. */
    static Library found(Path path, Source source, File jar) {
        return new Library(path, source, false, jar, null, null);
    }

    /** The jar's library, placed in the cache below ROOT (UNPACKED: by this start). */
    static Library cached(Path path, boolean unpacked, File jar, CacheRoot root, FolderRule rule) {
        return new Library(path, null, unpacked, jar, root, rule);
    }

    /** Whether it is the cache's: the jar's own entry, checked as it was placed. */
    boolean cached() { return source == null; }

    Source source() { return source == null ? Source.CACHE : source; }
}
