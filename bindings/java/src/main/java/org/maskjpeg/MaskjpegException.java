package org.maskjpeg;

/**
 * A payload the library refuses: not a valid mask of the size asked for, or
 * not a JPEG stream that can be repaired. The message says which.
 *
 * <p>Unchecked, as the argument checks of the JDK's own decoders are: a bad
 * payload is a bad argument, which most callers pass on rather than handle
 * at each call. It is an {@code IllegalArgumentException}, so a handler for
 * those also takes the arguments past the library's limits, which are plain
 * {@code IllegalArgumentException}s.
 */
public final class MaskjpegException extends IllegalArgumentException {
    private static final long serialVersionUID = 1L;

    public MaskjpegException(String message) {
        super(message);
    }
}
