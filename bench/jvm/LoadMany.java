import java.io.File;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Loads and initialises every generated class of each jar named on the command
 * line, each jar through its own class loader on its own thread, all at once.
 *
 * <pre>
 *   java LoadMany CLASSES_PER_JAR a.jar b.jar ...
 * </pre>
 *
 * Jar number i holds bench/gen/l{i}/p{j}/C{k}, ten packages of classes. Prints
 * the number of classes loaded, the time from the start signal until the last
 * thread is done, and a checksum of their static state.
 */
public final class LoadMany {
    private LoadMany() {}

    public static void main(String[] args) throws Exception {
        int perJar = Integer.parseInt(args[0]);
        int jars = args.length - 1;
        CountDownLatch start = new CountDownLatch(1);
        AtomicLong checksum = new AtomicLong();
        AtomicLong loaded = new AtomicLong();
        List<Thread> threads = new ArrayList<>();
        List<Throwable> failures = new ArrayList<>();
        for (int i = 0; i < jars; i++) {
            URL jar = new File(args[i + 1]).toURI().toURL();
            URLClassLoader loader =
                    new URLClassLoader(new URL[] {jar}, ClassLoader.getPlatformClassLoader());
            int index = i;
            Thread t = new Thread(() -> {
                try {
                    start.await();
                    long sum = 0;
                    for (int k = 0; k < perJar; k++) {
                        String name = "net.minecraft.gen.l" + index + ".p" + (k % 10) + ".C" + k;
                        Class<?> c = Class.forName(name, true, loader);
                        sum += c.getField("SEED").getLong(null);
                        loaded.incrementAndGet();
                    }
                    checksum.addAndGet(sum);
                } catch (Throwable e) {
                    synchronized (failures) {
                        failures.add(e);
                    }
                }
            }, "loader-" + i);
            t.start();
            threads.add(t);
        }
        long t0 = System.nanoTime();
        start.countDown();
        for (Thread t : threads) t.join();
        long elapsed = System.nanoTime() - t0;
        if (!failures.isEmpty()) {
            failures.get(0).printStackTrace();
            System.exit(1);
        }
        System.out.printf("loaded %d classes in %.3f ms, checksum %d%n", loaded.get(),
                elapsed / 1e6, checksum.get());
    }
}
