// A host program in a few lines, for the load tests: it makes the first call into the library
// through the binding entry its argument names (open, version, simulator, port) and prints what
// it got, or the exception's type and message. The tests run it in a process of its own, with the
// library file each of them made where the runtime looks.
using System;

namespace Boardlink.Tests
{
    static class LoadProbe
    {
        static int Main(string[] args)
        {
            try
            {
                switch (args.Length == 1 ? args[0] : "")
                {
                    case "open":
                        using (Board.Open()) Console.WriteLine("opened");
                        break;
                    case "version":
                        Console.WriteLine("loaded " + Board.LibraryVersion);
                        break;
                    case "simulator":
                        Console.WriteLine("simulator " + Board.IsSimulator);
                        break;
                    case "port":
                        Console.WriteLine("port version " + Board.PortVersion);
                        break;
                    default:
                        Console.Error.WriteLine("usage: Boardlink.LoadProbe.exe open|version|simulator|port");
                        return 2;
                }
            }
            catch (Exception e)
            {
                Console.WriteLine(e.GetType().FullName + ": " + e.Message);
            }
            return 0;
        }
    }
}
