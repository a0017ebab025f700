package ru.kestrane;

import java.io.Closeable;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.net.URI;
import java.net.URL;
import java.nio.file.Files;
import java.security.CodeSource;
import java.util.Enumeration;
import java.util.HashMap;
import java.util.Map;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.jar.Manifest;

/**
 * The agent's own jar, open at the library for the host: it carries each
 * library as emberhook/PLATFORM/NAME and lists their SHA-256 in
 * emberhook/SHA256SUMS ("HEX  PLATFORM/NAME" lines, as pack.py's
 * sums_line writes them).
 */
final class AgentJar implements Closeable {
    /** The jar's name in lines that cannot name the jar itself. */
    static final String UNNAMED = "emberhook.jar";

    final File file;
    final JarFile jar;
    /** The library for the host, and the SHA-256 SHA256SUMS records for it. */
    final JarEntry entry;
    final String sha256;
    /** Its file name, as the host's loader names it. */
    final String fileName;

    AgentJar(File file, JarFile jar, JarEntry entry, String sha256, String fileName) {
        this.file = file;
        this.jar = jar;
        this.entry = entry;
        this.sha256 = sha256;
        this.fileName = fileName;
    }

    /** The agent's own jar, or null when its classes do not come from a jar. */
    static File own() { return WarmStart.own(); }

    /** Whether the file PATH names is OWN. */
    static boolean same(String path, File own) {
        if (own == null || path == null) {
            return false;
        }
        File file = new File(path);
        // Another name is another file (a game's class path has a hundred).
        if (!file.getName().equals(own.getName())) {
            return false;
        }
        file = file.getAbsoluteFile();
        if (file.getPath().equals(own.getPath())) {
            return true;
        }
        try {
            return Files.isSameFile(file.toPath(), own.toPath());
        } catch (IOException | RuntimeException e) {
            return false;
        }
    }

    /**
     * Whether JAVA_COMMAND (sun.java.command) runs OWN's self-check (java
     * -jar OWN): the agent given to that JVM through a variable starts nothing.
     */
    static boolean runsSelfCheck(String javaCommand, File own) {
        if (javaCommand == null || own == null) {
            return false;
        }
        // "JAR ARGS..." for java -jar; a jar's path may hold spaces.
        int end = javaCommand.indexOf(".jar");
        while (end >= 0) {
            if (same(javaCommand.substring(0, end + 4), own)) {
                return true;
            }
            end = javaCommand.indexOf(".jar", end + 4);
        }
        return false;
    }

    /** Whether OWN is on this JVM's class path, where the JVM takes the agent from first. */
    static boolean onClassPath(File own) {
        if (own == null) {
            return false;
        }
        try {
            for (String entry :
                System.getProperty("java.class.path", "").split(File.pathSeparator)) {
                if (!entry.isEmpty() && same(entry, own)) {
                    return true;
                }
            }
        } catch (RuntimeException e) { // a security policy's refusal
            // Not to be told, then.
        }
        return false;
    }

    /**
     * Whether JAR is OWN, or another Emberhook jar: one whose manifest
     * names the same premain class.
     */
    static boolean isEmberhook(String jar, File own) {
        if (same(jar, own)) {
            return true;
        }
        String premain = own == null ? null : premainClass(own.getPath());
        return premain != null && premain.equals(premainClass(jar));
    }

    private static String premainClass(String jar) {
        try (JarFile file = new JarFile(jar, false)) {
            Manifest m = file.getManifest();
            return m == null ? null : m.getMainAttributes().getValue("Premain-Class");
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    /**
     * FILE open at the library for HOST, checked to be listed in its
     * SHA256SUMS; null when the jar carries no libraries at all (the
     * archives' jar, for =PATH).
     */
    static AgentJar open(File file, Host host) throws Refusal {
        JarFile jar;
        try {
            jar = new JarFile(file, false);
        } catch (IOException e) {
            throw Refusal.raise(Refusal.cannotRead(file, e));
        }
        boolean found = false;
        try {
            AgentJar open = library(file, jar, host);
            found = open != null;
            return open;
        } finally {
            if (!found) {
                close(jar);
            }
        }
    }

    @Override
    public void close() {
        close(jar);
    }

    private static void close(JarFile jar) {
        try {
            jar.close();
        } catch (IOException e) {
            // Read already: nothing is lost.
        }
    }

    private static AgentJar library(File file, JarFile jar, Host host) throws Refusal {
        try {
            JarEntry sumsEntry = jar.getJarEntry(WarmStart.SUMS);
            if (sumsEntry == null) {
                String carried = firstLibrary(jar);
                if (carried == null) {
                    return null;
                }
                throw Refusal.raise(
                    file + " carries " + carried + " but no " + WarmStart.SUMS
                        + " to check it against",
                    null,
                    Fix.DAMAGED_JAR);
            }
            if (sumsEntry.getSize() > WarmStart.MAX_SUMS) {
                throw Refusal.raise(
                    WarmStart.SUMS + " in " + file + " is " + sumsEntry.getSize() + " bytes long",
                    null,
                    Fix.DAMAGED_JAR);
            }
            Map<String, String> sums;
            try (InputStream in = jar.getInputStream(sumsEntry)) {
                sums = parseSums(new String(Bytes.readAll(in, WarmStart.MAX_SUMS), Bytes.UTF_8));
            }
            String name = name(host);
            JarEntry entry = name == null ? null : jar.getJarEntry("emberhook/" + name);
            if (entry != null && !sums.containsKey(name)) {
                throw Refusal.raise(
                    file + " carries emberhook/" + name + " but its " + WarmStart.SUMS
                        + " does not list it",
                    null, Fix.DAMAGED_JAR);
            }
            name = select(sums, host);
            if (entry == null) {
                throw Refusal.raise(file + " lists emberhook/" + name + " in its " + WarmStart.SUMS
                        + " but does not carry it",
                    null, Fix.DAMAGED_JAR);
            }
            return new AgentJar(file, jar, entry, sums.get(name), host.libraryName());
        } catch (IOException e) {
            throw Refusal.raise(Refusal.cannotRead(file, e));
        }
    }

    /** PLATFORM/NAME of the library for HOST below emberhook/; null where none is built. */
    private static String name(Host host) {
        return host.platform == null ? null : host.platform + "/" + host.libraryName();
    }

    /** The entry (below emberhook/) of the library for HOST, picked from those SHA256SUMS lists. */
    static String select(Map<String, String> sums, Host host) throws Refusal {
        String name = name(host);
        if (name == null || !sums.containsKey(name)) {
            throw Refusal.raise("no library for " + host.osName + " on " + host.osArch
                    + " in this jar, which has " + platforms(sums),
                null, Fix.to("use a Java for one of those"));
        }
        return name;
    }

    /**
     * The recorded hashes, PLATFORM/NAME to lower-case hex. Lines may end in
     * CR LF, as a SHA256SUMS edited or unpacked on Windows may.
     */
    static Map<String, String> parseSums(String text) throws Refusal {
        Map<String, String> sums = new HashMap<String, String>();
        for (String line : text.split("\n")) {
            if (line.endsWith("\r")) {
                line = line.substring(0, line.length() - 1);
            }
            if (line.isEmpty()) {
                continue;
            }
            if (!WarmStart.sumsLine(line)) {
                throw Refusal.raise(
                    "the jar's " + WarmStart.SUMS + " has a line that is not \"SHA-256  NAME\"",
                    line, Fix.DAMAGED_JAR);
            }
            sums.put(line.substring(66), line.substring(0, 64));
        }
        return sums;
    }

    /** The platforms of a SHA256SUMS map, for messages. */
    private static String platforms(Map<String, String> sums) {
        StringBuilder out = new StringBuilder();
        for (String name : new TreeSet<String>(sums.keySet())) {
            if (out.length() > 0) {
                out.append(", ");
            }
            int slash = name.indexOf('/');
            out.append(slash < 0 ? name : name.substring(0, slash));
        }
        return out.length() == 0 ? "none" : out.toString();
    }

    /** The name of a library the jar carries below emberhook/, or null. */
    private static String firstLibrary(JarFile jar) {
        for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements();) {
            JarEntry entry = e.nextElement();
            if (entry.getName().startsWith("emberhook/") && !entry.isDirectory()) {
                return entry.getName();
            }
        }
        return null;
    }
}
