// Times the Java binding's calls on every bench payload in a folder, one
// round, for make bench-hosts:
//
//   java -cp CLASSES:jna.jar -Dmaskjpeg.library=LIB JavaHost PAYLOAD_DIR SECONDS_PER_CASE [--call-path]
//
// For each file (sorted by name: repair_jpeg-LABEL.stored, or
// decode_mask-LABEL.WIDTHxHEIGHT.lzo) and each call kind, a warm-up, then
// calls for about SECONDS_PER_CASE seconds (at least 3), and one line:
//
//   java<TAB>KIND<TAB>CASE<TAB>NANOSECONDS_PER_CALL
//
// Kinds: "default", the byte[] call a new user writes (input copied into
// native memory, result copied into a new array); "fastest", the direct
// ByteBuffer overloads (input read where it lies, the result a buffer over
// the library's memory, given back with Maskjpeg.release before the next
// call). With --call-path, two more, which skip the binding to show what
// JNA itself costs a call: "jna_direct" and "jna_interface", the bare C call
// and its free through a direct mapping (Native.register, as the binding
// binds the library) and through an interface mapping (a proxy), both with
// the same signature: addresses as long, the result's size through an int[].
//
// The JIT compiles a method only after thousands of calls, so before the
// first case every call kind runs on the smallest payload of each function
// for at least JIT_WARMUP_CALLS calls and JIT_WARMUP_SECONDS: a longer
// warm-up than the other hosts need. Each case then has its own warm-up of
// half its timed seconds.
//
// A refused call throws, and the harness exits non-zero.
import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.Pointer;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.maskjpeg.Maskjpeg;

public final class JavaHost {
    private static final long JIT_WARMUP_CALLS = 20000;
    private static final double JIT_WARMUP_SECONDS = 0.25;

    private static final Pattern JPEG = Pattern.compile("repair_jpeg-(.+)\\.stored");
    private static final Pattern MASK = Pattern.compile("decode_mask-(.+)\\.(\\d+)x(\\d+)\\.lzo");

    /** One call; returns the result's length, which is summed so that no call is optimized away. */
    private interface Call {
        long run();
    }

    /** The C functions through an interface mapping: JNA's proxy, as the binding loads them. */
    public interface InterfaceMapped extends Library {
        long decode_mask(long data, int length, int width, int height, int[] size);

        long repair_jpeg(long data, int length, int[] size);

        void free_mask_buffer(long buffer);

        void free_jpeg_buffer(long buffer);
    }

    /** The same functions through a direct mapping: native methods bound by Native.register. */
    public static final class DirectMapped {
        static native long decode_mask(long data, int length, int width, int height, int[] size);

        static native long repair_jpeg(long data, int length, int[] size);

        static native void free_mask_buffer(long buffer);

        static native void free_jpeg_buffer(long buffer);

        private DirectMapped() {}
    }

    /** A payload file and the calls that time it. */
    private static final class Case {
        final String name;
        final byte[] bytes;
        final ByteBuffer direct;
        final int width;
        final int height;

        Case(String name, byte[] bytes, int width, int height) {
            this.name = name;
            this.bytes = bytes;
            this.width = width;
            this.height = height;
            direct = ByteBuffer.allocateDirect(bytes.length);
            direct.put(bytes).flip();
        }

        boolean isMask() {
            return width > 0;
        }

        long expectedSize() {
            return isMask() ? 4L * width * height : -1;
        }

        Map<String, Call> calls(boolean callPath, InterfaceMapped proxy) {
            Map<String, Call> calls = new LinkedHashMap<>();
            final int length = bytes.length;
            final long address = Pointer.nativeValue(Native.getDirectBufferPointer(direct));
            if (isMask()) {
                calls.put("default", () -> Maskjpeg.decodeMask(bytes, width, height).length);
                calls.put("fastest", () -> {
                    ByteBuffer result = Maskjpeg.decodeMask(direct, width, height);
                    int size = result.remaining();
                    Maskjpeg.release(result);
                    return size;
                });
                if (callPath) {
                    calls.put("jna_interface", () -> {
                        int[] size = new int[1];
                        long result = proxy.decode_mask(address, length, width, height, size);
                        if (result == 0) throw new IllegalStateException(name + ": decode_mask refused");
                        proxy.free_mask_buffer(result);
                        return size[0];
                    });
                    calls.put("jna_direct", () -> {
                        int[] size = new int[1];
                        long result = DirectMapped.decode_mask(address, length, width, height, size);
                        if (result == 0) throw new IllegalStateException(name + ": decode_mask refused");
                        DirectMapped.free_mask_buffer(result);
                        return size[0];
                    });
                }
            } else {
                calls.put("default", () -> Maskjpeg.repairJpeg(bytes).length);
                calls.put("fastest", () -> {
                    ByteBuffer result = Maskjpeg.repairJpeg(direct);
                    int size = result.remaining();
                    Maskjpeg.release(result);
                    return size;
                });
                if (callPath) {
                    calls.put("jna_interface", () -> {
                        int[] size = new int[1];
                        long result = proxy.repair_jpeg(address, length, size);
                        if (result == 0) throw new IllegalStateException(name + ": repair_jpeg refused");
                        proxy.free_jpeg_buffer(result);
                        return size[0];
                    });
                    calls.put("jna_direct", () -> {
                        int[] size = new int[1];
                        long result = DirectMapped.repair_jpeg(address, length, size);
                        if (result == 0) throw new IllegalStateException(name + ": repair_jpeg refused");
                        DirectMapped.free_jpeg_buffer(result);
                        return size[0];
                    });
                }
            }
            return calls;
        }
    }

    private static long sink;

    private JavaHost() {}

    public static void main(String[] args) throws IOException {
        boolean callPath = args.length == 3 && args[2].equals("--call-path");
        if (args.length != 2 && !callPath) {
            System.err.println("usage: JavaHost PAYLOAD_DIR SECONDS_PER_CASE [--call-path]");
            System.exit(2);
        }
        double seconds = Double.parseDouble(args[1]);
        List<Case> cases = read(Paths.get(args[0]));
        if (cases.isEmpty()) {
            System.err.println("JavaHost: no payloads in " + args[0]);
            System.exit(1);
        }
        InterfaceMapped proxy = null;
        if (callPath) {
            // The very file the binding loaded.
            String library = Maskjpeg.librarySource();
            proxy = Native.load(library, InterfaceMapped.class);
            Native.register(DirectMapped.class, library);
        }

        // Every call kind agrees on every case before anything is timed.
        List<Map<String, Call>> calls = new ArrayList<>();
        for (Case c : cases) {
            Map<String, Call> kinds = c.calls(callPath, proxy);
            byte[] expected = c.isMask() ? Maskjpeg.decodeMask(c.bytes, c.width, c.height)
                                         : Maskjpeg.repairJpeg(c.bytes);
            if (c.isMask() && expected.length != c.expectedSize()) {
                throw new IllegalStateException(c.name + ": " + expected.length + " bytes, not " + c.expectedSize());
            }
            ByteBuffer fast = c.isMask() ? Maskjpeg.decodeMask(c.direct, c.width, c.height)
                                         : Maskjpeg.repairJpeg(c.direct);
            byte[] copy = new byte[fast.remaining()];
            fast.get(copy);
            Maskjpeg.release(fast);
            if (!Arrays.equals(expected, copy)) throw new IllegalStateException(c.name + ": fastest differs from default");
            for (Map.Entry<String, Call> kind : kinds.entrySet()) {
                long size = kind.getValue().run();
                if (size != expected.length) {
                    throw new IllegalStateException(c.name + " " + kind.getKey() + ": " + size + " bytes, not "
                            + expected.length);
                }
            }
            calls.add(kinds);
        }

        // The JIT's warm-up: every kind on the smallest payload of each function.
        for (boolean mask : new boolean[] {false, true}) {
            int smallest = -1;
            for (int i = 0; i < cases.size(); i++) {
                Case c = cases.get(i);
                if (c.isMask() == mask && (smallest < 0 || c.bytes.length < cases.get(smallest).bytes.length)) {
                    smallest = i;
                }
            }
            if (smallest < 0) continue;
            for (Call call : calls.get(smallest).values()) {
                long start = System.nanoTime();
                for (long n = 0; n < JIT_WARMUP_CALLS || System.nanoTime() - start < JIT_WARMUP_SECONDS * 1e9; n++) {
                    sink += call.run();
                }
            }
        }

        StringBuilder out = new StringBuilder();
        for (int i = 0; i < cases.size(); i++) {
            for (Map.Entry<String, Call> kind : calls.get(i).entrySet()) {
                time(kind.getValue(), seconds / 2);
                double ns = time(kind.getValue(), seconds);
                out.append(String.format(Locale.ROOT, "java\t%s\t%s\t%.1f%n", kind.getKey(), cases.get(i).name, ns));
            }
        }
        System.out.print(out);
        // The sum is printed nowhere; reading it keeps it, and the calls, live.
        if (sink == Long.MIN_VALUE) System.err.println(sink);
    }

    /**
     * Nanoseconds a call, over batches of calls that double until one takes a
     * sixteenth of the time, so that reading the clock costs little beside
     * the calls; at least 3 calls and about the seconds asked for.
     */
    private static double time(Call call, double seconds) {
        long target = (long) (seconds * 1e9);
        long calls = 0;
        long elapsed = 0;
        long batch = 1;
        while (elapsed < target || calls < 3) {
            long start = System.nanoTime();
            for (long i = 0; i < batch; i++) sink += call.run();
            long took = System.nanoTime() - start;
            elapsed += took;
            calls += batch;
            if (took < target / 16) batch *= 2;
        }
        return (double) elapsed / calls;
    }

    /** Every payload in the folder, sorted by file name; other files are left out, with a word on stderr. */
    private static List<Case> read(Path dir) throws IOException {
        List<Path> files = new ArrayList<>();
        try (DirectoryStream<Path> listing = Files.newDirectoryStream(dir)) {
            for (Path file : listing) files.add(file);
        }
        Collections.sort(files, (a, b) -> a.getFileName().toString().compareTo(b.getFileName().toString()));
        List<Case> cases = new ArrayList<>();
        for (Path file : files) {
            String name = file.getFileName().toString();
            Matcher jpeg = JPEG.matcher(name);
            Matcher mask = MASK.matcher(name);
            if (jpeg.matches()) {
                cases.add(new Case("repair_jpeg-" + jpeg.group(1), Files.readAllBytes(file), 0, 0));
            } else if (mask.matches()) {
                cases.add(new Case("decode_mask-" + mask.group(1), Files.readAllBytes(file),
                        Integer.parseInt(mask.group(2)), Integer.parseInt(mask.group(3))));
            } else {
                System.err.println("JavaHost: not a bench payload, left out: " + name);
            }
        }
        return cases;
    }
}
