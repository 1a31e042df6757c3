// Moves the carriage 6000 steps and waits for the move to end: the board is asked every 10 ms,
// for at most 10 s; at the limit, or at Ctrl-C, both motors are stopped. Then the step count.
using System;
using System.Threading;
using Boardlink;

static class MoveAndWaitExample
{
    static int Main(string[] args)
    {
        if (args.Length != 0)
        {
            Console.Error.WriteLine("usage: move_and_wait  (no arguments)");
            return 2;
        }
        using (var interrupt = new CancellationTokenSource())
        {
            Console.CancelKeyPress += (sender, e) =>
            {
                e.Cancel = true;  // end the wait, which stops the motors, rather than the process
                interrupt.Cancel();
            };
            try
            {
                using (Board board = Board.Open())
                {
                    board.ResetStepCount();
                    board.Move(MoveType.Horizontal, speed: 255, steps: 6000, direction: Direction.Forward);
                    TimeSpan waited = board.WaitForMove(TimeSpan.FromSeconds(10), TimeSpan.FromMilliseconds(10), interrupt.Token);
                    Console.WriteLine($"the move ended after {waited.TotalSeconds:0.000} s; step count {board.GetStepCount()}");
                }
                return 0;
            }
            catch (TimeoutException e)
            {
                Console.Error.WriteLine("move_and_wait: " + e.Message);
                return 5;
            }
            catch (OperationCanceledException e)
            {
                Console.Error.WriteLine("move_and_wait: " + e.Message);
                return 6;
            }
            catch (BoardlinkException e)
            {
                Console.Error.WriteLine("move_and_wait: " + e.Message);
                return 1;
            }
        }
    }
}
