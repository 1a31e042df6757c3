// Prints one pass of a small raw image: PrintPass resets the board's FIFO, sends the image
// settings, then for each chunk waits for the FIFO, begins DMA, copies the chunk into the driver's
// shared buffer and ends DMA; last it reads the board's page and print numbers.
using System;
using Boardlink;

static class PrintPassExample
{
    static int Main(string[] args)
    {
        if (args.Length != 0)
        {
            Console.Error.WriteLine("usage: print_pass  (no arguments)");
            return 2;
        }
        // A raw image of 40000 bytes: stripes 200 bytes wide.
        var image = new byte[40000];
        for (int i = 0; i < image.Length; i++) image[i] = (byte)(i / 200 % 2 == 0 ? 0xFF : 0x00);

        // The board's driver does not say how large its shared buffer is: the host states it, and
        // a chunk larger than that is refused here, before the board is opened.
        var pass = new PrintPass(chunkBytes: 16384, bufferBytes: 65536)
        {
            ImageLength = 200,
            Progress = (sent, size) => Console.WriteLine($"sent {sent} of {size} bytes"),
        };
        try
        {
            using (Board board = Board.Open())
            {
                PrintResult result = pass.Run(board, image);
                Console.WriteLine($"printed {result.Bytes} bytes in {result.Chunks} chunks; page number {result.PageNumber}, print number {result.PrintNumber}");
            }
            return 0;
        }
        catch (BoardlinkException e)
        {
            Console.Error.WriteLine("print_pass: " + e.Message);
            return 1;
        }
    }
}
