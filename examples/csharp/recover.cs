// A failed request closes the board: every later call fails at once until the host opens it
// again. The exception says which export failed, why (the library's boardlink_last_failure), the
// system's error code, and that the board is closed; Reopen() opens it again and the host goes on.
using System;
using Boardlink;

static class RecoverExample
{
    static int Main(string[] args)
    {
        if (args.Length != 0)
        {
            Console.Error.WriteLine("usage: recover  (no arguments)");
            return 2;
        }
        try
        {
            using (Board board = Board.Open())
            {
                Console.WriteLine($"machine mode 0x{board.GetMachineMode():X2}");

                // A request the board's driver refuses: a control transfer carries at most 65535 bytes.
                Fail(board, "a test register read of 65536 bytes", () => board.ReadTestRegister(0x105, 65536));
                Console.WriteLine($"machine mode 0x{board.GetMachineMode():X2}");

                // The host closes the board itself, as another thread does to end a wait.
                Fail(board, "a read after Cancel()", () => { board.Cancel(); board.GetMachineMode(); });
                Console.WriteLine($"machine mode 0x{board.GetMachineMode():X2}");
            }
            return 0;
        }
        catch (BoardlinkException e)
        {
            Console.Error.WriteLine("recover: " + e.Message);
            return 1;
        }
    }

    // Runs a call that fails, says why, and opens the board again when the failure closed it.
    static void Fail(Board board, string what, Action call)
    {
        try
        {
            call();
            Console.WriteLine(what + ": no failure");
        }
        catch (BoardlinkException e) when (e.SlotClosed)
        {
            Console.WriteLine($"{what}: {e.Export} failed, reason {e.Reason}, system error {e.SystemError}; the board is closed");
            board.Reopen();
            Console.WriteLine("opened the board again");
        }
    }
}
