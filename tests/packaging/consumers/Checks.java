// What the maskjpeg jar must do beyond the example's output. Prints
// "java: N passed, N failed".
//   java Checks jar|installed   where the native must come from, then every
//       row of the table that MASKJPEG_CONFORMANCE names (through arrays and
//       direct buffers), ranges, buffers, the kinds of exception.
//   java Checks unloadable [LIBRARY]   no native to be had: every call throws
//       the same UnsatisfiedLinkError, which names the library and where it
//       looked; then LIBRARY, named by maskjpeg.library, loads. With
//       jna.tmpdir set and a jar whose native does not load, that directory
//       holds the one file the native was unpacked to, however many calls.
//   java Checks out-of-memory   run with too little address space for a
//       1 GiB mask: OutOfMemoryError for it, MaskjpegException for bad data
//       (also 300 MiB that is never a JPEG, whose twice does not fit), and
//       results dropped without release given back.
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;
import java.util.function.Supplier;
import org.maskjpeg.Maskjpeg;
import org.maskjpeg.MaskjpegException;

public final class Checks {
    static int passed, failed;

    static final byte[] MASK = bytes(0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00);
    static final byte[] STORED = bytes(0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01, 0x00,
            0x02, 0x11, 0x03, 0x11, 0x12, 0xFF, 0x34, 0xFF, 0xD9);

    static void check(String name, boolean ok) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL: " + name);
        }
    }

    /** The call throws exactly `kind` (not a subclass), whose message contains `message`. */
    static void throwsExactly(String name, Class<? extends Throwable> kind, String message, Runnable call) {
        try {
            call.run();
            check(name + ": no exception", false);
        } catch (Throwable e) {
            check(name + ": " + e + " is not a " + kind.getName() + " with \"" + message + "\"",
                    e.getClass() == kind && String.valueOf(e.getMessage()).contains(message));
        }
    }

    public static void main(String[] args) throws IOException {
        String mode = args.length > 0 ? args[0] : "installed";
        if (mode.equals("unloadable")) {
            unloadable(args.length > 1 ? args[1] : null);
        } else if (mode.equals("out-of-memory")) {
            outOfMemory();
        } else {
            String source = Maskjpeg.librarySource();
            // The file JNA unpacked the jar's native to, not an installed library's name.
            check("the native comes from " + mode + ", not " + source,
                    new java.io.File(source).isAbsolute() == mode.equals("jar"));
            api();
            buffers();
            String table = System.getenv("MASKJPEG_CONFORMANCE");
            if (table != null) conformance(table);
        }
        System.out.println("java: " + passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }

    static void api() {
        byte[] whole = Maskjpeg.repairJpeg(STORED);
        byte[] framed = new byte[STORED.length + 4];
        System.arraycopy(STORED, 0, framed, 3, STORED.length);
        check("a range gives what the whole array gives",
                Arrays.equals(Maskjpeg.repairJpeg(framed, 3, STORED.length), whole));
        check("a standard stream comes back unchanged", Arrays.equals(Maskjpeg.repairJpeg(whole), whole));

        // Each kind of failure, and the exact class it throws.
        String cut = "not a valid 5x3 mask payload (4 bytes)";
        throwsExactly("a cut mask", MaskjpegException.class, cut, () -> Maskjpeg.decodeMask(MASK, 0, 4, 5, 3));
        throwsExactly("zero width", IllegalArgumentException.class, "width must be a positive 32-bit integer, not 0",
                () -> Maskjpeg.decodeMask(MASK, 0, 3));
        throwsExactly("an empty range", IllegalArgumentException.class, "empty payload",
                () -> Maskjpeg.repairJpeg(STORED, 4, 0));
        throwsExactly("a range past the end", IndexOutOfBoundsException.class, "20 bytes at offset 10",
                () -> Maskjpeg.repairJpeg(STORED, 10, STORED.length));
        throwsExactly("a negative offset", IndexOutOfBoundsException.class, "at offset -1",
                () -> Maskjpeg.decodeMask(MASK, -1, 2, 5, 3));
        throwsExactly("a null payload", NullPointerException.class, "payload",
                () -> Maskjpeg.decodeMask((byte[]) null, 5, 3));
        throwsExactly("a null stored JPEG", NullPointerException.class, "stored",
                () -> Maskjpeg.repairJpeg((ByteBuffer) null));
        throwsExactly("a null stored JPEG and a range", NullPointerException.class, "stored",
                () -> Maskjpeg.repairJpeg(null, 0, 1));
    }

    static void buffers() {
        byte[] pixels = Maskjpeg.decodeMask(MASK, 5, 3);
        // A direct buffer read from its position to its limit, which stay as they were.
        ByteBuffer in = ByteBuffer.allocateDirect(MASK.length + 5);
        in.position(2);
        in.put(MASK);
        in.position(2).limit(2 + MASK.length);
        ByteBuffer out = Maskjpeg.decodeMask(in, 5, 3);
        check("a direct buffer gives what the array gives", out.isDirect() && Arrays.equals(contents(out), pixels));
        check("the input buffer's position and limit stay", in.position() == 2 && in.limit() == 2 + MASK.length);
        // A heap buffer over part of an array: copied, with the same result.
        ByteBuffer heap = ByteBuffer.wrap(framedStored(), 3, STORED.length).slice();
        ByteBuffer repaired = Maskjpeg.repairJpeg(heap);
        check("a heap buffer gives what the array gives",
                Arrays.equals(contents(repaired), Maskjpeg.repairJpeg(STORED)));
        // Results read as any new ByteBuffer does, big-endian, not in the
        // platform's order.
        for (ByteBuffer result : new ByteBuffer[] {out, repaired}) {
            byte[] bytes = contents(result);
            check("a result is big-endian: " + result.order() + ", getInt " + Integer.toHexString(result.getInt(0)),
                    result.order() == ByteOrder.BIG_ENDIAN && result.getInt(0) == ByteBuffer.wrap(bytes).getInt(0)
                            && result.getInt(0) == (bytes[0] << 24 | (bytes[1] & 0xFF) << 16
                                                    | (bytes[2] & 0xFF) << 8 | (bytes[3] & 0xFF)));
        }
        Maskjpeg.release(repaired);
        // The next result of the same size most likely lies where the released
        // one did: releasing the old buffer again must not release it.
        ByteBuffer next = Maskjpeg.repairJpeg(heap);
        throwsExactly("a second release", IllegalArgumentException.class, "still held",
                () -> Maskjpeg.release(repaired));
        throwsExactly("a release of a view", IllegalArgumentException.class, "still held",
                () -> Maskjpeg.release(next.duplicate()));
        check("a result is untouched by another's second release",
                Arrays.equals(contents(next), Maskjpeg.repairJpeg(STORED)));
        Maskjpeg.release(next);
        throwsExactly("a release of another buffer", IllegalArgumentException.class, "still held",
                () -> Maskjpeg.release(ByteBuffer.allocateDirect(4)));
        throwsExactly("a cut mask in a buffer", MaskjpegException.class, "not a valid 5x3 mask payload (4 bytes)",
                () -> Maskjpeg.decodeMask(ByteBuffer.wrap(MASK, 0, 4), 5, 3));
        throwsExactly("an empty buffer", IllegalArgumentException.class, "empty payload",
                () -> Maskjpeg.repairJpeg(ByteBuffer.allocateDirect(0)));
        // Results dropped without release are released by the garbage collector's
        // finding them: many of 4 MiB each would exhaust nothing.
        for (int i = 0; i < 64; i++) Maskjpeg.decodeMask(in, 1024, 1024);
        System.gc();
    }

    static byte[] framedStored() {
        byte[] framed = new byte[STORED.length + 4];
        System.arraycopy(STORED, 0, framed, 3, STORED.length);
        return framed;
    }

    static byte[] contents(ByteBuffer buffer) {
        byte[] out = new byte[buffer.remaining()];
        buffer.duplicate().get(out);
        return out;
    }

    /** Every row of the table: through arrays, and (but for the 1 GiB one) through direct buffers. */
    static void conformance(String path) throws IOException {
        List<String> lines = Files.readAllLines(Paths.get(path), StandardCharsets.UTF_8);
        int rows = 0, skipped = 0;
        for (String line : lines) {
            if (line.isEmpty() || line.startsWith("#")) continue;
            String[] f = line.split("\t", -1);
            if (f.length != 7) {
                check("a row of 7 fields: " + line, false);
                continue;
            }
            String call = f[0], what = call + " " + f[1], outcome = f[5], expected = f[6];
            boolean mask = call.equals("decode_mask");
            long width = mask ? Long.parseLong(f[3]) : 0, height = mask ? Long.parseLong(f[4]) : 0;
            if (width != (int) width || height != (int) height) {
                skipped++;  // an int cannot hold it: the compiler refuses such a call
                continue;
            }
            rows++;
            byte[] input = f[2].startsWith("zeros:") ? new byte[Integer.parseInt(f[2].substring(6))] : hex(f[2]);
            Supplier<byte[]> viaArray = () -> mask ? Maskjpeg.decodeMask(input, (int) width, (int) height)
                    : Maskjpeg.repairJpeg(input);
            Supplier<byte[]> viaBuffer = () -> {
                ByteBuffer direct = ByteBuffer.allocateDirect(input.length).put(input);
                direct.flip();
                ByteBuffer out = mask ? Maskjpeg.decodeMask(direct, (int) width, (int) height)
                        : Maskjpeg.repairJpeg(direct);
                byte[] bytes = contents(out);
                Maskjpeg.release(out);
                return bytes;
            };
            row(what, outcome, expected, viaArray);
            if (!f[2].startsWith("zeros:")) row(what + " (direct buffer)", outcome, expected, viaBuffer);
        }
        check("the table has rows", rows > 0);
        System.out.println("java: " + rows + " conformance rows run, " + skipped + " skipped (width or height not an int)");
    }

    static void row(String what, String outcome, String expected, Supplier<byte[]> call) {
        switch (outcome) {
            case "ok":
                try {
                    check(what + ": a different result", hexOf(call.get()).equals(expected));
                } catch (RuntimeException e) {
                    check(what + ": " + e, false);
                }
                break;
            case "rejected":
                throwsExactly(what, MaskjpegException.class, expected, call::get);
                break;
            case "limit":
                throwsExactly(what, IllegalArgumentException.class, expected, call::get);
                break;
            default:
                check(what + ": unknown outcome " + outcome, false);
        }
    }

    /**
     * With no native anywhere: two calls, one error, the same both times.
     * Then, with library naming one through maskjpeg.library, a third call
     * loads it: nothing of the failures was kept.
     */
    static void unloadable(String library) {
        String[] messages = new String[2];
        for (int i = 0; i < 2; i++) {
            try {
                Maskjpeg.repairJpeg(STORED);
                check("call " + (i + 1) + " with no library: no exception", false);
            } catch (UnsatisfiedLinkError e) {
                messages[i] = e.getMessage();
                check("call " + (i + 1) + ": " + e.getMessage(), true);
            } catch (Throwable e) {
                check("call " + (i + 1) + " threw " + e + ", not UnsatisfiedLinkError", false);
            }
        }
        String m = messages[0];
        check("the two calls say the same: " + m + " / " + messages[1], m != null && m.equals(messages[1]));
        String unpackedTo = System.getProperty("jna.tmpdir");
        if (unpackedTo != null) {
            String[] files = new java.io.File(unpackedTo).list();
            check("the jar's native was unpacked to one file for both calls: " + Arrays.toString(files),
                    files != null && files.length == 1 && m != null && m.contains(files[0]));
        }
        for (String part : new String[] {"maskjpeg native library", "/libmaskjpeg.so on the class path",
                                         "libmaskjpeg.so.1", "jna.library.path (" + System.getProperty("jna.library.path")}) {
            check("the message names " + part + ": " + m, m != null && m.contains(part));
        }
        if (library != null) {
            System.setProperty("maskjpeg.library", library);
            check("a later call loads the library named then", Arrays.equals(Maskjpeg.repairJpeg(STORED),
                    hex("ffd8ffda000c03010002110311003f0012ff0034ffd9")));
        }
    }

    /** Under a small address space: a 1 GiB result cannot be had, and says so. */
    static void outOfMemory() throws IOException {
        // 64 MiB of 2-bit codes and 1 GiB of pixels.
        throwsExactly("a 16384x16384 mask", OutOfMemoryError.class, "needs 1140850688 bytes",
                () -> Maskjpeg.decodeMask(MASK, 16384, 16384));
        // The same payload with a result that fits decodes; a bad one is still bad data.
        check("a 1024x1024 mask decodes", Maskjpeg.decodeMask(MASK, 1024, 1024).length == 4 << 20);
        throwsExactly("a cut mask", MaskjpegException.class, "not a valid 5x3 mask payload (4 bytes)",
                () -> Maskjpeg.decodeMask(MASK, 0, 4, 5, 3));
        // 300 MiB whose first byte is 00 (a sparse file, mapped: outside the
        // small heap) fit, twice as much would not; it is never a JPEG.
        Path file = Files.createTempFile("maskjpeg-checks", ".bin");
        try (RandomAccessFile zeros = new RandomAccessFile(file.toFile(), "rw")) {
            zeros.setLength(300 << 20);
            ByteBuffer notJpeg = zeros.getChannel().map(FileChannel.MapMode.READ_ONLY, 0, 300 << 20);
            throwsExactly("300 MiB starting with 00", MaskjpegException.class,
                    "not a JPEG stream that can be repaired (314572800 bytes)", () -> Maskjpeg.repairJpeg(notJpeg));
        } finally {
            Files.delete(file);
        }
        // Results dropped without release come back once the collector finds
        // them: twelve of 128 MiB, more than the address space, one at a time.
        ByteBuffer in = ByteBuffer.allocateDirect(MASK.length).put(MASK);
        in.flip();
        int made = 0;
        for (int tries = 0; made < 12 && tries < 200; tries++) {
            try {
                Maskjpeg.decodeMask(in, 8192, 4096);
                made++;
            } catch (OutOfMemoryError e) {
                System.gc();
                try {
                    Thread.sleep(20);
                } catch (InterruptedException stop) {
                    break;
                }
            }
        }
        check("dropped results are released: " + made + " of 12 made", made == 12);
    }

    static byte[] hex(String s) {
        byte[] out = new byte[s.length() / 2];
        for (int i = 0; i < out.length; i++) out[i] = (byte) Integer.parseInt(s.substring(2 * i, 2 * i + 2), 16);
        return out;
    }

    static String hexOf(byte[] bytes) {
        StringBuilder s = new StringBuilder(2 * bytes.length);
        for (byte b : bytes) s.append(Character.forDigit((b >> 4) & 15, 16)).append(Character.forDigit(b & 15, 16));
        return s.toString();
    }

    static byte[] bytes(int... values) {
        byte[] out = new byte[values.length];
        for (int i = 0; i < values.length; i++) out[i] = (byte) values[i];
        return out;
    }
}
