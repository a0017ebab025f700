/**
 * The Emberhook agent jar: one flat package, as the library's JNI names fix
 * the two agent classes and Java 8 has no modules to hide a sub-package.
 * Each job and its file, in the order a start meets them:
 *
 * <pre>
 * Start a game (premain)          EmberhookAgent; org.kestrane.EmberhookAgent
 *                                 (the clean-up at exit)
 * The library found in place      WarmStart (Linux, every check in one class,
 *                                 and the facts the whole way shares with it)
 * The whole way: find, check,     Loader
 * unpack and load the file
 * The system and its Java         Host; ClassSharing (Java 8's sharing)
 * The jar and its SHA256SUMS      AgentJar
 * Where the library is unpacked   CacheRoot; TempRoot (the temporary folder's)
 * Unpack it, or find it in place  CachedLibrary
 * Who may write a folder or file  FolderRule: PosixFolderRule, WindowsFolderRule
 * What a start found              Library; Source (where, and its fix)
 * A file given by =PATH           LibraryHeader
 * Bounded reads, text of bytes    Bytes
 * What /proc tells                Proc
 * Why not, in one line            Refusal (WHAT: WHY: FIX, and WHY in plain words), Fix;
 *                                 Console (escapes every line it prints)
 * Which flag did it               AgentFlags, AgentFlag, CallFlag
 * java -jar (the self-check)      SelfCheck; StartLine and ShellQuote (the
 *                                 flags to paste); OldVersions (--clean);
 *                                 Extract (--extract)
 * </pre>
 *
 * A start that finds its library in place loads EmberhookAgent, its First,
 * WarmStart and the clean-up class, and no other (each class costs a start
 * about half a millisecond); anything else goes the whole way, whose classes
 * for lines (a refusal, a flag's origin, the self-check) are loaded only
 * when a line needs them.
 */
package ru.kestrane;
