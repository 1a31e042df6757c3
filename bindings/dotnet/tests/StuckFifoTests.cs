// The board of stuck_fifo.ini: a real clock and a FIFO that does not prepare within an hour of a
// reset, so a FIFO wait runs to the library's 20 s limit unless another thread closes the board.
// The slot is in unmanaged memory and passed by its address: closing it from this thread ends the
// wait running on another at once.
using System;
using System.Diagnostics;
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

        // Runs `wait` on another thread, lets it wait a while, then runs `end` here; returns what
        // the waiting thread threw and how long it waited.
        static Exception EndAWait(Action wait, Action end, out TimeSpan waited)
        {
            Exception thrown = null;
            var started = new ManualResetEvent(false);
            var clock = new Stopwatch();
            var waiter = new Thread(() =>
            {
                started.Set();
                clock.Start();
                try
                {
                    wait();
                }
                catch (Exception e)
                {
                    thrown = e;
                }
                clock.Stop();
            });
            waiter.Start();
            started.WaitOne();
            // Long enough for the other thread to be in the wait, which would run for 20 s.
            Thread.Sleep(1000);
            end();
            Assert.True(waiter.Join(TimeSpan.FromSeconds(15)), "the wait ended soon after");
            waited = clock.Elapsed;
            return thrown;
        }

        [Test]
        public void CancelFromAnotherThreadEndsTheFifoWait()
        {
            board.ResetFifo();
            TimeSpan waited;
            var e = EndAWait(() => board.WaitFifoPrepared(), () => board.Cancel(), out waited) as BoardlinkException;
            Assert.True(e != null, "the wait threw a BoardlinkException");
            Assert.Equal("cpu_usb_get_fifo_prepare", e.Export);
            Assert.Equal(FailureReason.ClosedDuringWait, e.Reason);
            Assert.True(e.SlotClosed, "the board is closed");
            Assert.True(waited < TimeSpan.FromSeconds(10), "ended by the cancel, not by the library's 20 s (waited " + waited + ")");
            board.Reopen();
            Assert.True(board.IsPresent(), "the board opens again");
        }

        // Disposed while a wait runs: the wait ends as after Cancel, and the slot it reads stays
        // valid until it has returned.
        [Test]
        public void DisposeDuringAWaitEndsItBeforeTheSlotIsFreed()
        {
            board.ResetFifo();
            TimeSpan waited;
            var e = EndAWait(() => board.WaitFifoPrepared(), () => board.Dispose(), out waited) as BoardlinkException;
            Assert.True(e != null, "the wait threw a BoardlinkException");
            Assert.Equal(FailureReason.ClosedDuringWait, e.Reason);
            Assert.True(!board.IsOpen, "closed");
            Assert.Throws<ObjectDisposedException>(() => { var slot = board.SlotAddress; });
        }

        [Test]
        public void CancelEndsAPrintPassInItsFifoWait()
        {
            var pass = new PrintPass(4096, 65536);
            TimeSpan waited;
            var e = EndAWait(() => pass.Run(board, new MemoryStream(new byte[10000])), () => board.Cancel(), out waited) as BoardlinkException;
            Assert.True(e != null, "the pass threw a BoardlinkException");
            Assert.Equal("cpu_usb_get_fifo_prepare", e.Export);
            Assert.Equal(FailureReason.ClosedDuringWait, e.Reason);
        }
    }
}
