// The .NET binding of maskjpeg: Maskjpeg.DecodeMask and Maskjpeg.RepairJpeg
// over the library's C functions, results as byte[], refusals as
// MaskjpegException. Built for netstandard2.0 (see README.md).
using System;
using System.Runtime.InteropServices;

[assembly: System.Reflection.AssemblyVersion("@VERSION@.0")]
[assembly: System.Reflection.AssemblyInformationalVersion("@VERSION@")]
[assembly: System.Runtime.Versioning.TargetFramework(".NETStandard,Version=v2.0",
                                                      FrameworkDisplayName = "")]

namespace MaskjpegNet
{
    /// <summary>A payload the library refuses, or an argument past its limits. The
    /// message says which.</summary>
    public sealed class MaskjpegException : ArgumentException
    {
        /// <summary>A refusal described by message.</summary>
        public MaskjpegException(string message) : base(message) { }
    }

    /// <summary>The library's two transforms. Every method may be called from
    /// any number of threads at once.</summary>
    public static class Maskjpeg
    {
        /// <summary>The most pixels, width * height, a mask may have.</summary>
        public const int MaxMaskPixels = 536870911;
        /// <summary>The longest input RepairJpeg takes.</summary>
        public const int MaxJpegInput = 1073741823;

        /// <summary>The RGBA pixels (4 bytes a pixel, rows with no gap) of an
        /// LZO1X-compressed 2-bit mask of width x height pixels.</summary>
        public static byte[] DecodeMask(byte[] payload, int width, int height)
        {
            if (payload == null) throw new ArgumentNullException(nameof(payload));
            return DecodeMask(payload, 0, payload.Length, width, height);
        }

        /// <summary>DecodeMask of payload[offset .. offset + count).</summary>
        public static unsafe byte[] DecodeMask(byte[] payload, int offset, int count, int width,
                                               int height)
        {
            CheckRange(payload, offset, count);
            CheckShape(width, height);
            CheckLength(count, int.MaxValue);
            fixed (byte* data = payload)
            {
                int size;
                IntPtr result = Native.DecodeMask(data + offset, count, width, height, out size);
                if (result == IntPtr.Zero)
                    throw new MaskjpegException(string.Format(
                        "not a valid {0}x{1} mask payload ({2} bytes)", width, height, count));
                return Take(result, size);
            }
        }

        /// <summary>The standard baseline JPEG stream for a stored one; a
        /// standard stream comes back unchanged.</summary>
        public static byte[] RepairJpeg(byte[] stored)
        {
            if (stored == null) throw new ArgumentNullException(nameof(stored));
            return RepairJpeg(stored, 0, stored.Length);
        }

        /// <summary>RepairJpeg of stored[offset .. offset + count).</summary>
        public static unsafe byte[] RepairJpeg(byte[] stored, int offset, int count)
        {
            CheckRange(stored, offset, count);
            CheckLength(count, MaxJpegInput);
            fixed (byte* data = stored)
            {
                int size;
                IntPtr result = Native.RepairJpeg(data + offset, count, out size);
                if (result == IntPtr.Zero)
                    throw new MaskjpegException(string.Format(
                        "not a JPEG stream that can be repaired ({0} bytes)", count));
                return Take(result, size);
            }
        }

        /// <summary>Which library the calls go to: "package" for the package's
        /// own native, "system" for an installed libmaskjpeg.so.1.</summary>
        public static string LibrarySource
        {
            get { return Native.FromSystem ? "system" : "package"; }
        }

        static void CheckRange(byte[] data, int offset, int count)
        {
            if (data == null) throw new ArgumentNullException(nameof(data));
            // Unsigned, so that offset + count cannot overflow past the check.
            if (offset < 0 || count < 0 || (uint)offset + (uint)count > (uint)data.Length)
                throw new ArgumentOutOfRangeException(nameof(count), string.Format(
                    "{0} bytes at offset {1} do not fit in {2} bytes", count, offset, data.Length));
        }

        static void CheckShape(int width, int height)
        {
            if (width <= 0)
                throw new MaskjpegException("width must be a positive 32-bit integer, not " + width);
            if (height <= 0)
                throw new MaskjpegException("height must be a positive 32-bit integer, not " + height);
            long pixels = (long)width * height;
            if (pixels > MaxMaskPixels)
                throw new MaskjpegException(string.Format(
                    "a {0}x{1} mask has {2} pixels; the library's limit is {3}", width, height,
                    pixels, MaxMaskPixels));
        }

        static void CheckLength(int count, int limit)
        {
            if (count == 0) throw new MaskjpegException("empty payload");
            if (count > limit)
                throw new MaskjpegException(string.Format(
                    "a payload of {0} bytes is larger than the library's limit of {1}", count, limit));
        }

        // The result copied into managed memory, and released whatever happens.
        static byte[] Take(IntPtr result, int size)
        {
            try
            {
                var bytes = new byte[size];
                Marshal.Copy(result, bytes, 0, size);
                return bytes;
            }
            finally
            {
                Native.Free(result);
            }
        }
    }

    // The library's functions. "maskjpeg" is the package's native: .NET finds
    // it in runtimes/<rid>/native/, Mono through Maskjpeg.dll.config. Where
    // neither has one for this platform, the installed library's soname
    // (libmaskjpeg.so.1) is loaded instead. Winapi is stdcall on 32-bit
    // Windows, the library's convention there, and the C convention
    // everywhere else.
    static unsafe class Native
    {
        // Which of the two is used: a fact of the process, found on the first
        // call and never changed.
        internal static readonly bool FromSystem = !Loads();

        static bool Loads()
        {
            try
            {
                Package.free_mask_buffer(IntPtr.Zero);  // releasing null does nothing
                return true;
            }
            catch (DllNotFoundException)
            {
                return false;
            }
            catch (EntryPointNotFoundException)
            {
                return false;
            }
        }

        internal static IntPtr DecodeMask(byte* data, int length, int width, int height, out int size)
        {
            return FromSystem ? Installed.decode_mask(data, length, width, height, out size)
                              : Package.decode_mask(data, length, width, height, out size);
        }

        internal static IntPtr RepairJpeg(byte* data, int length, out int size)
        {
            return FromSystem ? Installed.repair_jpeg(data, length, out size)
                              : Package.repair_jpeg(data, length, out size);
        }

        internal static void Free(IntPtr buffer)
        {
            if (FromSystem) Installed.free_mask_buffer(buffer);
            else Package.free_mask_buffer(buffer);
        }

        static class Package
        {
            const string Library = "maskjpeg";

            [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
            internal static extern IntPtr decode_mask(byte* data, int length, int width, int height,
                                                      out int size);

            [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
            internal static extern IntPtr repair_jpeg(byte* data, int length, out int size);

            [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
            internal static extern void free_mask_buffer(IntPtr buffer);
        }

        static class Installed
        {
            const string Library = "libmaskjpeg.so.1";

            [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
            internal static extern IntPtr decode_mask(byte* data, int length, int width, int height,
                                                      out int size);

            [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
            internal static extern IntPtr repair_jpeg(byte* data, int length, out int size);

            [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
            internal static extern void free_mask_buffer(IntPtr buffer);
        }
    }
}
