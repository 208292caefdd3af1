package org.maskjpeg;

import com.sun.jna.Function;
import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.Platform;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;
import com.sun.jna.win32.StdCallLibrary;
import java.io.File;
import java.io.IOException;
import java.util.Collections;
import java.util.Map;

/**
 * maskjpeg's two transforms for Java, through JNA. Results are byte arrays;
 * a refused payload or an argument past the library's limits throws
 * {@link MaskjpegException}. Every method may be called from any number of
 * threads at once.
 *
 * <p>The library is the jar's own native for this platform, found under
 * JNA's resource prefix ({@code linux-x86-64/libmaskjpeg.so},
 * {@code win32-x86/maskjpeg.dll}, ...) and loaded with no library path set.
 * Where the jar has none, an installed library is loaded: the soname
 * {@code libmaskjpeg.so.1}, or {@code maskjpeg.dll}. The system property
 * {@code maskjpeg.library} names another file to load instead.
 */
public final class Maskjpeg {
    /** The most pixels, width * height, a mask may have. */
    public static final int MAX_MASK_PIXELS = 536870911;
    /** The longest input {@link #repairJpeg} takes. */
    public static final int MAX_JPEG_INPUT = 1073741823;

    /** The library's functions. */
    public interface Functions extends Library {
        Pointer decode_mask(Pointer data, int dataLen, int width, int height, IntByReference outSize);

        Pointer repair_jpeg(Pointer data, int dataLen, IntByReference outSize);

        void free_mask_buffer(Pointer buffer);
    }

    /** The same functions, stdcall, as they are on 32-bit Windows. */
    public interface StdCallFunctions extends Functions, StdCallLibrary {}

    private static final class Loaded {
        static final String SOURCE;
        static final Functions LIBRARY;

        static {
            String[] source = new String[1];
            LIBRARY = load(source);
            SOURCE = source[0];
        }
    }

    private Maskjpeg() {}

    /**
     * Where the library was loaded from: the file the jar's native was
     * unpacked to, or the name of the installed library.
     */
    public static String librarySource() {
        return Loaded.SOURCE;
    }

    /** The RGBA pixels (4 bytes a pixel, rows with no gap) of an LZO1X 2-bit mask. */
    public static byte[] decodeMask(byte[] payload, int width, int height) {
        return decodeMask(payload, 0, payload.length, width, height);
    }

    /** {@link #decodeMask(byte[], int, int)} of payload[offset, offset + length). */
    public static byte[] decodeMask(byte[] payload, int offset, int length, int width, int height) {
        checkRange(payload, offset, length);
        if (width <= 0) throw new MaskjpegException("width must be a positive 32-bit integer, not " + width);
        if (height <= 0) throw new MaskjpegException("height must be a positive 32-bit integer, not " + height);
        long pixels = (long) width * height;
        if (pixels > MAX_MASK_PIXELS) {
            throw new MaskjpegException("a " + width + "x" + height + " mask has " + pixels
                    + " pixels; the library's limit is " + MAX_MASK_PIXELS);
        }
        checkLength(length, Integer.MAX_VALUE);
        IntByReference size = new IntByReference();
        Pointer result;
        try (Input input = new Input(payload, offset, length)) {
            result = Loaded.LIBRARY.decode_mask(input.memory, length, width, height, size);
        }
        if (result == null) {
            throw new MaskjpegException("not a valid " + width + "x" + height + " mask payload ("
                    + length + " bytes)");
        }
        return take(result, size.getValue());
    }

    /** The standard baseline JPEG stream for a stored one; a standard one comes back unchanged. */
    public static byte[] repairJpeg(byte[] stored) {
        return repairJpeg(stored, 0, stored.length);
    }

    /** {@link #repairJpeg(byte[])} of stored[offset, offset + length). */
    public static byte[] repairJpeg(byte[] stored, int offset, int length) {
        checkRange(stored, offset, length);
        checkLength(length, MAX_JPEG_INPUT);
        IntByReference size = new IntByReference();
        Pointer result;
        try (Input input = new Input(stored, offset, length)) {
            result = Loaded.LIBRARY.repair_jpeg(input.memory, length, size);
        }
        if (result == null) {
            throw new MaskjpegException("not a JPEG stream that can be repaired (" + length + " bytes)");
        }
        return take(result, size.getValue());
    }

    private static void checkRange(byte[] data, int offset, int length) {
        if (offset < 0 || length < 0 || offset > data.length - length) {
            throw new IndexOutOfBoundsException(length + " bytes at offset " + offset
                    + " do not fit in " + data.length + " bytes");
        }
    }

    private static void checkLength(int length, int limit) {
        if (length == 0) throw new MaskjpegException("empty payload");
        if (length > limit) {
            throw new MaskjpegException("a payload of " + length
                    + " bytes is larger than the library's limit of " + limit);
        }
    }

    /**
     * The input in native memory for the call: the library reads it while the
     * garbage collector may move the array, so JNA's copy-in of a byte[] would
     * be made anyway; this one copies only the range asked for.
     */
    private static final class Input implements AutoCloseable {
        final com.sun.jna.Memory memory;

        Input(byte[] data, int offset, int length) {
            memory = new com.sun.jna.Memory(length);
            memory.write(0, data, offset, length);
        }

        @Override
        public void close() {
            memory.close();
        }
    }

    /** The result copied into a Java array, and released whatever happens. */
    private static byte[] take(Pointer result, int size) {
        try {
            return result.getByteArray(0, size);
        } finally {
            Loaded.LIBRARY.free_mask_buffer(result);
        }
    }

    private static Functions load(String[] source) {
        boolean stdcall = Platform.isWindows() && !Platform.is64Bit();
        Class<? extends Functions> type = stdcall ? StdCallFunctions.class : Functions.class;
        Map<String, Object> options = Collections.singletonMap(Library.OPTION_CALLING_CONVENTION,
                stdcall ? Function.ALT_CONVENTION : Function.C_CONVENTION);
        String named = System.getProperty("maskjpeg.library");
        if (named != null) {
            source[0] = named;
            return Native.load(named, type, options);
        }
        File unpacked = null;
        try {
            unpacked = Native.extractFromResourcePath("maskjpeg", Maskjpeg.class.getClassLoader());
        } catch (IOException | UnsatisfiedLinkError noneForThisPlatform) {
            // Not in the jar: the installed library below.
        }
        if (unpacked != null) {
            source[0] = unpacked.getAbsolutePath();
            return Native.load(source[0], type, options);
        }
        // The soname, which every install has, rather than the development
        // symlink that JNA's own mapping of "maskjpeg" would look for.
        source[0] = Platform.isWindows() ? "maskjpeg"
                : Platform.isMac() ? "libmaskjpeg.1.dylib" : "libmaskjpeg.so.1";
        return Native.load(source[0], type, options);
    }
}
