package ru.kestrane;

import java.io.File;
import java.nio.file.Path;

/** The library a start loads, and where it came from, for lines. */
final class Library {
    final Path path;
    final Source source;
    /** Whether this start wrote it into the cache. */
    final boolean unpacked;
    /** The agent jar (not looked up for =PATH), or null when its classes come from no jar. */
    final File jar;
    /** The cache root it was placed below, and the rule its folders keep; null when not. */
    final CacheRoot root;
    final FolderRule rule;

    Library(Path path, Source source, boolean unpacked, File jar, CacheRoot root, FolderRule rule) {
        this.path = path;
        this.source = source;
        this.unpacked = unpacked;
        this.jar = jar;
        this.root = root;
        this.rule = rule;
    }
}
