package ru.kestrane;

import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.security.DigestInputStream;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.List;

/**
 * java -jar emberhook-VERSION.jar --extract FOLDER: this system's library
 * written into a folder the user names, SHA-256 checked, for =PATH where no
 * cache folder can serve (a sandbox that maps only the user's id). Java is
 * there wherever the jar runs; unzip may not be.
 */
final class Extract {
    private Extract() {}

    /** Writes the library into FOLDER and prints the flag that loads it; the exit code. */
    static int to(String folder, PrintStream out) {
        Path dir = Paths.get(folder).toAbsolutePath().normalize();
        File own = AgentJar.own();
        Host host = Host.current();
        try (AgentJar jar = own == null ? null : AgentJar.open(own, host)) {
            if (jar == null) {
                Console.print(out, "Not ready: this jar carries no library: use the jar that"
                        + " carries the libraries");
                return 1;
            }
            Path target = dir.resolve(jar.fileName);
            write(jar, dir, target);
            File given = SelfCheck.asGiven(own);
            List<String> words = new ArrayList<String>();
            words.add("-javaagent:" + given + "=" + target);
            if (host.java >= 24) {
                words.add("--enable-native-access=ALL-UNNAMED");
            }
            String line = StartLine.line(words, File.separatorChar == '\\'
                    ? StartLine.Form.BAT : StartLine.Form.SH);
            if (line == null) {
                Console.print(out, "Wrote " + target + " (SHA-256 checked), but its path or the"
                        + " jar's holds a control character, which no start script can take as"
                        + " it is: move the jar, or name another FOLDER, whose path has none");
                return 1;
            }
            Console.print(out, "Wrote " + target + " (SHA-256 checked). Load it with:");
            Console.print(out, "  " + line);
            return 0;
        } catch (Refusal e) {
            Console.print(out, "Not ready: " + e.getMessage());
        } catch (IOException | RuntimeException e) {
            Console.print(out, "Not ready: cannot write the library into " + dir + ": "
                    + Refusal.reason(e) + ": name a folder you can write to");
        }
        return 1;
    }

    /** The library's bytes into TARGET through a file beside it, checked before it is named. */
    private static void write(AgentJar jar, Path dir, Path target) throws IOException, Refusal {
        Path tmp = CachedLibrary.createTemp(dir, jar.fileName);
        try {
            MessageDigest sha256;
            try {
                sha256 = MessageDigest.getInstance("SHA-256");
            } catch (NoSuchAlgorithmException e) {
                throw new IOException(e); // every JVM has SHA-256
            }
            try (InputStream in = new DigestInputStream(jar.jar.getInputStream(jar.entry), sha256);
                 FileOutputStream file = new FileOutputStream(tmp.toFile())) {
                Bytes.copy(in, file, jar.entry.getSize());
            }
            if (!Bytes.hex(sha256.digest()).equals(jar.sha256)) {
                throw new Refusal(jar.entry.getName() + " in " + jar.file
                        + " does not match the SHA-256 recorded when the jar was built",
                    null, Fix.DAMAGED_JAR);
            }
            Files.move(tmp, target, StandardCopyOption.REPLACE_EXISTING,
                StandardCopyOption.ATOMIC_MOVE);
        } finally {
            Files.deleteIfExists(tmp);
        }
    }
}
