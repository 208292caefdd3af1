// What the installed Maskjpeg package must do beyond the example's output:
// load its own native, take a range of an array, and refuse with messages
// that name the limit or the refusal. Prints "N passed, N failed".
using System;
using System.Linq;
using MaskjpegNet;

static class Checks
{
    static int passed, failed;

    static void Check(string name, bool ok)
    {
        if (ok) passed++;
        else { failed++; Console.WriteLine("FAIL: " + name); }
    }

    static void Refuses(string name, Action call, string message)
    {
        try
        {
            call();
            Check(name + ": no exception", false);
        }
        catch (MaskjpegException e)
        {
            Check(name + ": \"" + e.Message + "\" lacks \"" + message + "\"", e.Message.Contains(message));
        }
    }

    static int Main(string[] args)
    {
        byte[] mask = { 0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00 };
        byte[] stored = { 0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01,
                          0x00, 0x02, 0x11, 0x03, 0x11, 0x12, 0xFF, 0x34, 0xFF, 0xD9 };
        Check("the native is the package's own, not " + Maskjpeg.LibrarySource,
              Maskjpeg.LibrarySource == args[0]);

        byte[] whole = Maskjpeg.RepairJpeg(stored);
        byte[] framed = new byte[] { 1, 2, 3 }.Concat(stored).Concat(new byte[] { 4 }).ToArray();
        Check("a range gives what the whole array gives",
              Maskjpeg.RepairJpeg(framed, 3, stored.Length).SequenceEqual(whole));
        Check("a standard stream comes back unchanged", Maskjpeg.RepairJpeg(whole).SequenceEqual(whole));
        Check("the mask's range", Maskjpeg.DecodeMask(new byte[] { 9 }.Concat(mask).ToArray(), 1,
                                                      mask.Length, 5, 3).Length == 60);

        Refuses("not a JPEG", () => Maskjpeg.RepairJpeg(new byte[] { 0, 1, 2 }),
                "not a JPEG stream that can be repaired (3 bytes)");
        Refuses("empty", () => Maskjpeg.RepairJpeg(new byte[0]), "empty payload");
        Refuses("cut mask", () => Maskjpeg.DecodeMask(mask, 0, 4, 5, 3), "not a valid 5x3 mask payload (4 bytes)");
        Refuses("zero width", () => Maskjpeg.DecodeMask(mask, 0, 3), "width must be a positive 32-bit integer, not 0");
        Refuses("too many pixels", () => Maskjpeg.DecodeMask(mask, 32768, 16384),
                "a 32768x16384 mask has 536870912 pixels; the library's limit is 536870911");
        try
        {
            Maskjpeg.RepairJpeg(stored, 10, stored.Length);
            Check("a range past the end: no exception", false);
        }
        catch (ArgumentOutOfRangeException)
        {
            Check("a range past the end", true);
        }
        Console.WriteLine($"dotnet: {passed} passed, {failed} failed");
        return failed == 0 ? 0 : 1;
    }
}
