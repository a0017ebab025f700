import java.io.IOException;

/** A running game that holds a library: loads the one named, says so, and ends when its input does. */
public class Hold {
    public static void main(String[] args) throws IOException {
        System.load(args[0]);
        System.out.println("held");
        System.out.flush();
        while (System.in.read() >= 0) {
        }
    }
}
