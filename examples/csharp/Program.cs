// maskjpeg from C#, through the Maskjpeg NuGet package (bindings/dotnet):
// decode a mask, repair a stored JPEG, show a rejection.
using System;
using System.IO;
using System.Linq;
using MaskjpegNet;

static class Program
{
    static readonly byte[] Mask5x3 = { 0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00 };
    static readonly byte[] StoredJpeg = { 0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01,
                                          0x00, 0x02, 0x11, 0x03, 0x11, 0x12, 0xFF, 0x34, 0xFF, 0xD9 };
    static readonly byte[] NotAJpeg = { 0x00, 0x01, 0x02 };

    static int Main()
    {
        byte[] rgba = Maskjpeg.DecodeMask(Mask5x3, 5, 3);
        var alpha = Enumerable.Range(0, rgba.Length / 4).Select(i => rgba[4 * i + 3].ToString());
        Console.WriteLine($"decode_mask 5x3: {rgba.Length} bytes, alpha {string.Join(" ", alpha)}");

        byte[] jpeg = Maskjpeg.RepairJpeg(StoredJpeg);
        var hex = string.Join(" ", jpeg.Select(b => b.ToString("X2")));
        Console.WriteLine($"repair_jpeg: {StoredJpeg.Length} bytes in, {jpeg.Length} bytes out: {hex}");

        try
        {
            Maskjpeg.RepairJpeg(NotAJpeg);
            return 1;
        }
        catch (InvalidDataException)  // a payload the library refuses
        {
            Console.WriteLine($"rejected: {NotAJpeg.Length} bytes that are not a JPEG give no result, size 0");
        }
        return 0;
    }
}
