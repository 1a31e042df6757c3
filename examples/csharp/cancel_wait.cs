// Ends a FIFO wait from another thread. The wait runs on a board whose FIFO never prepares (on the
// simulator: BOARDLINK_SIM_SETTINGS=examples/csharp/stuck_fifo.ini); half a second in, another
// thread closes the board with Cancel(), and the wait ends at once with the reason
// ClosedDuringWait instead of running to the library's 20 s limit. A cancel that comes before the
// wait has begun (threads run in any order) makes it fail at once with SlotClosed: cancelled too.
using System;
using System.Diagnostics;
using System.Threading;
using Boardlink;

static class CancelWaitExample
{
    static int Main(string[] args)
    {
        if (args.Length != 0)
        {
            Console.Error.WriteLine("usage: cancel_wait  (no arguments)");
            return 2;
        }
        try
        {
            using (Board board = Board.Open())
            {
                board.ResetFifo();
                var canceller = new Thread(() =>
                {
                    Thread.Sleep(500);
                    Console.WriteLine("closing the board from another thread");
                    board.Cancel();
                });
                canceller.Start();
                var clock = Stopwatch.StartNew();
                try
                {
                    board.WaitFifoPrepared();
                    Console.WriteLine("the FIFO prepared before the board was closed (this example needs a board whose FIFO never prepares)");
                }
                catch (BoardlinkException e) when (e.Reason == FailureReason.ClosedDuringWait || e.Reason == FailureReason.SlotClosed)
                {
                    Console.WriteLine($"the FIFO wait ended after {clock.Elapsed.TotalSeconds:0.0} s: {e.Export} failed, reason {e.Reason}");
                }
                finally
                {
                    canceller.Join();
                }
            }
            return 0;
        }
        catch (BoardlinkException e)
        {
            Console.Error.WriteLine("cancel_wait: " + e.Message);
            return 1;
        }
    }
}
