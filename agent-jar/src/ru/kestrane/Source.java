package ru.kestrane;

/** Where a start found the library, and what a user does when it proves wrong. */
enum Source {
    PATH("=PATH", "give =PATH this system's whole library"),
    CACHE("the cache", "remove the folder it is in, and start again"),
    LIBRARY_PATH("java.library.path",
        "put this system's whole library there, or use the jar that carries the libraries");

    /** How lines name it. */
    final String label;
    private final String fix;

    Source(String label, String fix) {
        this.label = label;
        this.fix = fix;
    }

    // Made when asked: a start that goes well makes no line.

    /** For a file that is not this system's whole library, or not Emberhook's. */
    Fix fix() { return this == PATH ? Fix.orDropPath(fix) : Fix.to(fix); }

    /** For a file on a file system mounted noexec. */
    Fix noexecFix() {
        return this == CACHE ? Fix.cache("name a folder on another file system")
                             : Fix.to("move it to another file system");
    }
}
