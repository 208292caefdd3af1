// Makes the assembly that mcs compiled against Mono's mscorlib a
// netstandard2.0 one: every reference to mscorlib (and System, System.Core)
// becomes a reference to netstandard 2.0.0.0, which defines or forwards the
// same types on every .NET. The assembly is written with a module version id
// derived from its content and the given timestamp, so that the same sources
// give the same bytes.
// usage: mono Retarget.exe IN.dll OUT.dll SOURCE_DATE_EPOCH
using System;
using System.Linq;
using Mono.Cecil;

static class Retarget
{
    static readonly string[] Framework = { "mscorlib", "System", "System.Core" };

    static int Main(string[] args)
    {
        if (args.Length != 3)
        {
            Console.Error.WriteLine("usage: Retarget.exe IN.dll OUT.dll SOURCE_DATE_EPOCH");
            return 2;
        }
        var module = ModuleDefinition.ReadModule(args[0]);
        var netstandard = new AssemblyNameReference("netstandard", new Version(2, 0, 0, 0))
        {
            PublicKeyToken = new byte[] { 0xcc, 0x7b, 0x13, 0xff, 0xcd, 0x2d, 0xdd, 0x51 },
        };
        var framework = module.AssemblyReferences.Where(r => Framework.Contains(r.Name)).ToList();
        foreach (var type in module.GetTypeReferences())
        {
            if (type.Scope is AssemblyNameReference scope && framework.Contains(scope))
                type.Scope = netstandard;
        }
        foreach (var reference in framework) module.AssemblyReferences.Remove(reference);
        // mcs asks for SkipVerification for unsafe code, naming mscorlib's
        // attribute; no .NET of netstandard2.0's reads it.
        module.Assembly.SecurityDeclarations.Clear();
        module.AssemblyReferences.Add(netstandard);
        var others = module.AssemblyReferences.Where(r => r != netstandard).Select(r => r.Name).ToList();
        if (others.Count > 0)
        {
            Console.Error.WriteLine("Retarget: references outside netstandard: " + string.Join(", ", others));
            return 1;
        }
        module.Write(args[1], new WriterParameters
        {
            DeterministicMvid = true,
            Timestamp = uint.Parse(args[2]),
        });
        return 0;
    }
}
