package ru.kestrane;

/** Where the agent's lines go: standard error, one line each, whatever a text holds. */
final class Console {
    private Console() {}

    static void say(String line) { System.err.println(line.replace('\n', ' ').replace('\r', ' ')); }
}
