package ru.kestrane;

/** Where a start found the library, and what a user does when it proves wrong. */
enum Source {
    PATH("=PATH", Fix.to("give =PATH this system's whole library, or drop =PATH"),
        Fix.to("move it to another file system")),
    CACHE("the cache", Fix.to("remove the folder it is in, and start again"),
        Fix.cache("name a folder on another file system")),
    LIBRARY_PATH("java.library.path",
        Fix.to("put this system's whole library there, or use the jar that carries the libraries"),
        Fix.to("move it to another file system"));

    /** How lines name it. */
    final String label;
    /** For a file that is not this system's whole library, or not Emberhook's. */
    final Fix fix;
    /** For a file on a file system mounted noexec. */
    final Fix noexecFix;

    Source(String label, Fix fix, Fix noexecFix) {
        this.label = label;
        this.fix = fix;
        this.noexecFix = noexecFix;
    }
}
