// The board of stuck_fifo.ini: a real clock and a FIFO that does not prepare within an hour of a
// reset, so a FIFO wait runs to the library's 20 s limit unless another thread closes the board.
// The slot is in unmanaged memory and passed by its address: closing it from this thread ends the
// wait running on another at once.
using System;
using System.Linq;
using System.IO;
using System.Threading;

namespace Boardlink.Tests
{
    sealed class StuckFifoTests : IDisposable
    {
        readonly Board board = Board.Open();

        public void Dispose()
        {
            board.Dispose();
        }

        // Runs `wait` on another thread, and `end` here once that thread is in its FIFO wait; returns
        // what the waiting thread threw. The board's clock is real: each of the wait's reads takes
        // the board 125 us, which the library sleeps off a millisecond at a time. The waiting thread
        // calls nothing else that sleeps, so once the trace shows its calls before the FIFO wait
        // (`before`, when it makes any), its sleep as /proc shows it is in the wait.
        static Exception EndAWait(Action wait, Action end, params string[] before)
        {
            Exception thrown = null;
            int waiter = 0;
            var started = new ManualResetEvent(false);
            long mark = TraceFile.Mark();
            var thread = new Thread(() =>
            {
                waiter = Wait.ThreadId();
                started.Set();
                try
                {
                    wait();
                }
                catch (Exception e)
                {
                    thrown = e;
                }
            });
            thread.Start();
            started.WaitOne();
            bool inTheWait = Wait.Until(() => before.All(TraceFile.Calls(mark).Contains) && Wait.SleepsInATimedWait(waiter));
            end();
            Assert.True(thread.Join(Wait.Limit), "the wait ended soon after");
            Assert.True(inTheWait, "the waiting thread never slept in its FIFO wait");
            return thrown;
        }

        [Test]
        public void CancelFromAnotherThreadEndsTheFifoWait()
        {
            board.ResetFifo();
            var e = EndAWait(() => board.WaitFifoPrepared(), () => board.Cancel()) as BoardlinkException;
            Assert.True(e != null, "the wait threw a BoardlinkException");
            Assert.Equal("cpu_usb_get_fifo_prepare", e.Export);
            // Ended by the cancel: the library's own 20 s limit gives FifoTimeLimit.
            Assert.Equal(FailureReason.ClosedDuringWait, e.Reason);
            Assert.True(e.SlotClosed, "the board is closed");
            board.Reopen();
            Assert.True(board.IsPresent(), "the board opens again");
        }

        // Disposed while a wait runs: the wait ends as after Cancel, and the slot it reads stays
        // valid until it has returned.
        [Test]
        public void DisposeDuringAWaitEndsItBeforeTheSlotIsFreed()
        {
            board.ResetFifo();
            var e = EndAWait(() => board.WaitFifoPrepared(), () => board.Dispose()) as BoardlinkException;
            Assert.True(e != null, "the wait threw a BoardlinkException");
            Assert.Equal(FailureReason.ClosedDuringWait, e.Reason);
            Assert.True(!board.IsOpen, "closed");
            Assert.Throws<ObjectDisposedException>(() => { var slot = board.SlotAddress; });
        }

        [Test]
        public void CancelEndsAPrintPassInItsFifoWait()
        {
            var pass = new PrintPass(4096, 65536);
            var e = EndAWait(() => pass.Run(board, new MemoryStream(new byte[10000])), () => board.Cancel(),
                             "cpu_usb_reset_fifo", "cpu_usb_set_blank_on") as BoardlinkException;
            Assert.True(e != null, "the pass threw a BoardlinkException");
            Assert.Equal("cpu_usb_get_fifo_prepare", e.Export);
            Assert.Equal(FailureReason.ClosedDuringWait, e.Reason);
        }
    }
}
