// The .NET binding of maskjpeg: Maskjpeg.DecodeMask and Maskjpeg.RepairJpeg
// over the library's C functions, results as byte[] (a new one, or written
// into the caller's with the destination overloads), refused payloads as
// System.IO.InvalidDataException (sealed, so not a type of this library's),
// arguments past the limits as ArgumentException. Built for netstandard2.0
// (see README.md).
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;

[assembly: System.Reflection.AssemblyVersion("@VERSION@.0")]
[assembly: System.Reflection.AssemblyInformationalVersion("@VERSION@")]
[assembly: System.Runtime.Versioning.TargetFramework(".NETStandard,Version=v2.0",
                                                      FrameworkDisplayName = "")]

namespace MaskjpegNet
{
    /// <summary>The library's two transforms. Every method may be called from
    /// any number of threads at once.</summary>
    /// <remarks>
    /// Each call throws <see cref="InvalidDataException"/> for a payload the
    /// library refuses (corrupt data); <see cref="ArgumentOutOfRangeException"/> (or
    /// <see cref="ArgumentException"/> for an empty payload) for an argument
    /// past the library's limits or .NET's array limit, with ParamName the
    /// parameter's name; <see cref="ArgumentNullException"/> for a null array;
    /// <see cref="OutOfMemoryException"/> when the native heap cannot give the
    /// call's memory; <see cref="DllNotFoundException"/>, the same on every
    /// call, when the native library cannot be loaded.
    /// </remarks>
    public static class Maskjpeg
    {
        /// <summary>The most pixels, width * height, a mask may have.</summary>
        public const int MaxMaskPixels = 536870911;
        /// <summary>The longest input RepairJpeg takes.</summary>
        public const int MaxJpegInput = 1073741823;
        /// <summary>The longest byte[] .NET makes (2,147,483,591): a mask's
        /// result, 4 bytes a pixel, must fit one, so masks of 536,870,898 to
        /// MaxMaskPixels pixels are refused although the library takes them.</summary>
        public const int MaxArrayLength = 0x7FFFFFC7;

        /// <summary>The RGBA pixels (4 bytes a pixel, rows with no gap) of an
        /// LZO1X-compressed 2-bit mask of width x height pixels.</summary>
        public static byte[] DecodeMask(byte[] payload, int width, int height)
        {
            if (payload == null) throw new ArgumentNullException(nameof(payload));
            CheckShape(width, height);
            CheckLength(payload.Length, int.MaxValue, nameof(payload));
            return Decode(payload, 0, payload.Length, width, height);
        }

        /// <summary>DecodeMask of payload[offset .. offset + count).</summary>
        public static byte[] DecodeMask(byte[] payload, int offset, int count, int width, int height)
        {
            CheckRange(payload, offset, count, nameof(payload));
            CheckShape(width, height);
            CheckLength(count, int.MaxValue, nameof(count));
            return Decode(payload, offset, count, width, height);
        }

        /// <summary>DecodeMask of payload[offset .. offset + count), its pixels
        /// written into destination from destinationOffset rather than into
        /// a new array; returns how many bytes it wrote, 4 * width * height.
        /// A caller that decodes many masks passes the same destination each
        /// time, so that no call allocates: a new large array (85,000 bytes
        /// or more under .NET, 8,000 under Mono) is the runtime's
        /// large-object heap's, whose allocation and collection can cost
        /// several times the decoding. A destination with less
        /// room than that from destinationOffset is an ArgumentException
        /// (ParamName destination) that gives the size needed; the library
        /// is not called, and nothing is written.</summary>
        public static int DecodeMask(byte[] payload, int offset, int count, int width, int height,
                                     byte[] destination, int destinationOffset)
        {
            CheckRange(payload, offset, count, nameof(payload));
            CheckShape(width, height);
            CheckLength(count, int.MaxValue, nameof(count));
            CheckRoom(destination, destinationOffset, 4L * width * height);
            bool system = Native.FromSystem();
            int size;
            IntPtr result = CallDecode(system, payload, offset, count, width, height, out size);
            return CopyInto(system, result, size, destination, destinationOffset);
        }

        /// <summary>DecodeMask of the whole payload into destination from its
        /// start; see the overload with offsets.</summary>
        public static int DecodeMask(byte[] payload, int width, int height, byte[] destination)
        {
            if (payload == null) throw new ArgumentNullException(nameof(payload));
            CheckShape(width, height);
            CheckLength(payload.Length, int.MaxValue, nameof(payload));
            CheckRoom(destination, 0, 4L * width * height);
            bool system = Native.FromSystem();
            int size;
            IntPtr result = CallDecode(system, payload, 0, payload.Length, width, height, out size);
            return CopyInto(system, result, size, destination, 0);
        }

        /// <summary>The standard baseline JPEG stream for a stored one; a
        /// standard stream comes back unchanged.</summary>
        public static byte[] RepairJpeg(byte[] stored)
        {
            if (stored == null) throw new ArgumentNullException(nameof(stored));
            CheckLength(stored.Length, MaxJpegInput, nameof(stored));
            return Repair(stored, 0, stored.Length);
        }

        /// <summary>RepairJpeg of stored[offset .. offset + count).</summary>
        public static byte[] RepairJpeg(byte[] stored, int offset, int count)
        {
            CheckRange(stored, offset, count, nameof(stored));
            CheckLength(count, MaxJpegInput, nameof(count));
            return Repair(stored, offset, count);
        }

        /// <summary>RepairJpeg of stored[offset .. offset + count), the stream
        /// written into destination from destinationOffset rather than into
        /// a new array; returns how many bytes it wrote. As for DecodeMask's
        /// destination overloads, a caller that repairs many streams passes
        /// the same destination each time; its room needed is known only
        /// once the library has made the stream (at most twice count), and
        /// a destination with less room from destinationOffset is an
        /// ArgumentException (ParamName destination) that gives the size
        /// needed, with nothing written.</summary>
        public static int RepairJpeg(byte[] stored, int offset, int count, byte[] destination,
                                     int destinationOffset)
        {
            CheckRange(stored, offset, count, nameof(stored));
            CheckLength(count, MaxJpegInput, nameof(count));
            CheckRoom(destination, destinationOffset, 0);
            bool system = Native.FromSystem();
            int size;
            IntPtr result = CallRepair(system, stored, offset, count, out size);
            return CopyInto(system, result, size, destination, destinationOffset);
        }

        /// <summary>RepairJpeg of the whole stored stream into destination
        /// from its start; see the overload with offsets.</summary>
        public static int RepairJpeg(byte[] stored, byte[] destination)
        {
            if (stored == null) throw new ArgumentNullException(nameof(stored));
            CheckLength(stored.Length, MaxJpegInput, nameof(stored));
            CheckRoom(destination, 0, 0);
            bool system = Native.FromSystem();
            int size;
            IntPtr result = CallRepair(system, stored, 0, stored.Length, out size);
            return CopyInto(system, result, size, destination, 0);
        }

        /// <summary>Which library the calls go to: "package" for the package's
        /// own native, "system" for an installed one (libmaskjpeg.so.1,
        /// libmaskjpeg.1.dylib or maskjpeg.dll). Loads it if no call has yet,
        /// and throws as the calls do when it cannot.</summary>
        public static string LibrarySource
        {
            get { return Native.FromSystem() ? "system" : "package"; }
        }

        static byte[] Decode(byte[] payload, int offset, int count, int width, int height)
        {
            bool system = Native.FromSystem();
            int size;
            IntPtr result = CallDecode(system, payload, offset, count, width, height, out size);
            return Take(system, result, size);
        }

        static byte[] Repair(byte[] stored, int offset, int count)
        {
            bool system = Native.FromSystem();
            int size;
            IntPtr result = CallRepair(system, stored, offset, count, out size);
            return Take(system, result, size);
        }

        // The library's result (never null: a refusal throws) and its size.
        static unsafe IntPtr CallDecode(bool system, byte[] payload, int offset, int count, int width,
                                        int height, out int size)
        {
            IntPtr result;
            fixed (byte* data = payload)
                result = Native.DecodeMask(system, data + offset, count, width, height, out size);
            if (result == IntPtr.Zero)
            {
                // No result is a refused payload or memory that ran out. The
                // call holds the mask's 2-bit codes, a quarter byte a pixel
                // (rows padded to a byte), and then its pixels at once.
                Needs(string.Format("a {0}x{1} mask", width, height), (width + 3L) / 4 * height,
                      4L * width * height);
                throw new InvalidDataException(string.Format(
                    "not a valid {0}x{1} mask payload ({2} bytes)", width, height, count));
            }
            return result;
        }

        static unsafe IntPtr CallRepair(bool system, byte[] stored, int offset, int count, out int size)
        {
            IntPtr result;
            fixed (byte* data = stored)
                result = Native.RepairJpeg(system, data + offset, count, out size);
            if (result == IntPtr.Zero)
            {
                string refused = string.Format("not a JPEG stream that can be repaired ({0} bytes)", count);
                // No JPEG is one byte long or starts with another byte than
                // FF, and the library refuses those before it allocates
                // anything: their refusal is never memory.
                if (count < 2 || stored[offset] != 0xFF) throw new InvalidDataException(refused);
                // The result may be up to twice the input: the largest block.
                // The library writes into a first buffer with room for the
                // input, a byte in 64 for stuffing and 69 bytes more; a scan
                // with more FF bytes than that is moved into a larger one
                // while the first is still held.
                long room = count / 64 + 64, ff = 0;
                for (int i = offset, end = offset + count; i < end && ff <= room; i++)
                    if (stored[i] == 0xFF) ff++;
                if (ff > room)
                {
                    long first = count + room + 5;
                    Needs(string.Format("repairing {0} bytes (a result beside the {1}-byte buffer it outgrew)",
                                        count, first), first, 2L * count);
                }
                else
                {
                    Needs(string.Format("repairing {0} bytes", count), 2L * count);
                }
                throw new InvalidDataException(refused);
            }
            return result;
        }

        // Throws OutOfMemoryException if the native heap cannot give blocks of
        // these sizes, all held at once as the call holds them, now. They are
        // released at once, never touched.
        static void Needs(string what, params long[] sizes)
        {
            var blocks = new IntPtr[sizes.Length];
            try
            {
                for (int i = 0; i < sizes.Length; i++)
                    blocks[i] = Marshal.AllocHGlobal(new IntPtr(sizes[i]));
            }
            catch (OutOfMemoryException)
            {
                long all = 0;
                foreach (long size in sizes) all += size;
                throw new OutOfMemoryException(string.Format(
                    "{0} needs {1} bytes of native memory, which could not be allocated", what, all));
            }
            finally
            {
                foreach (IntPtr block in blocks)
                    if (block != IntPtr.Zero) Marshal.FreeHGlobal(block);
            }
        }

        static void CheckRange(byte[] data, int offset, int count, string name)
        {
            if (data == null) throw new ArgumentNullException(name);
            if (offset < 0 || offset > data.Length)
                throw new ArgumentOutOfRangeException(nameof(offset), string.Format(
                    "offset {0} is outside the {1} bytes of {2}", offset, data.Length, name));
            if (count < 0 || count > data.Length - offset)
                throw new ArgumentOutOfRangeException(nameof(count), string.Format(
                    "{0} bytes at offset {1} do not fit in {2} bytes", count, offset, data.Length));
        }

        // A destination that can take need bytes from offset (need 0: not
        // known before the call, checked again by CopyInto).
        static void CheckRoom(byte[] destination, int offset, long need)
        {
            if (destination == null) throw new ArgumentNullException(nameof(destination));
            if (offset < 0 || offset > destination.Length)
                throw new ArgumentOutOfRangeException("destinationOffset", string.Format(
                    "destinationOffset {0} is outside the {1} bytes of destination", offset, destination.Length));
            if (need > destination.Length - offset) throw TooSmall(need, destination.Length, offset);
        }

        static ArgumentException TooSmall(long need, int length, int offset)
        {
            return new ArgumentException(string.Format(
                "the result is {0} bytes; destination has room for {1} from offset {2}", need, length - offset,
                offset), "destination");
        }

        static void CheckShape(int width, int height)
        {
            if (width <= 0)
                throw new ArgumentOutOfRangeException(nameof(width),
                    "width must be a positive 32-bit integer, not " + width);
            if (height <= 0)
                throw new ArgumentOutOfRangeException(nameof(height),
                    "height must be a positive 32-bit integer, not " + height);
            long pixels = (long)width * height;
            if (pixels > MaxMaskPixels)
                throw new ArgumentOutOfRangeException(nameof(height), string.Format(
                    "a {0}x{1} mask has {2} pixels; the library's limit is {3}", width, height,
                    pixels, MaxMaskPixels));
            if (4 * pixels > MaxArrayLength)
                throw new ArgumentOutOfRangeException(nameof(height), string.Format(
                    "a {0}x{1} mask has {2} pixels, whose {3}-byte result is larger than .NET's " +
                    "array limit of {4} bytes", width, height, pixels, 4 * pixels, MaxArrayLength));
        }

        static void CheckLength(int count, int limit, string name)
        {
            if (count == 0) throw new ArgumentException("empty payload", name);
            if (count > limit)
                throw new ArgumentOutOfRangeException(name, string.Format(
                    "a payload of {0} bytes is larger than the library's limit of {1}", count, limit));
        }

        // The result copied into destination from offset if it fits, and
        // released whatever happens.
        static int CopyInto(bool system, IntPtr result, int size, byte[] destination, int offset)
        {
            try
            {
                if (size > destination.Length - offset) throw TooSmall(size, destination.Length, offset);
                Marshal.Copy(result, destination, offset, size);
                return size;
            }
            finally
            {
                Native.Free(system, result);
            }
        }

        // The result copied into managed memory, and released whatever happens.
        static byte[] Take(bool system, IntPtr result, int size)
        {
            try
            {
                var bytes = new byte[size];
                Marshal.Copy(result, bytes, 0, size);
                return bytes;
            }
            finally
            {
                Native.Free(system, result);
            }
        }
    }

    // The library's functions. "maskjpeg" is the package's native: .NET finds
    // it in runtimes/<rid>/native/ (a .NET Framework project through the
    // package's build/Maskjpeg.targets, which copies it to the output), Mono
    // through Maskjpeg.dll.config. Where neither has one for this platform,
    // the installed library is loaded: libmaskjpeg.so.1, libmaskjpeg.1.dylib
    // or maskjpeg.dll. Winapi is stdcall on 32-bit Windows, the library's
    // convention there, and the C convention everywhere else.
    static unsafe class Native
    {
        const int Package = 1, Linux = 2, Mac = 3, Windows = 4;

        // Which library the calls go to, 0 until a load succeeds. A failed
        // load is not remembered: the next call tries again and, while it
        // still fails, throws the same DllNotFoundException (a static
        // initializer would throw TypeInitializationException for good).
        static int loaded;
        static readonly object Gate = new object();

        internal static bool FromSystem()
        {
            int which = Volatile.Read(ref loaded);
            if (which == 0)
            {
                lock (Gate)
                {
                    if (loaded == 0) Volatile.Write(ref loaded, Load());
                    which = loaded;
                }
            }
            return which != Package;
        }

        // The installed library's file name on this kind of system.
        internal static string InstalledFile(bool windows, bool mac)
        {
            return windows ? "maskjpeg.dll" : mac ? "libmaskjpeg.1.dylib" : "libmaskjpeg.so.1";
        }

        // The package's runtime identifier for this process: win-, osx-,
        // linux- or, on musl, linux-musl-, then the architecture.
        internal static string RuntimeId(bool windows, bool mac, bool musl, string architecture)
        {
            return (windows ? "win-" : mac ? "osx-" : musl ? "linux-musl-" : "linux-") + architecture;
        }

        // Whether this Linux process runs on musl: its C library is then the
        // dynamic loader ld-musl-<arch>.so.1 (libc.musl-<arch>.so.1 is a name
        // Alpine gives it), which a glibc process never maps, although a
        // glibc system may have musl installed. Asked only to name the file
        // when a load failed.
        static bool RunsOnMusl()
        {
            try
            {
                return MapsMusl(File.ReadLines("/proc/self/maps"));
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException ||
                                      e is NotSupportedException)
            {
                return false;  // no /proc: the name says glibc, as it always did
            }
        }

        // Whether lines of /proc/self/maps map musl's C library.
        internal static bool MapsMusl(System.Collections.Generic.IEnumerable<string> maps)
        {
            foreach (string line in maps)
            {
                int slash = line.LastIndexOf('/');
                if (slash < 0) continue;
                string file = line.Substring(slash + 1);
                if (file.StartsWith("ld-musl-", StringComparison.Ordinal) ||
                    file.StartsWith("libc.musl-", StringComparison.Ordinal))
                    return true;
            }
            return false;
        }

        static int Load()
        {
            bool windows = RuntimeInformation.IsOSPlatform(OSPlatform.Windows);
            bool mac = RuntimeInformation.IsOSPlatform(OSPlatform.OSX);
            string architecture = RuntimeInformation.ProcessArchitecture.ToString().ToLowerInvariant();
            bool musl = !windows && !mac && RunsOnMusl();
            string rid = RuntimeId(windows, mac, musl, architecture);
            string packaged = "runtimes/" + rid + "/native/" +
                              (windows ? "maskjpeg.dll" : mac ? "libmaskjpeg.dylib" : "libmaskjpeg.so");
            string installed = InstalledFile(windows, mac);
            string packageError, installedError;
            Exception last;
            try
            {
                PackageFunctions.free_mask_buffer(IntPtr.Zero);  // releasing null does nothing
                return Package;
            }
            catch (Exception e) when (IsLoadFailure(e))
            {
                packageError = Describe(e, architecture) + Present(packaged);
            }
            try
            {
                int which = windows ? Windows : mac ? Mac : Linux;
                Free(which, IntPtr.Zero);
                return which;
            }
            catch (Exception e) when (IsLoadFailure(e))
            {
                installedError = Describe(e, architecture);
                last = e;
            }
            throw new DllNotFoundException(string.Format(
                "the maskjpeg native library could not be loaded into this {0} process: the package's " +
                "{1} (found beside the assembly, in the package's runtimes/, or through " +
                "Maskjpeg.dll.config under Mono) {2}; the installed {3} (the system's library search " +
                "path) {4}", architecture, packaged, packageError, installed, installedError), last);
        }

        // Where the package's native may lie: beside the assembly (a .NET
        // Framework project's output), where the dllmap points (the package's
        // own folders), under the application's runtimes/. A file that is
        // there but did not load is named, with the machine its header says.
        static string Present(string packaged)
        {
            try
            {
                string assembly = Path.GetDirectoryName(typeof(Native).Assembly.Location) ?? "";
                string file = Path.GetFileName(packaged);
                foreach (string path in new[] { Path.Combine(assembly, file),
                                                Path.Combine(assembly, "..", "..", packaged),
                                                Path.Combine(AppContext.BaseDirectory, packaged) })
                {
                    if (File.Exists(path))
                        return "; " + Path.GetFullPath(path) + " is there, a library for " + Machine(path);
                }
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException ||
                                      e is NotSupportedException || e is ArgumentException)
            {
                // Only a better message was at stake.
            }
            return "";
        }

        // The processor an ELF or PE file is built for, from its header.
        internal static string Machine(string path)
        {
            var header = new byte[512];
            int read;
            using (var file = File.OpenRead(path)) read = file.Read(header, 0, header.Length);
            int machine = -1;
            if (read >= 20 && header[0] == 0x7F && header[1] == (byte)'E' && header[2] == (byte)'L' &&
                header[3] == (byte)'F')
            {
                machine = header[5] == 2 ? header[18] << 8 | header[19] : header[18] | header[19] << 8;
                switch (machine)
                {
                    case 0x3E: return "x64";
                    case 0x03: return "x86";
                    case 0xB7: return "arm64";
                    case 0x28: return "arm";
                    case 0x15: return "ppc64le";
                    case 0x16: return "s390x";
                    case 0xF3: return "riscv64";
                }
            }
            else if (read >= 64 && header[0] == (byte)'M' && header[1] == (byte)'Z')
            {
                int pe = BitConverter.ToInt32(header, 0x3C);
                if (pe >= 0 && pe + 6 <= read && header[pe] == (byte)'P' && header[pe + 1] == (byte)'E')
                {
                    machine = header[pe + 4] | header[pe + 5] << 8;
                    switch (machine)
                    {
                        case 0x8664: return "x64";
                        case 0x14C: return "x86";
                        case 0xAA64: return "arm64";
                    }
                }
            }
            return machine < 0 ? "no machine (not an ELF or PE file)" : "machine 0x" + machine.ToString("x");
        }

        static bool IsLoadFailure(Exception e)
        {
            return e is DllNotFoundException || e is BadImageFormatException ||
                   e is EntryPointNotFoundException;
        }

        static string Describe(Exception e, string architecture)
        {
            if (e is BadImageFormatException)
                return "is not a library for " + architecture + " (" + e.Message + ")";
            if (e is EntryPointNotFoundException)
                return "lacks the library's functions (" + e.Message + ")";
            return "did not load (" + e.Message + ")";
        }

        internal static IntPtr DecodeMask(bool system, byte* data, int length, int width, int height,
                                          out int size)
        {
            switch (system ? loaded : Package)
            {
                case Linux: return LinuxFunctions.decode_mask(data, length, width, height, out size);
                case Mac: return MacFunctions.decode_mask(data, length, width, height, out size);
                case Windows: return WindowsFunctions.decode_mask(data, length, width, height, out size);
                default: return PackageFunctions.decode_mask(data, length, width, height, out size);
            }
        }

        internal static IntPtr RepairJpeg(bool system, byte* data, int length, out int size)
        {
            switch (system ? loaded : Package)
            {
                case Linux: return LinuxFunctions.repair_jpeg(data, length, out size);
                case Mac: return MacFunctions.repair_jpeg(data, length, out size);
                case Windows: return WindowsFunctions.repair_jpeg(data, length, out size);
                default: return PackageFunctions.repair_jpeg(data, length, out size);
            }
        }

        internal static void Free(bool system, IntPtr buffer)
        {
            Free(system ? loaded : Package, buffer);
        }

        static void Free(int which, IntPtr buffer)
        {
            switch (which)
            {
                case Linux: LinuxFunctions.free_mask_buffer(buffer); break;
                case Mac: MacFunctions.free_mask_buffer(buffer); break;
                case Windows: WindowsFunctions.free_mask_buffer(buffer); break;
                default: PackageFunctions.free_mask_buffer(buffer); break;
            }
        }

        // DllImport takes its library's name as a constant, and netstandard2.0
        // has no resolver to choose one at run time, so each name the binding
        // may load has a class of its own and the calls above pick one.
        static class PackageFunctions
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

        static class LinuxFunctions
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

        static class MacFunctions
        {
            const string Library = "libmaskjpeg.1.dylib";

            [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
            internal static extern IntPtr decode_mask(byte* data, int length, int width, int height,
                                                      out int size);

            [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
            internal static extern IntPtr repair_jpeg(byte* data, int length, out int size);

            [DllImport(Library, CallingConvention = CallingConvention.Winapi, ExactSpelling = true)]
            internal static extern void free_mask_buffer(IntPtr buffer);
        }

        static class WindowsFunctions
        {
            const string Library = "maskjpeg.dll";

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
