package ru.kestrane;

/** A reason not to start, told to the user in one line; the game goes on. */
final class Refusal extends Exception {
    private static final long serialVersionUID = 1L;

    Refusal(String message) { super(message); }
}
