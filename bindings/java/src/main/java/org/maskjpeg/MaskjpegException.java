package org.maskjpeg;

/** A payload the library refuses, or an argument past its limits; the message says which. */
public final class MaskjpegException extends IllegalArgumentException {
    private static final long serialVersionUID = 1L;

    public MaskjpegException(String message) {
        super(message);
    }
}
