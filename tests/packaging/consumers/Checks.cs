// What the installed Maskjpeg package must do beyond the example's output.
// Prints "dotnet: N passed, N failed".
//   Checks.exe package|system   where the native must come from, then every
//       row of the table that MASKJPEG_CONFORMANCE names (through new arrays
//       and through a caller's destination), ranges, destinations, parameter
//       names, the kinds of exception.
//   Checks.exe unloadable [ARCH]  no native that loads (none, or one built
//       for ARCH): every call throws the same DllNotFoundException, which
//       names the file, the process's architecture and ARCH.
//   Checks.exe out-of-memory    run with too little address space for a 1 GiB
//       mask: OutOfMemoryException for it, InvalidDataException for bad data
//       (also 256 MiB that is never a JPEG, whose twice does not fit).
using System;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using MaskjpegNet;

static class Checks
{
    static int passed, failed;

    static readonly byte[] Mask = { 0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00 };
    static readonly byte[] Stored = { 0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01,
                                      0x00, 0x02, 0x11, 0x03, 0x11, 0x12, 0xFF, 0x34, 0xFF, 0xD9 };

    static void Check(string name, bool ok)
    {
        if (ok) passed++;
        else { failed++; Console.WriteLine("FAIL: " + name); }
    }

    // The call throws a T (or, with exact, exactly a T) whose message contains
    // message and, for an ArgumentException, whose ParamName is param.
    static void Throws<T>(string name, Func<object> call, string message, string param = null,
                          bool exact = false) where T : Exception
    {
        try
        {
            call();
            Check(name + ": no exception", false);
        }
        catch (Exception e)
        {
            bool kind = exact ? e.GetType() == typeof(T) : e is T;
            string got = e is ArgumentException a ? a.ParamName : null;
            Check(string.Format("{0}: {1} \"{2}\" (ParamName {3}) is not a {4} with \"{5}\" (ParamName {6})",
                                name, e.GetType(), e.Message, got, typeof(T), message, param),
                  kind && e.Message.Contains(message) && (param == null || got == param));
        }
    }

    static int Main(string[] args)
    {
        string mode = args.Length > 0 ? args[0] : "package";
        if (mode == "unloadable") Unloadable(args.Length > 1 ? args[1] : null);
        else if (mode == "out-of-memory") OutOfMemory();
        else
        {
            Check("the native comes from " + mode + ", not " + Maskjpeg.LibrarySource,
                  Maskjpeg.LibrarySource == mode);
            Api();
            string table = Environment.GetEnvironmentVariable("MASKJPEG_CONFORMANCE");
            if (table != null) Conformance(table);
        }
        Console.WriteLine($"dotnet: {passed} passed, {failed} failed");
        return failed == 0 ? 0 : 1;
    }

    static void Api()
    {
        byte[] whole = Maskjpeg.RepairJpeg(Stored);
        byte[] framed = new byte[] { 1, 2, 3 }.Concat(Stored).Concat(new byte[] { 4 }).ToArray();
        Check("a range gives what the whole array gives",
              Maskjpeg.RepairJpeg(framed, 3, Stored.Length).SequenceEqual(whole));
        Check("a standard stream comes back unchanged", Maskjpeg.RepairJpeg(whole).SequenceEqual(whole));
        Check("the mask's range", Maskjpeg.DecodeMask(new byte[] { 9 }.Concat(Mask).ToArray(), 1,
                                                      Mask.Length, 5, 3).SequenceEqual(Maskjpeg.DecodeMask(Mask, 5, 3)));

        // Into a caller's array: the count written, the bytes around left as
        // they were; too little room is refused before anything is written.
        var into = Enumerable.Repeat((byte)0xAA, whole.Length + 3).ToArray();
        Check("a stream into a destination at 2",
              Maskjpeg.RepairJpeg(framed, 3, Stored.Length, into, 2) == whole.Length &&
              into.Skip(2).Take(whole.Length).SequenceEqual(whole) && into[0] == 0xAA && into[1] == 0xAA &&
              into[whole.Length + 2] == 0xAA);
        byte[] decoded = Maskjpeg.DecodeMask(Mask, 5, 3);
        var maskInto = new byte[61];
        Check("a mask into a destination at 1",
              Maskjpeg.DecodeMask(new byte[] { 9 }.Concat(Mask).ToArray(), 1, Mask.Length, 5, 3, maskInto, 1) == 60 &&
              maskInto.Skip(1).SequenceEqual(decoded) && maskInto[0] == 0);
        Check("a whole payload into a destination of its size",
              Maskjpeg.DecodeMask(Mask, 5, 3, maskInto) == 60 && maskInto.Take(60).SequenceEqual(decoded) &&
              Maskjpeg.RepairJpeg(Stored, into) == whole.Length && into.Take(whole.Length).SequenceEqual(whole));
        var small = new byte[whole.Length];
        Throws<ArgumentException>("a stream one byte too long for its room",
                                  () => Maskjpeg.RepairJpeg(Stored, 0, Stored.Length, small, 1),
                                  $"the result is {whole.Length} bytes; destination has room for {whole.Length - 1} from offset 1",
                                  "destination", exact: true);
        Check("nothing written into too small a destination", small.All(b => b == 0));
        Throws<ArgumentException>("a mask too large for its destination", () => Maskjpeg.DecodeMask(Mask, 5, 3, small),
                                  $"the result is 60 bytes; destination has room for {small.Length} from offset 0",
                                  "destination", exact: true);
        Throws<ArgumentNullException>("a null destination", () => Maskjpeg.RepairJpeg(Stored, null), "", "destination");
        Throws<ArgumentOutOfRangeException>("a negative destination offset",
                                            () => Maskjpeg.DecodeMask(Mask, 0, Mask.Length, 5, 3, maskInto, -1),
                                            "destinationOffset -1", "destinationOffset");
        Throws<ArgumentOutOfRangeException>("a destination offset past the end",
                                            () => Maskjpeg.RepairJpeg(Stored, 0, Stored.Length, into, into.Length + 1),
                                            "destinationOffset " + (into.Length + 1), "destinationOffset");
        Throws<InvalidDataException>("a cut mask into a destination",
                                     () => Maskjpeg.DecodeMask(Mask, 0, 4, 5, 3, maskInto, 0),
                                     "not a valid 5x3 mask payload (4 bytes)", exact: true);

        // Each failure: its kind, and the public parameter it names.
        Throws<InvalidDataException>("a cut mask", () => Maskjpeg.DecodeMask(Mask, 0, 4, 5, 3),
                                     "not a valid 5x3 mask payload (4 bytes)", exact: true);
        Throws<ArgumentNullException>("a null payload", () => Maskjpeg.DecodeMask(null, 5, 3), "", "payload");
        Throws<ArgumentNullException>("a null payload and a range", () => Maskjpeg.DecodeMask(null, 0, 1, 5, 3), "",
                                      "payload");
        Throws<ArgumentNullException>("a null stored JPEG", () => Maskjpeg.RepairJpeg(null), "", "stored");
        Throws<ArgumentNullException>("a null stored JPEG and a range", () => Maskjpeg.RepairJpeg(null, 0, 1), "",
                                      "stored");
        Throws<ArgumentOutOfRangeException>("a negative offset", () => Maskjpeg.RepairJpeg(Stored, -1, 2),
                                            "offset -1", "offset");
        Throws<ArgumentOutOfRangeException>("an offset past the end", () => Maskjpeg.DecodeMask(Mask, 11, 0, 5, 3),
                                            "offset 11", "offset");
        Throws<ArgumentOutOfRangeException>("a range past the end", () => Maskjpeg.RepairJpeg(Stored, 10, Stored.Length),
                                            "20 bytes at offset 10", "count");
        Throws<ArgumentOutOfRangeException>("a negative count", () => Maskjpeg.DecodeMask(Mask, 0, -1, 5, 3),
                                            "-1 bytes", "count");
        Throws<ArgumentException>("an empty range", () => Maskjpeg.RepairJpeg(Stored, 3, 0), "empty payload", "count");
        Throws<ArgumentException>("an empty array", () => Maskjpeg.DecodeMask(new byte[0], 5, 3), "empty payload",
                                  "payload");
        Throws<ArgumentOutOfRangeException>("zero width", () => Maskjpeg.DecodeMask(Mask, 0, 3),
                                            "width must be a positive 32-bit integer, not 0", "width");
        Throws<ArgumentOutOfRangeException>("negative height", () => Maskjpeg.DecodeMask(Mask, 5, -2),
                                            "height must be a positive 32-bit integer, not -2", "height");
        // Results the library would make but no byte[] can hold: refused with
        // .NET's limit, before the call (which would take 2 GiB).
        foreach (int pixels in new[] { 536870898, 536870911 })
            Throws<ArgumentOutOfRangeException>(pixels + " pixels", () => Maskjpeg.DecodeMask(Mask, pixels, 1),
                                                "array limit of 2147483591 bytes", "height");
        Throws<ArgumentOutOfRangeException>("one past the library's limit", () => Maskjpeg.DecodeMask(Mask, 536870912, 1),
                                            "the library's limit is 536870911", "height");

        // The installed library's name on each kind of system.
        var installedFile = typeof(Maskjpeg).Assembly.GetType("MaskjpegNet.Native")
            .GetMethod("InstalledFile", BindingFlags.NonPublic | BindingFlags.Static);
        var systems = new[] { new { Windows = true, Mac = false, File = "maskjpeg.dll" },
                              new { Windows = false, Mac = true, File = "libmaskjpeg.1.dylib" },
                              new { Windows = false, Mac = false, File = "libmaskjpeg.so.1" } };
        foreach (var system in systems)
        {
            var name = (string)installedFile.Invoke(null, new object[] { system.Windows, system.Mac });
            Check($"the installed library's name (windows {system.Windows}, mac {system.Mac}) is {name}, not {system.File}",
                  name == system.File);
        }

        // The package's folder a failed load names, and musl told by the
        // loader the process maps, not by a musl merely installed.
        var native = typeof(Maskjpeg).Assembly.GetType("MaskjpegNet.Native");
        var runtimeId = native.GetMethod("RuntimeId", BindingFlags.NonPublic | BindingFlags.Static);
        var rids = new[] { new { Windows = true, Mac = false, Musl = false, Rid = "win-x86" },
                           new { Windows = false, Mac = true, Musl = false, Rid = "osx-x86" },
                           new { Windows = false, Mac = false, Musl = false, Rid = "linux-x86" },
                           new { Windows = false, Mac = false, Musl = true, Rid = "linux-musl-x86" } };
        foreach (var r in rids)
        {
            var rid = (string)runtimeId.Invoke(null, new object[] { r.Windows, r.Mac, r.Musl, "x86" });
            Check($"the runtime id (windows {r.Windows}, mac {r.Mac}, musl {r.Musl}) is {rid}, not {r.Rid}",
                  rid == r.Rid);
        }
        var mapsMusl = native.GetMethod("MapsMusl", BindingFlags.NonPublic | BindingFlags.Static);
        var maps = new[] {
            new { Line = "7f5a1c000000-7f5a1c014000 r--p 00000000 08:01 131 /lib/ld-musl-x86_64.so.1", Musl = true },
            new { Line = "7f5a1c000000-7f5a1c014000 r-xp 00000000 08:01 131 /lib/libc.musl-aarch64.so.1", Musl = true },
            new { Line = "7f5a1c000000-7f5a1c028000 r--p 00000000 08:01 262 /usr/lib/x86_64-linux-gnu/libc.so.6", Musl = false },
            new { Line = "7f5a1c000000-7f5a1c002000 r--p 00000000 08:01 77 /opt/ld-musl-tools/lib/libz.so.1", Musl = false },
            new { Line = "7ffd4b3e0000-7ffd4b401000 rw-p 00000000 00:00 0 [stack]", Musl = false } };
        foreach (var m in maps)
        {
            var musl = (bool)mapsMusl.Invoke(null, new object[] { new[] { m.Line } });
            Check($"maps line \"{m.Line}\" is musl: {musl}, not {m.Musl}", musl == m.Musl);
        }
        Check("this process maps no musl", !(bool)mapsMusl.Invoke(null, new object[] { File.ReadLines("/proc/self/maps") }));
    }

    // Every row of the table.
    static void Conformance(string path)
    {
        int rows = 0, skipped = 0;
        foreach (string line in File.ReadAllLines(path))
        {
            if (line.Length == 0 || line.StartsWith("#")) continue;
            string[] f = line.Split('\t');
            if (f.Length != 7)
            {
                Check("a row of 7 fields: " + line, false);
                continue;
            }
            string what = f[0] + " " + f[1], outcome = f[5], expected = f[6];
            bool mask = f[0] == "decode_mask";
            long width = mask ? long.Parse(f[3]) : 0, height = mask ? long.Parse(f[4]) : 0;
            if (width != (int)width || height != (int)height)
            {
                skipped++;  // an int cannot hold it: the compiler refuses such a call
                continue;
            }
            rows++;
            byte[] input = f[2].StartsWith("zeros:") ? new byte[int.Parse(f[2].Substring(6))] : Hex(f[2]);
            Func<object> call = () => mask ? Maskjpeg.DecodeMask(input, (int)width, (int)height)
                                           : Maskjpeg.RepairJpeg(input);
            // The same through a destination: as large as the result where it
            // is known, as large as a result can be for a refusal (the room
            // is checked first for a mask), a byte where the limits refuse.
            byte[] destination = new byte[outcome == "ok" ? expected.Length / 2
                                          : outcome == "limit" ? 1
                                          : mask ? 4 * width * height : 2 * input.Length];
            Func<object> into = () => mask ? Maskjpeg.DecodeMask(input, (int)width, (int)height, destination)
                                           : Maskjpeg.RepairJpeg(input, destination);
            switch (outcome)
            {
                case "ok":
                    try
                    {
                        Check(what + ": a different result", HexOf((byte[])call()) == expected);
                        Check(what + ": a different result into a destination",
                              (int)into() == destination.Length && HexOf(destination) == expected);
                        // One byte short: refused, with the size needed.
                        if (destination.Length > 0) destination = new byte[destination.Length - 1];
                        Throws<ArgumentException>(what + " into a byte too few", into,
                                                  $"the result is {destination.Length + 1} bytes", "destination",
                                                  exact: true);
                    }
                    catch (Exception e)
                    {
                        Check(what + ": " + e, false);
                    }
                    break;
                case "rejected":
                    Throws<InvalidDataException>(what, call, expected, exact: true);
                    Throws<InvalidDataException>(what + " into a destination", into, expected, exact: true);
                    break;
                case "limit":
                    Throws<ArgumentException>(what, call, expected);
                    Throws<ArgumentException>(what + " into a destination", into, expected);
                    break;
                default:
                    Check(what + ": unknown outcome " + outcome, false);
                    break;
            }
        }
        Check("the table has rows", rows > 0);
        Console.WriteLine($"dotnet: {rows} conformance rows run, {skipped} skipped (width or height not an int)");
    }

    // No native that loads: two calls, one error, the same both times. With
    // found, the package's native is there, built for that architecture.
    static void Unloadable(string found)
    {
        var messages = new string[2];
        for (int i = 0; i < 2; i++)
        {
            try
            {
                Maskjpeg.RepairJpeg(Stored);
                Check($"call {i + 1} with no library: no exception", false);
            }
            catch (DllNotFoundException e)
            {
                messages[i] = e.Message;
                Check("call " + (i + 1), e.GetType() == typeof(DllNotFoundException));
            }
            catch (Exception e)
            {
                Check($"call {i + 1} threw {e.GetType()}, not DllNotFoundException: {e.Message}", false);
            }
        }
        string m = messages[0] ?? "";
        Check("the two calls say the same: " + m + " / " + messages[1], m == messages[1]);
        string architecture = RuntimeInformation.ProcessArchitecture.ToString().ToLowerInvariant();
        foreach (string part in new[] { "maskjpeg native library", "this " + architecture + " process",
                                        "runtimes/linux-" + architecture + "/native/libmaskjpeg.so",
                                        "libmaskjpeg.so.1" })
            Check("the message names " + part + ": " + m, m.Contains(part));
        if (found != null)
            Check("the message names the native's own architecture, " + found + ": " + m,
                  m.Contains("is there, a library for " + found));
    }

    // Under a small address space: a 1 GiB result cannot be had, and says so.
    static void OutOfMemory()
    {
        // 64 MiB of 2-bit codes and 1 GiB of pixels.
        Throws<OutOfMemoryException>("a 16384x16384 mask", () => Maskjpeg.DecodeMask(Mask, 16384, 16384),
                                     "needs 1140850688 bytes", exact: true);
        Check("a 1024x1024 mask decodes", Maskjpeg.DecodeMask(Mask, 1024, 1024).Length == 4 << 20);
        Throws<InvalidDataException>("a cut mask", () => Maskjpeg.DecodeMask(Mask, 0, 4, 5, 3),
                                     "not a valid 5x3 mask payload (4 bytes)", exact: true);
        // 256 MiB whose first byte is 00 fit, twice as much would not; it is
        // never a JPEG.
        var notJpeg = new byte[256 << 20];
        Throws<InvalidDataException>("256 MiB starting with 00", () => Maskjpeg.RepairJpeg(notJpeg),
                                     "not a JPEG stream that can be repaired (268435456 bytes)", exact: true);
    }

    static byte[] Hex(string s)
    {
        var bytes = new byte[s.Length / 2];
        for (int i = 0; i < bytes.Length; i++) bytes[i] = Convert.ToByte(s.Substring(2 * i, 2), 16);
        return bytes;
    }

    static string HexOf(byte[] bytes)
    {
        return BitConverter.ToString(bytes).Replace("-", "").ToLowerInvariant();
    }
}
