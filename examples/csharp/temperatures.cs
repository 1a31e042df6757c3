// Reads the printhead temperatures of a 6-head and of a 12-head machine. The Board class makes
// each array at the size its export fills.
using System;
using Boardlink;

static class TemperaturesExample
{
    static int Main(string[] args)
    {
        if (args.Length != 0)
        {
            Console.Error.WriteLine("usage: temperatures  (no arguments)");
            return 2;
        }
        try
        {
            using (Board board = Board.Open())
            {
                foreach (HeadCount heads in new[] { HeadCount.Six, HeadCount.Twelve })
                {
                    int[] temperatures = board.GetTemperatures(heads);
                    Console.WriteLine($"{(int)heads} heads: {string.Join(" ", temperatures)}");
                }
            }
            return 0;
        }
        catch (BoardlinkException e)
        {
            Console.Error.WriteLine("temperatures: " + e.Message);
            return 1;
        }
    }
}
