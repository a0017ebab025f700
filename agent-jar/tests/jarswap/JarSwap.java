package jarswap;

import java.io.FileOutputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * A game start during which the agent's jar changes under the running JVM,
 * then the game itself:
 *
 *   JarSwap NEW JAR GAME-MAIN   writes NEW's bytes over JAR in place, as cp does
 *   JarSwap - JAR GAME-MAIN     removes JAR
 */
public final class JarSwap {
    private JarSwap() {}

    public static void main(String[] args) throws Exception {
        if (args[0].equals("-")) {
            Files.delete(Paths.get(args[1]));
        } else {
            byte[] bytes = Files.readAllBytes(Paths.get(args[0]));
            try (OutputStream out = new FileOutputStream(args[1])) {
                out.write(bytes);
            }
        }
        Class.forName(args[2])
            .getMethod("main", String[].class)
            .invoke(null, (Object) new String[0]);
    }
}
