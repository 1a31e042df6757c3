using System;
using System.IO;
using System.Threading;

namespace Boardlink
{
    /// <summary>One print pass of a raw image through the driver's shared transfer buffer: reset
    /// the FIFO, the image settings, then per chunk the FIFO wait, DMA begin, the copy into the
    /// shared buffer and DMA end; last the page and print numbers.
    ///
    /// The board's driver does not tell the host the size of its shared buffer, and a copy larger
    /// than the buffer overruns it: the host states the size, and a pass whose chunk is larger is
    /// refused when it is made, before any board or file is opened.</summary>
    public sealed class PrintPass
    {
        /// <summary>The largest image length the length block carries faithfully: it holds the
        /// low 16 bits of the length times 1 to 5.</summary>
        public const int MostImageLength = 0xFFFF / 5;

        int? imageLength;

        /// <param name="chunkBytes">Bytes per DMA transfer.</param>
        /// <param name="bufferBytes">The size of the shared transfer buffer the board's driver
        /// sets aside; no chunk may be larger.</param>
        public PrintPass(int chunkBytes, int bufferBytes)
        {
            if (bufferBytes < 1) throw new ArgumentOutOfRangeException("bufferBytes", bufferBytes, "the shared buffer holds at least 1 byte");
            if (chunkBytes < 1) throw new ArgumentOutOfRangeException("chunkBytes", chunkBytes, "a chunk holds at least 1 byte");
            if (chunkBytes > bufferBytes)
                throw new ArgumentException("a chunk of " + chunkBytes + " bytes does not fit the shared buffer of " + bufferBytes +
                                            " bytes; give a smaller chunk, or the buffer size the board's driver sets aside", "chunkBytes");
            ChunkBytes = chunkBytes;
            BufferBytes = bufferBytes;
        }

        public int ChunkBytes { get; private set; }
        public int BufferBytes { get; private set; }

        /// <summary>The image begin value (default 0).</summary>
        public int ImageBegin { get; set; }

        /// <summary>The image end value; by default the image's size.</summary>
        public int? ImageEnd { get; set; }

        /// <summary>The image length, 0 to <see cref="MostImageLength"/>; by default none is sent
        /// and the board keeps the length it has.</summary>
        public int? ImageLength
        {
            get { return imageLength; }
            set
            {
                if (value < 0 || value > MostImageLength)
                    throw new ArgumentOutOfRangeException("value", value, "the image length must be from 0 to " + MostImageLength);
                imageLength = value;
            }
        }

        /// <summary>Called after each chunk with the bytes sent and the image's size (-1 when the
        /// stream cannot tell it).</summary>
        public Action<long, long> Progress { get; set; }

        public PrintResult Run(Board board, byte[] image, CancellationToken cancellation = default(CancellationToken))
        {
            if (image == null) throw new ArgumentNullException("image");
            return Run(board, new MemoryStream(image, false), cancellation);
        }

        /// <summary>Runs the pass, reading the image from its current position a chunk at a time.
        /// Cancelling ends the pass between two chunks with an OperationCanceledException;
        /// <see cref="Board.Cancel"/> from another thread ends a FIFO wait at once.</summary>
        public PrintResult Run(Board board, Stream image, CancellationToken cancellation = default(CancellationToken))
        {
            if (board == null) throw new ArgumentNullException("board");
            if (image == null) throw new ArgumentNullException("image");
            long size = image.CanSeek ? Math.Max(0, image.Length - image.Position) : -1;
            int end;
            if (ImageEnd.HasValue) end = ImageEnd.Value;
            else if (size < 0) throw new ArgumentException("the image stream cannot tell its size: give ImageEnd", "image");
            else if (size > int.MaxValue) throw new ArgumentException("the image is larger than an image end can say (2147483647 bytes): give ImageEnd", "image");
            else end = (int)size;

            var chunk = new byte[size < 0 ? ChunkBytes : (int)Math.Min(ChunkBytes, Math.Max(size, 1))];
            long sent = 0;
            int chunks = 0;
            cancellation.ThrowIfCancellationRequested();
            int count = ReadChunk(image, chunk, Left(size, sent));
            if (count == 0) throw new ArgumentException("the image is empty; there is nothing to print", "image");

            board.ResetFifo();
            board.SetImageBegin(ImageBegin);
            board.SetImageEnd(end);
            if (imageLength.HasValue) board.SetImageLength(imageLength.Value);
            board.SetBlank(false);
            while (count > 0)
            {
                board.WaitFifoPrepared();
                board.BeginDma();
                board.CopyToBuffer(chunk, 0, count);
                board.EndDma();
                sent += count;
                chunks++;
                if (Progress != null) Progress(sent, size);
                if (cancellation.IsCancellationRequested)
                    throw new OperationCanceledException("the print pass was cancelled after " + sent + " bytes; it was not finished", cancellation);
                count = ReadChunk(image, chunk, Left(size, sent));
            }
            if (size >= 0 && sent < size)
                throw new EndOfStreamException("the image ended after " + sent + " of " + size + " bytes; it became shorter during the pass");
            return new PrintResult(sent, chunks, board.GetPageNumber(), board.GetPrintNumber());
        }

        static long Left(long size, long sent)
        {
            return size < 0 ? long.MaxValue : size - sent;
        }

        // Fills the chunk as far as the stream and `left` allow: a short read of a stream is no
        // end of the image.
        static int ReadChunk(Stream image, byte[] chunk, long left)
        {
            int want = (int)Math.Min(chunk.Length, left);
            int got = 0;
            while (got < want)
            {
                int part = image.Read(chunk, got, want - got);
                if (part <= 0) break;
                got += part;
            }
            return got;
        }
    }

    /// <summary>What a print pass sent, and the board's page and print numbers after it.</summary>
    public sealed class PrintResult
    {
        public PrintResult(long bytes, int chunks, int pageNumber, int printNumber)
        {
            Bytes = bytes;
            Chunks = chunks;
            PageNumber = pageNumber;
            PrintNumber = printNumber;
        }

        public long Bytes { get; private set; }
        public int Chunks { get; private set; }
        public int PageNumber { get; private set; }
        public int PrintNumber { get; private set; }
    }
}
