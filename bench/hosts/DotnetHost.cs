// Times the .NET binding's calls under Mono on every bench payload in a
// folder, one round, for make bench-hosts:
//
//   mono DotnetHost.exe PAYLOAD_DIR SECONDS_PER_CASE [--call-path]
//
// with the library on LD_LIBRARY_PATH. For each file (sorted by name:
// repair_jpeg-LABEL.stored, or decode_mask-LABEL.WIDTHxHEIGHT.lzo) and each
// call kind, a warm-up of half the timed seconds (Mono compiles a method
// once, at its first call), then calls for about SECONDS_PER_CASE seconds
// (at least 3), and one line:
//
//   dotnet<TAB>KIND<TAB>CASE<TAB>NANOSECONDS_PER_CALL
//
// Kinds: "default", DecodeMask(byte[], width, height) and RepairJpeg(byte[]),
// each result a new byte[]; "fastest", the destination overloads
// DecodeMask(payload, width, height, destination) and RepairJpeg(stored,
// destination), each result copied into one array reused across calls (the
// C call plus one copy: c_host's copy kind). Both pin the payload for the
// call (no copy in). With --call-path, two more: "offsets", the overloads
// that take (byte[], offset, count) and return a new byte[], reading a part
// of a larger array where it lies; "pinvoke", the bare C call and its free
// through P/Invoke with a pinned byte*, without the binding's checks and
// copy, to show what the call path itself costs.
//
// A refused call throws, and the harness exits non-zero.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using MaskjpegNet;

static class DotnetHost
{
    static readonly Regex Jpeg = new Regex(@"^repair_jpeg-(.+)\.stored$");
    static readonly Regex Mask = new Regex(@"^decode_mask-(.+)\.(\d+)x(\d+)\.lzo$");

    // Summed results' lengths, so that no call is left out by the JIT.
    static long sink;

    sealed class Case
    {
        public string Name;
        public byte[] Bytes;
        // The same bytes in the middle of a larger array, for the overloads
        // that take a part of one.
        public byte[] Padded;
        public int Offset;
        public int Width, Height;
        // The fastest kind's destination, as large as the result.
        public byte[] Reused;

        public bool IsMask { get { return Width > 0; } }
    }

    static class Bare
    {
        const string Library = "libmaskjpeg.so.1";

        [DllImport(Library, ExactSpelling = true)]
        internal static extern unsafe IntPtr decode_mask(byte* data, int length, int width, int height,
                                                         out int size);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern unsafe IntPtr repair_jpeg(byte* data, int length, out int size);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern void free_mask_buffer(IntPtr buffer);

        [DllImport(Library, ExactSpelling = true)]
        internal static extern void free_jpeg_buffer(IntPtr buffer);
    }

    static int Main(string[] args)
    {
        bool callPath = args.Length == 3 && args[2] == "--call-path";
        if (args.Length != 2 && !callPath)
        {
            Console.Error.WriteLine("usage: DotnetHost.exe PAYLOAD_DIR SECONDS_PER_CASE [--call-path]");
            return 2;
        }
        double seconds = double.Parse(args[1], CultureInfo.InvariantCulture);
        List<Case> cases = Read(args[0]);
        if (cases.Count == 0)
        {
            Console.Error.WriteLine("DotnetHost: no payloads in " + args[0]);
            return 1;
        }
        var output = new StringBuilder();
        foreach (Case c in cases)
        {
            // Every kind agrees before anything is timed.
            byte[] expected = c.IsMask ? Maskjpeg.DecodeMask(c.Bytes, c.Width, c.Height) : Maskjpeg.RepairJpeg(c.Bytes);
            if (c.IsMask && expected.Length != 4L * c.Width * c.Height)
                throw new InvalidOperationException(string.Format("{0}: {1} bytes, not {2}", c.Name, expected.Length,
                                                                  4L * c.Width * c.Height));
            byte[] part = c.IsMask ? Maskjpeg.DecodeMask(c.Padded, c.Offset, c.Bytes.Length, c.Width, c.Height)
                                   : Maskjpeg.RepairJpeg(c.Padded, c.Offset, c.Bytes.Length);
            if (!Same(expected, part)) throw new InvalidOperationException(c.Name + ": offsets differs from default");
            c.Reused = new byte[expected.Length];
            int written = c.IsMask ? Maskjpeg.DecodeMask(c.Bytes, c.Width, c.Height, c.Reused)
                                   : Maskjpeg.RepairJpeg(c.Bytes, c.Reused);
            if (written != expected.Length || !Same(expected, c.Reused))
                throw new InvalidOperationException(c.Name + ": fastest differs from default");
            var kinds = Calls(c, callPath);
            foreach (var kind in kinds)
            {
                long size = kind.Value();
                if (size != expected.Length)
                    throw new InvalidOperationException(string.Format("{0} {1}: {2} bytes, not {3}", c.Name, kind.Key,
                                                                      size, expected.Length));
            }
            foreach (var kind in kinds)
            {
                Time(kind.Value, seconds / 2);
                double ns = Time(kind.Value, seconds);
                output.AppendFormat(CultureInfo.InvariantCulture, "dotnet\t{0}\t{1}\t{2:F1}\n", kind.Key, c.Name, ns);
            }
        }
        Console.Out.Write(output.ToString());
        // The sum is printed nowhere; reading it keeps it, and the calls, live.
        if (sink == long.MinValue) Console.Error.WriteLine(sink);
        return 0;
    }

    static List<KeyValuePair<string, Func<long>>> Calls(Case c, bool callPath)
    {
        var calls = new List<KeyValuePair<string, Func<long>>>();
        byte[] bytes = c.Bytes, padded = c.Padded, reused = c.Reused;
        int offset = c.Offset, length = c.Bytes.Length, width = c.Width, height = c.Height;
        string name = c.Name;
        if (c.IsMask)
        {
            calls.Add(Kind("default", () => Maskjpeg.DecodeMask(bytes, width, height).Length));
            calls.Add(Kind("fastest", () => Maskjpeg.DecodeMask(bytes, width, height, reused)));
            if (callPath)
            {
                calls.Add(Kind("offsets", () => Maskjpeg.DecodeMask(padded, offset, length, width, height).Length));
                calls.Add(Kind("pinvoke", () =>
                {
                    unsafe
                    {
                        int size;
                        IntPtr result;
                        fixed (byte* data = bytes) result = Bare.decode_mask(data, length, width, height, out size);
                        if (result == IntPtr.Zero) throw new InvalidOperationException(name + ": decode_mask refused");
                        Bare.free_mask_buffer(result);
                        return size;
                    }
                }));
            }
        }
        else
        {
            calls.Add(Kind("default", () => Maskjpeg.RepairJpeg(bytes).Length));
            calls.Add(Kind("fastest", () => Maskjpeg.RepairJpeg(bytes, reused)));
            if (callPath)
            {
                calls.Add(Kind("offsets", () => Maskjpeg.RepairJpeg(padded, offset, length).Length));
                calls.Add(Kind("pinvoke", () =>
                {
                    unsafe
                    {
                        int size;
                        IntPtr result;
                        fixed (byte* data = bytes) result = Bare.repair_jpeg(data, length, out size);
                        if (result == IntPtr.Zero) throw new InvalidOperationException(name + ": repair_jpeg refused");
                        Bare.free_jpeg_buffer(result);
                        return size;
                    }
                }));
            }
        }
        return calls;
    }

    static KeyValuePair<string, Func<long>> Kind(string kind, Func<long> call)
    {
        return new KeyValuePair<string, Func<long>>(kind, call);
    }

    // Nanoseconds a call, over batches of calls that double until one takes a
    // sixteenth of the time, so that reading the clock costs little beside the
    // calls; at least 3 calls and about the seconds asked for.
    static double Time(Func<long> call, double seconds)
    {
        long target = (long)(seconds * Stopwatch.Frequency);
        long calls = 0, elapsed = 0, batch = 1;
        while (elapsed < target || calls < 3)
        {
            long start = Stopwatch.GetTimestamp();
            for (long i = 0; i < batch; i++) sink += call();
            long took = Stopwatch.GetTimestamp() - start;
            elapsed += took;
            calls += batch;
            if (took < target / 16) batch *= 2;
        }
        return elapsed * (1e9 / Stopwatch.Frequency) / calls;
    }

    static bool Same(byte[] a, byte[] b)
    {
        if (a.Length != b.Length) return false;
        for (int i = 0; i < a.Length; i++)
            if (a[i] != b[i]) return false;
        return true;
    }

    // Every payload in the folder, sorted by file name (ordinal); other files
    // are left out, with a word on stderr.
    static List<Case> Read(string dir)
    {
        var files = new List<string>(Directory.GetFiles(dir));
        files.Sort((a, b) => string.CompareOrdinal(Path.GetFileName(a), Path.GetFileName(b)));
        var cases = new List<Case>();
        foreach (string file in files)
        {
            string name = Path.GetFileName(file);
            Match jpeg = Jpeg.Match(name), mask = Mask.Match(name);
            Case c;
            if (jpeg.Success)
                c = new Case { Name = "repair_jpeg-" + jpeg.Groups[1].Value };
            else if (mask.Success)
                c = new Case
                {
                    Name = "decode_mask-" + mask.Groups[1].Value,
                    Width = int.Parse(mask.Groups[2].Value, CultureInfo.InvariantCulture),
                    Height = int.Parse(mask.Groups[3].Value, CultureInfo.InvariantCulture),
                };
            else
            {
                Console.Error.WriteLine("DotnetHost: not a bench payload, left out: " + name);
                continue;
            }
            c.Bytes = File.ReadAllBytes(file);
            c.Offset = 64;
            c.Padded = new byte[c.Bytes.Length + 2 * c.Offset];
            Buffer.BlockCopy(c.Bytes, 0, c.Padded, c.Offset, c.Bytes.Length);
            cases.Add(c);
        }
        return cases;
    }
}
