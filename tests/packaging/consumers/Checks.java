// What the maskjpeg jar must do beyond the example's output: load the
// native from inside itself, take a range of an array, and refuse with
// messages that name the limit or the refusal. Prints "N passed, N failed".
import java.util.Arrays;
import org.maskjpeg.Maskjpeg;
import org.maskjpeg.MaskjpegException;

public final class Checks {
    static int passed, failed;

    static void check(String name, boolean ok) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL: " + name);
        }
    }

    static void refuses(String name, Runnable call, String message) {
        try {
            call.run();
            check(name + ": no exception", false);
        } catch (MaskjpegException e) {
            check(name + ": \"" + e.getMessage() + "\" lacks \"" + message + "\"", e.getMessage().contains(message));
        }
    }

    public static void main(String[] args) {
        byte[] mask = {0x17, (byte) 0xE4, 0x03, 0x1B, 0x02, (byte) 0xFF, (byte) 0xFE, 0x11, 0x00, 0x00};
        byte[] stored = {(byte) 0xFF, (byte) 0xD8, (byte) 0xFF, (byte) 0xA0, (byte) 0xFF, (byte) 0xDA, 0x00,
                0x09, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x12, (byte) 0xFF, 0x34, (byte) 0xFF, (byte) 0xD9};
        String source = Maskjpeg.librarySource();
        // The file JNA unpacked the jar's native to, not an installed library's name.
        check("the native comes from the jar, not " + source, new java.io.File(source).isAbsolute());

        byte[] whole = Maskjpeg.repairJpeg(stored);
        byte[] framed = new byte[stored.length + 4];
        System.arraycopy(stored, 0, framed, 3, stored.length);
        check("a range gives what the whole array gives",
                Arrays.equals(Maskjpeg.repairJpeg(framed, 3, stored.length), whole));
        check("a standard stream comes back unchanged", Arrays.equals(Maskjpeg.repairJpeg(whole), whole));

        refuses("not a JPEG", () -> Maskjpeg.repairJpeg(new byte[] {0, 1, 2}),
                "not a JPEG stream that can be repaired (3 bytes)");
        refuses("empty", () -> Maskjpeg.repairJpeg(new byte[0]), "empty payload");
        refuses("cut mask", () -> Maskjpeg.decodeMask(mask, 0, 4, 5, 3), "not a valid 5x3 mask payload (4 bytes)");
        refuses("zero width", () -> Maskjpeg.decodeMask(mask, 0, 3), "width must be a positive 32-bit integer, not 0");
        refuses("too many pixels", () -> Maskjpeg.decodeMask(mask, 32768, 16384),
                "a 32768x16384 mask has 536870912 pixels; the library's limit is 536870911");
        try {
            Maskjpeg.repairJpeg(stored, 10, stored.length);
            check("a range past the end: no exception", false);
        } catch (IndexOutOfBoundsException expected) {
            check("a range past the end", true);
        }
        System.out.println("java: " + passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
