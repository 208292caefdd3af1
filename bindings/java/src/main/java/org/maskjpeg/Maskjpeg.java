package org.maskjpeg;

import com.sun.jna.Function;
import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.NativeLibrary;
import com.sun.jna.Platform;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;
import com.sun.jna.win32.StdCallLibrary;
import java.io.File;
import java.io.IOException;
import java.lang.ref.PhantomReference;
import java.lang.ref.ReferenceQueue;
import java.lang.ref.WeakReference;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.ConcurrentHashMap;

/**
 * maskjpeg's two transforms for Java, through JNA. Every method may be called
 * from any number of threads at once.
 *
 * <p>What the calls throw:
 * <ul>
 * <li>{@link MaskjpegException} (an {@code IllegalArgumentException}): the
 *     library refused the payload, which is not a valid mask of that size or
 *     not a JPEG stream that can be repaired;</li>
 * <li>{@code IllegalArgumentException}: an argument past the library's limits
 *     (a width or height below 1, more than {@link #MAX_MASK_PIXELS} pixels,
 *     an empty payload, a JPEG longer than {@link #MAX_JPEG_INPUT});</li>
 * <li>{@code IndexOutOfBoundsException}: an offset and length outside the
 *     array;</li>
 * <li>{@code NullPointerException}: a null array or buffer;</li>
 * <li>{@code OutOfMemoryError}: the C heap cannot give the call's memory;</li>
 * <li>{@code UnsatisfiedLinkError}: the native library cannot be loaded. Every
 *     call tries again, and each failure says the same: the library's name and
 *     every place it was looked for.</li>
 * </ul>
 *
 * <p>The library is the jar's own native for this platform, found under
 * JNA's resource prefix ({@code linux-x86-64/libmaskjpeg.so},
 * {@code win32-x86/maskjpeg.dll}, ...) and loaded with no library path set.
 * Where the jar has none, an installed library is loaded: the soname
 * {@code libmaskjpeg.so.1}, {@code libmaskjpeg.1.dylib}, or
 * {@code maskjpeg.dll}. The system property {@code maskjpeg.library} names
 * another file to load instead.
 */
public final class Maskjpeg {
    /** The most pixels, width * height, a mask may have. */
    public static final int MAX_MASK_PIXELS = 536870911;
    /** The longest input {@link #repairJpeg} takes. */
    public static final int MAX_JPEG_INPUT = 1073741823;

    /**
     * The library's functions as a JNA interface mapping, for a caller that
     * loads the library itself. The binding's calls go through a direct
     * mapping instead (native methods bound by {@code Native.register}),
     * whose call costs a fraction of a proxy's.
     */
    public interface Functions extends Library {
        Pointer decode_mask(Pointer data, int dataLen, int width, int height, IntByReference outSize);

        Pointer repair_jpeg(Pointer data, int dataLen, IntByReference outSize);

        void free_mask_buffer(Pointer buffer);
    }

    /** The same functions, stdcall, as they are on 32-bit Windows. */
    public interface StdCallFunctions extends Functions, StdCallLibrary {}

    // The loaded library and where it came from, set once a load succeeds and
    // the native methods of Direct are bound to it. A failed load leaves them
    // null, so the next call tries again (a class initializer would fail once
    // and leave the class unusable for good).
    private static volatile NativeLibrary library;
    private static volatile String source;
    // The file the jar's native was unpacked to, kept (under the class's
    // lock) from the first unpacking that succeeded: a retry loads that file
    // again rather than unpacking another copy. JNA marks the file it
    // unpacks to be deleted when the JVM exits.
    private static File unpacked;

    private Maskjpeg() {}

    /**
     * Where the library was loaded from: the file the jar's native was
     * unpacked to, or the name of the installed library. Loads it if no call
     * has yet.
     *
     * @throws UnsatisfiedLinkError if it cannot be loaded
     */
    public static String librarySource() {
        library();
        return source;
    }

    /** The RGBA pixels (4 bytes a pixel, rows with no gap) of an LZO1X 2-bit mask. */
    public static byte[] decodeMask(byte[] payload, int width, int height) {
        Objects.requireNonNull(payload, "payload");
        return decodeMask(payload, 0, payload.length, width, height);
    }

    /** {@link #decodeMask(byte[], int, int)} of payload[offset, offset + length). */
    public static byte[] decodeMask(byte[] payload, int offset, int length, int width, int height) {
        checkRange(payload, "payload", offset, length);
        long size = checkShape(width, height);
        checkLength(length, Integer.MAX_VALUE);
        library();
        try (Input input = new Input(payload, offset, length)) {
            return take(callDecodeMask(input.pointer, length, width, height, size));
        }
    }

    /**
     * {@link #decodeMask(byte[], int, int)} of the bytes from the buffer's
     * position to its limit, whose position is left unchanged. A direct
     * buffer is read where it lies, with no copy; another is copied once.
     * The result is a direct buffer over the library's own memory (no copy
     * either), released once it and every view of it are unreachable, or
     * at once by {@link #release(ByteBuffer)}. Its order is big-endian, as
     * every new ByteBuffer's is: {@code getInt} reads a pixel as 0xRRGGBBAA.
     */
    public static ByteBuffer decodeMask(ByteBuffer payload, int width, int height) {
        Objects.requireNonNull(payload, "payload");
        long size = checkShape(width, height);
        int length = payload.remaining();
        checkLength(length, Integer.MAX_VALUE);
        library();
        if (payload.isDirect()) {
            Pointer data = Native.getDirectBufferPointer(payload).share(payload.position());
            try {
                return Owned.wrap(callDecodeMask(data, length, width, height, size));
            } finally {
                reachable(payload);
            }
        }
        try (Input input = new Input(payload)) {
            return Owned.wrap(callDecodeMask(input.pointer, length, width, height, size));
        }
    }

    /** The standard baseline JPEG stream for a stored one; a standard one comes back unchanged. */
    public static byte[] repairJpeg(byte[] stored) {
        Objects.requireNonNull(stored, "stored");
        return repairJpeg(stored, 0, stored.length);
    }

    /** {@link #repairJpeg(byte[])} of stored[offset, offset + length). */
    public static byte[] repairJpeg(byte[] stored, int offset, int length) {
        checkRange(stored, "stored", offset, length);
        checkLength(length, MAX_JPEG_INPUT);
        library();
        try (Input input = new Input(stored, offset, length)) {
            return take(callRepairJpeg(input.pointer, length));
        }
    }

    /**
     * {@link #repairJpeg(byte[])} of the bytes from the buffer's position to
     * its limit, read and returned as {@link #decodeMask(ByteBuffer, int, int)}
     * does: a direct buffer with no copy, the result over the library's memory.
     */
    public static ByteBuffer repairJpeg(ByteBuffer stored) {
        Objects.requireNonNull(stored, "stored");
        int length = stored.remaining();
        checkLength(length, MAX_JPEG_INPUT);
        library();
        if (stored.isDirect()) {
            Pointer data = Native.getDirectBufferPointer(stored).share(stored.position());
            try {
                return Owned.wrap(callRepairJpeg(data, length));
            } finally {
                reachable(stored);
            }
        }
        try (Input input = new Input(stored)) {
            return Owned.wrap(callRepairJpeg(input.pointer, length));
        }
    }

    /**
     * Releases the library's memory under a buffer that
     * {@link #decodeMask(ByteBuffer, int, int)} or {@link #repairJpeg(ByteBuffer)}
     * returned, now rather than when the garbage collector finds it
     * unreachable. The buffer and every view of it must not be used after.
     *
     * @throws IllegalArgumentException if the buffer is not one those calls
     *     returned, or was released already
     */
    public static void release(ByteBuffer result) {
        Objects.requireNonNull(result, "result");
        Owned.release(result);
    }

    private static volatile Object lastInput;

    /**
     * Keeps a direct buffer reachable until the library has read it. The
     * library reads it by address, which the garbage collector does not see:
     * once a method makes no more use of the buffer, the compiler may treat it
     * as unreachable, and its cleaner could free the memory during the call.
     * A volatile write is a use that cannot be optimized away.
     */
    private static void reachable(ByteBuffer buffer) {
        lastInput = buffer;
        lastInput = null;
    }

    /**
     * The C functions the calls use, bound to the loaded library by JNA's
     * direct mapping: each call is one JNI call, with no proxy, no reflection
     * and no argument objects. A result's size comes back through an int[1]
     * of the call's own, which JNA passes as a pointer to its element.
     */
    private static final class Direct {
        static native Pointer decode_mask(Pointer data, int dataLen, int width, int height, int[] outSize);

        static native Pointer repair_jpeg(Pointer data, int dataLen, int[] outSize);

        static native void free_mask_buffer(Pointer buffer);

        private Direct() {}
    }

    /** A result of the library: its address and length. */
    private static final class Result {
        final Pointer pointer;
        final int size;

        Result(Pointer pointer, int size) {
            this.pointer = pointer;
            this.size = size;
        }
    }

    private static Result callDecodeMask(Pointer data, int length, int width, int height, long size) {
        int[] out = new int[1];
        Pointer result = Direct.decode_mask(data, length, width, height, out);
        if (result == null) {
            // No result is either a refused payload or memory that ran out.
            // The call holds the mask's 2-bit codes, a quarter byte a pixel
            // (rows padded to a byte), and then its pixels at once.
            needs("a " + width + "x" + height + " mask", (width + 3L) / 4 * height, size);
            throw new MaskjpegException("not a valid " + width + "x" + height + " mask payload ("
                    + length + " bytes)");
        }
        return new Result(result, out[0]);
    }

    private static Result callRepairJpeg(Pointer data, int length) {
        int[] out = new int[1];
        Pointer result = Direct.repair_jpeg(data, length, out);
        if (result == null) {
            String refused = "not a JPEG stream that can be repaired (" + length + " bytes)";
            // No JPEG is one byte long or starts with another byte than FF,
            // and the library refuses those before it allocates anything:
            // their refusal is never memory.
            if (length < 2 || data.getByte(0) != (byte) 0xFF) throw new MaskjpegException(refused);
            // The result may be up to twice the input: the largest block.
            // The library writes into a first buffer with room for the
            // input, a byte in 64 for stuffing and 69 bytes more; a scan
            // with more FF bytes than that is moved into a larger one while
            // the first is still held.
            long room = length / 64 + 64;
            ByteBuffer input = data.getByteBuffer(0, length);
            long ff = 0;
            for (int i = 0; i < length && ff <= room; i++) {
                if (input.get(i) == (byte) 0xFF) ff++;
            }
            if (ff > room) {
                long first = length + room + 5;
                needs("repairing " + length + " bytes (a result beside the " + first
                        + "-byte buffer it outgrew)", first, 2L * length);
            } else {
                needs("repairing " + length + " bytes", 2L * length);
            }
            throw new MaskjpegException(refused);
        }
        return new Result(result, out[0]);
    }

    /**
     * Throws OutOfMemoryError if the C heap cannot give blocks of these sizes,
     * all held at once as the call holds them, now. They are released at
     * once, never touched.
     */
    private static void needs(String what, long... sizes) {
        long[] blocks = new long[sizes.length];
        try {
            for (int i = 0; i < sizes.length; i++) {
                blocks[i] = Native.malloc(sizes[i]);
                if (blocks[i] == 0) {
                    long all = 0;
                    for (long size : sizes) all += size;
                    throw new OutOfMemoryError(what + " needs " + all
                            + " bytes of native memory, which could not be allocated");
                }
            }
        } finally {
            for (long block : blocks) {
                if (block != 0) Native.free(block);
            }
        }
    }

    private static void checkRange(byte[] data, String name, int offset, int length) {
        Objects.requireNonNull(data, name);
        if (offset < 0 || length < 0 || offset > data.length - length) {
            throw new IndexOutOfBoundsException(length + " bytes at offset " + offset
                    + " do not fit in " + data.length + " bytes");
        }
    }

    /** The result's length in bytes, once width and height are within the limits. */
    private static long checkShape(int width, int height) {
        if (width <= 0) throw new IllegalArgumentException("width must be a positive 32-bit integer, not " + width);
        if (height <= 0) {
            throw new IllegalArgumentException("height must be a positive 32-bit integer, not " + height);
        }
        long pixels = (long) width * height;
        if (pixels > MAX_MASK_PIXELS) {
            throw new IllegalArgumentException("a " + width + "x" + height + " mask has " + pixels
                    + " pixels; the library's limit is " + MAX_MASK_PIXELS);
        }
        return 4 * pixels;
    }

    private static void checkLength(int length, int limit) {
        if (length == 0) throw new IllegalArgumentException("empty payload");
        if (length > limit) {
            throw new IllegalArgumentException("a payload of " + length
                    + " bytes is larger than the library's limit of " + limit);
        }
    }

    /**
     * The input in native memory for the call: the library reads it while the
     * garbage collector may move the array, so JNA's copy-in of a byte[] would
     * be made anyway; this one copies only the range asked for.
     */
    private static final class Input implements AutoCloseable {
        final Pointer pointer;
        private final long address;

        Input(byte[] data, int offset, int length) {
            address = allocate(length);
            pointer = new Pointer(address);
            pointer.write(0, data, offset, length);
        }

        /** The remaining bytes of a heap buffer; its position is left as it was. */
        Input(ByteBuffer data) {
            int length = data.remaining();
            address = allocate(length);
            pointer = new Pointer(address);
            if (data.hasArray()) {
                pointer.write(0, data.array(), data.arrayOffset() + data.position(), length);
            } else {
                pointer.getByteBuffer(0, length).put(data.duplicate());
            }
        }

        private static long allocate(int length) {
            long address = Native.malloc(length);
            if (address == 0) {
                throw new OutOfMemoryError("a copy of the " + length
                        + "-byte payload needs native memory, which could not be allocated");
            }
            return address;
        }

        @Override
        public void close() {
            Native.free(address);
        }
    }

    /** The result copied into a Java array, and released whatever happens. */
    private static byte[] take(Result result) {
        try {
            return result.pointer.getByteArray(0, result.size);
        } finally {
            Direct.free_mask_buffer(result.pointer);
        }
    }

    /**
     * Results handed out as direct buffers over the library's memory. Each is
     * released once, either by {@link Maskjpeg#release} or when the buffer
     * becomes unreachable: a view of a direct buffer (slice, duplicate,
     * read-only) holds the buffer it came from, so the memory stays while any
     * view does. A daemon thread releases what the garbage collector finds.
     */
    private static final class Owned extends PhantomReference<ByteBuffer> {
        private static final ReferenceQueue<ByteBuffer> QUEUE = new ReferenceQueue<>();
        private static final Map<Long, Owned> LIVE = new ConcurrentHashMap<>();
        private static volatile Thread releaser;

        private final Result result;
        private final long address;
        // The buffer handed out, to tell it from a later result at the same
        // address: the library may reuse memory released before.
        private final WeakReference<ByteBuffer> handedOut;

        private Owned(ByteBuffer buffer, Result result) {
            super(buffer, QUEUE);
            this.result = result;
            this.address = Pointer.nativeValue(result.pointer);
            this.handedOut = new WeakReference<>(buffer);
        }

        static ByteBuffer wrap(Result result) {
            ByteBuffer buffer;
            try {
                // JNA hands the buffer out in the platform's order; every
                // other ByteBuffer starts big-endian, views of this one too.
                buffer = result.pointer.getByteBuffer(0, result.size).order(ByteOrder.BIG_ENDIAN);
            } catch (RuntimeException | Error e) {
                Direct.free_mask_buffer(result.pointer);
                throw e;
            }
            Owned owned = new Owned(buffer, result);
            LIVE.put(owned.address, owned);
            startReleaser();
            return buffer;
        }

        static void release(ByteBuffer buffer) {
            Owned owned = buffer.isDirect() ? LIVE.get(Pointer.nativeValue(Native.getDirectBufferPointer(buffer)))
                                            : null;
            if (owned == null || owned.handedOut.get() != buffer || !LIVE.remove(owned.address, owned)) {
                throw new IllegalArgumentException("not a result of decodeMask or repairJpeg that is still held");
            }
            owned.clear();
            owned.free();
        }

        private void free() {
            Direct.free_mask_buffer(result.pointer);
        }

        private static void startReleaser() {
            if (releaser == null) startReleaserOnce();
        }

        private static synchronized void startReleaserOnce() {
            if (releaser != null) return;
            releaser = new Thread(() -> {
                while (true) {
                    try {
                        Owned owned = (Owned) QUEUE.remove();
                        // Gone already when release() had it first.
                        if (LIVE.remove(owned.address, owned)) owned.free();
                    } catch (InterruptedException e) {
                        // A daemon: it ends with the JVM.
                    }
                }
            }, "maskjpeg-release");
            releaser.setDaemon(true);
            releaser.start();
        }
    }

    /**
     * Loads the library and binds Direct's methods to it, on the first call
     * that succeeds in loading it; every call makes sure of it before it
     * calls Direct.
     */
    private static void library() {
        if (library != null) return;
        synchronized (Maskjpeg.class) {
            if (library == null) load();
        }
    }

    private static void load() {
        // The calling convention of each function JNA binds comes from the
        // library's options: stdcall on 32-bit Windows.
        boolean stdcall = Platform.isWindows() && !Platform.is64Bit();
        Map<String, Object> options = Collections.singletonMap(Library.OPTION_CALLING_CONVENTION,
                stdcall ? Function.ALT_CONVENTION : Function.C_CONVENTION);
        List<String> tried = new ArrayList<>();
        List<String> errors = new ArrayList<>();
        String named = System.getProperty("maskjpeg.library");
        if (named != null) {
            tried.add("the file the system property maskjpeg.library names, " + named);
            tryLoad(named, options, errors);
            if (library == null) throw notLoaded(tried, errors);
            return;
        }
        String resource = Platform.RESOURCE_PREFIX + "/" + System.mapLibraryName("maskjpeg");
        tried.add("the jar's native for this platform, " + resource + " on the class path");
        if (unpacked == null) {
            try {
                unpacked = Native.extractFromResourcePath("maskjpeg", Maskjpeg.class.getClassLoader());
            } catch (IOException | UnsatisfiedLinkError noneForThisPlatform) {
                errors.add(String.valueOf(noneForThisPlatform.getMessage()));
            }
        }
        if (unpacked != null) {
            tryLoad(unpacked.getAbsolutePath(), options, errors);
            if (library != null) return;
        }
        // The soname, which every install has, rather than the development
        // symlink that JNA's own mapping of "maskjpeg" would look for.
        String installed = Platform.isWindows() ? "maskjpeg.dll"
                : Platform.isMac() ? "libmaskjpeg.1.dylib" : "libmaskjpeg.so.1";
        String path = System.getProperty("jna.library.path");
        tried.add("the installed " + installed + " in jna.library.path ("
                + (path == null ? "not set" : path) + ") and the system's library search path ("
                + (Platform.isWindows() ? "PATH" : Platform.isMac() ? "DYLD_LIBRARY_PATH, /usr/local/lib, /usr/lib"
                        : "LD_LIBRARY_PATH, the ld.so cache, /lib, /usr/lib") + ")");
        tryLoad(installed, options, errors);
        if (library == null) throw notLoaded(tried, errors);
    }

    private static void tryLoad(String name, Map<String, Object> options, List<String> errors) {
        try {
            NativeLibrary loaded = NativeLibrary.getInstance(name, options);
            // A library that lacks a function fails here, as a proxy's load
            // would not until the call.
            Native.register(Direct.class, loaded);
            source = name;
            library = loaded;
        } catch (UnsatisfiedLinkError e) {
            errors.add(String.valueOf(e.getMessage()));
        }
    }

    private static UnsatisfiedLinkError notLoaded(List<String> tried, List<String> errors) {
        return new UnsatisfiedLinkError("the maskjpeg native library could not be loaded for "
                + Platform.RESOURCE_PREFIX + "; looked for " + String.join("; then ", tried)
                + ". JNA said: " + String.join(" | ", errors).replace('\n', ' '));
    }
}
