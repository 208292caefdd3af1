// maskjpeg from Java, through the maskjpeg jar (bindings/java), whose JNA
// binding loads the native for this platform from inside the jar: decode a
// mask, repair a stored JPEG, show a rejection.
import java.util.StringJoiner;
import org.maskjpeg.Maskjpeg;
import org.maskjpeg.MaskjpegException;

public final class DecodeAndRepair {
    public static void main(String[] args) {
        byte[] mask5x3 = bytes(0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00);
        byte[] storedJpeg = bytes(0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01,
                0x00, 0x02, 0x11, 0x03, 0x11, 0x12, 0xFF, 0x34, 0xFF, 0xD9);
        byte[] notAJpeg = bytes(0x00, 0x01, 0x02);

        byte[] rgba = Maskjpeg.decodeMask(mask5x3, 5, 3);
        StringJoiner alpha = new StringJoiner(" ");
        for (int i = 3; i < rgba.length; i += 4) alpha.add(Integer.toString(rgba[i] & 0xFF));
        System.out.println("decode_mask 5x3: " + rgba.length + " bytes, alpha " + alpha);

        byte[] jpeg = Maskjpeg.repairJpeg(storedJpeg);
        StringJoiner hex = new StringJoiner(" ");
        for (byte b : jpeg) hex.add(String.format("%02X", b & 0xFF));
        System.out.println("repair_jpeg: " + storedJpeg.length + " bytes in, " + jpeg.length
                + " bytes out: " + hex);

        try {
            Maskjpeg.repairJpeg(notAJpeg);
            System.exit(1);
        } catch (MaskjpegException rejected) {
            System.out.println("rejected: " + notAJpeg.length
                    + " bytes that are not a JPEG give no result, size 0");
        }
    }

    static byte[] bytes(int... values) {
        byte[] out = new byte[values.length];
        for (int i = 0; i < values.length; i++) out[i] = (byte) values[i];
        return out;
    }
}
