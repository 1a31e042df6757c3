// The Board class on the simulated board of virtual.ini (virtual time: a request takes 1 ms of
// the board's time, so moves and waits are counted in requests), its traffic read back from the
// library's trace.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Threading;
using Boardlink.Native;

namespace Boardlink.Tests
{
    sealed class BoardTests : IDisposable
    {
        readonly Board board = Board.Open();

        public void Dispose()
        {
            board.Dispose();
        }

        [Test]
        public void TheLibrarySaysWhatItIs()
        {
            Assert.Equal(new Version(Constants.Version >> 16, (Constants.Version >> 8) & 0xFF, Constants.Version & 0xFF), Board.LibraryVersion,
                         "the library's version against its header's");
            Assert.True(Board.IsSimulator, "the native library is the simulator");
            Assert.Equal(Constants.PortVersion, Board.PortVersion);
            Assert.True(board.IsPresent(), "the simulated board answers");
        }

        [Test]
        public void TheSlotLivesInUnmanagedMemoryAndHoldsTheHandle()
        {
            Assert.True(board.IsOpen, "open");
            Assert.True(board.Handle != IntPtr.Zero, "a handle");
            Assert.Equal(board.Handle, Marshal.ReadIntPtr(board.SlotAddress), "the slot's content");
            // The library reads the handle through the slot's address: the trace shows it.
            long mark = TraceFile.Mark();
            Assert.Equal((byte)0xB5, board.GetMachineMode());
            string handle = "0x" + board.Handle.ToInt64().ToString("X");
            Assert.Equal(handle, TraceFile.Call(mark, "cpu_usb_get_machine_mode")[2].Split(',')[0], "the handle the export read");
        }

        // The address comes back whole: in a 64-bit process it lies above 4 GiB, where an int
        // would have cut it. The bytes copied through the library are read back through it.
        [Test]
        public void TheSharedBufferAddressIsPointerSized()
        {
            IntPtr address = board.GetSharedBuffer();
            if (IntPtr.Size == 8) Assert.True((ulong)address.ToInt64() > uint.MaxValue, "the address needs more than 32 bits");
            byte[] data = Enumerable.Range(0, 64).Select(i => (byte)(i * 7 + 1)).ToArray();
            board.CopyToBuffer(data, 3, 40);
            var back = new byte[40];
            Marshal.Copy(address, back, 0, back.Length);
            Assert.Sequence(data.Skip(3).Take(40), back, "the buffer read through the address");
            Assert.Throws<ArgumentOutOfRangeException>(() => board.CopyToBuffer(data, 30, 40), "a range past the data's end");
        }

        // Each failure says which export failed, why, the system's error code, and whether the
        // board is closed; a closed board fails every call until it is opened again.
        [Test]
        public void AFailureSaysWhyAndTheBoardOpensAgain()
        {
            var cases = new[]
            {
                new { What = "a read longer than a control transfer, refused by the driver", Call = (Action)(() => board.ReadTestRegister(0x105, 65536)),
                      Export = "cpu_usb_test_read_register", Reason = FailureReason.DriverRefused, Error = 87u, Closed = true },
                new { What = "a time speed divisor of 0", Call = (Action)(() => board.SetTimeSpeed(0)),
                      Export = "cpu_usb_set_time_speed", Reason = FailureReason.BadArgument, Error = 0u, Closed = false },
                new { What = "a copy larger than the simulator's 1 MiB buffer", Call = (Action)(() => board.CopyToBuffer(new byte[(1 << 20) + 1], 0, (1 << 20) + 1)),
                      Export = "cpu_usb_copy_buf_to_board", Reason = FailureReason.CopyTooLarge, Error = 0u, Closed = false },
                new { What = "a call after Cancel()", Call = (Action)(() => { board.Cancel(); board.IsMoving(); }),
                      Export = "cpu_usb_adjust_motor_move", Reason = FailureReason.SlotClosed, Error = 0u, Closed = true },
            };
            foreach (var c in cases)
            {
                if (!board.IsOpen) board.Reopen();
                IntPtr before = board.Handle;
                var e = Assert.Throws<BoardlinkException>(c.Call, c.What);
                Assert.Equal(c.Export, e.Export, c.What);
                Assert.Equal(c.Reason, e.Reason, c.What);
                Assert.Equal(c.Error, e.SystemError, c.What);
                Assert.Equal(c.Closed, e.SlotClosed, c.What);
                Assert.Equal(!c.Closed, board.IsOpen, c.What + ": open afterwards");
                Assert.Contains(c.Export + ": ", e.Message, c.What);
                if (!c.Closed)
                {
                    Assert.Equal(before, board.Handle, c.What + ": the same handle");
                    continue;
                }
                Assert.Equal(IntPtr.Zero, Marshal.ReadIntPtr(board.SlotAddress), c.What + ": the library cleared the slot");
                var later = Assert.Throws<BoardlinkException>(() => board.GetMachineMode(), c.What + ": the next call");
                Assert.Equal(FailureReason.SlotClosed, later.Reason, c.What + ": the next call");
                Assert.Contains("closed until it is opened again", later.Message);
                board.Reopen();
                Assert.True(board.Handle != IntPtr.Zero && board.Handle != before, c.What + ": a new handle");
                Assert.Equal((byte)0xB5, board.GetMachineMode(), c.What + ": the board answers again");
            }
        }

        // A 0 that is a clear status bit is an answer: false, no exception, and the library says
        // it was no failure. The same calls on a closed board throw.
        [Test]
        public void AClearStatusBitIsFalseNotAFailure()
        {
            Assert.True(!board.IsMoving(), "nothing moves");
            Assert.True(!board.IsHorizontalMoving(), "the horizontal motor stands");
            Assert.True(!board.GetRightSignal(), "no right signal");
            Assert.True(!board.GetLeftSignal(), "no left signal");
            Assert.True(!board.IsCleaningBusy(), "cleaning is not busy");
            uint error;
            Assert.Equal(Constants.FailureNone, NativeMethods.boardlink_last_failure(out error), "the library's answer for the last 0");
            Assert.True(board.IsOpen, "the board stays open");
            board.Cancel();
            Assert.Equal(FailureReason.SlotClosed, Assert.Throws<BoardlinkException>(() => board.IsMoving()).Reason);
            Assert.Equal(FailureReason.SlotClosed, Assert.Throws<BoardlinkException>(() => board.GetRightSignal()).Reason);
        }

        // The factor travels as a float: 3.0000002f and 3.0 give speed-up lengths 3145731 and
        // 3145730 with 4194307 speed-up steps, and so move blocks that differ. A factor passed as
        // a double would reach the library as other bits altogether.
        [Test]
        public void TheFactorReachesTheLibraryAsAFloat()
        {
            try
            {
                board.SetHorizontalSpeedUpSteps(4194307);
                var cases = new[]
                {
                    new { Factor = 3.0000002f, Shown = "3.0000002 (0x40400001)", Block = "W 0000 7 03 06 05 0F 00 C8 00" },
                    new { Factor = 3.0f, Shown = "3 (0x40400000)", Block = "W 0000 7 02 04 06 0F 00 C8 00" },
                };
                foreach (var c in cases)
                {
                    long mark = TraceFile.Mark();
                    board.SetStepToPulseFactor(c.Factor);
                    board.Move(MoveType.Horizontal, 200, 800000000, Direction.Forward);
                    board.StopMotors();
                    Assert.Equal("-, " + c.Shown, TraceFile.Call(mark, "cpu_usb_set_step_to_mulse")[2], "the factor the library got");
                    Assert.Equal(c.Block, TraceFile.Requests(mark).First(), "the move block");
                }
            }
            finally
            {
                board.SetHorizontalSpeedUpSteps(23);
                board.SetStepToPulseFactor(4.0f);
            }
        }

        [Test]
        public void PrintheadArraysAreSizedByTheWrapper()
        {
            foreach (HeadCount heads in new[] { HeadCount.Six, HeadCount.Twelve, HeadCount.TwentyFour })
            {
                int[] temperatures = board.GetTemperatures(heads);
                Assert.Equal((int)heads, temperatures.Length, heads + " temperatures");
                // The board takes 16 values in one request; the rest read as 0.
                // The simulated heads read 45, 46, 47, 45...; the board sends 16 values at most.
                Assert.Sequence(Enumerable.Range(0, (int)heads).Select(i => i < 16 ? 45 + i % 3 : 0), temperatures, heads + " temperatures");
            }
            int[] setpoints = Enumerable.Range(50, 24).ToArray();
            board.SetTemperatureSetpoints(setpoints);
            Assert.Sequence(setpoints.Take(16).Concat(new int[8]), board.GetTemperatures(HeadCount.TwentyFour), "the temperatures follow the setpoints");
            int[] parameters = Enumerable.Range(300, 12).ToArray();
            board.SetPrintheadParameters(parameters);
            Assert.Sequence(parameters, board.GetPrintheadParameters(HeadCount.Twelve), "the parameters read back");
            Assert.Throws<ArgumentException>(() => board.SetPrintheadParameters(new int[7]), "7 values");
            Assert.Throws<ArgumentException>(() => board.SetTemperatureSetpoints(new int[6]), "6 setpoints");
            Assert.Throws<ArgumentOutOfRangeException>(() => board.GetPressures((HeadCount)7), "7 heads");
            // A 6-value array given to a 24-value export directly: refused, and nothing reaches the library.
            long mark = TraceFile.Mark();
            Assert.Throws<ArgumentException>(() => NativeMethods.cpu_usb_set_printhead_param_24(board.SlotAddress, new int[6]));
            Assert.Equal(0, TraceFile.Since(mark).Count, "trace lines");
        }

        // A move type or direction the library does not know would send nothing and say it
        // succeeded: the wrapper refuses them.
        [Test]
        public void AnUnknownMoveIsRefusedBeforeItIsSent()
        {
            long mark = TraceFile.Mark();
            Assert.Throws<ArgumentOutOfRangeException>(() => board.Move((MoveType)3, 100, 1000, Direction.Forward));
            Assert.Throws<ArgumentOutOfRangeException>(() => board.Move(MoveType.Vertical, 100, 1000, (Direction)2));
            Assert.Equal(0, TraceFile.Since(mark).Count, "trace lines");
        }

        [Test]
        public void TheMoveWaitEndsWithTheMove()
        {
            board.ResetStepCount();
            board.Move(MoveType.Horizontal, 100, 3000, Direction.Forward);
            Assert.True(board.IsMoving(), "the move runs");
            board.WaitForMove(TimeSpan.FromSeconds(60), TimeSpan.FromMilliseconds(1));
            Assert.True(!board.IsMoving(), "the move ended");
            Assert.Equal(3000, board.GetStepCount(), "the steps moved");
        }

        // At its time limit the wait stops both motors, then throws.
        [Test]
        public void TheMoveWaitStopsTheMotorsAtItsTimeout()
        {
            board.Move(MoveType.Horizontal, 1, 10000000, Direction.Forward);  // 100 steps a second
            long mark = TraceFile.Mark();
            var clock = Stopwatch.StartNew();
            var e = Assert.Throws<TimeoutException>(() => board.WaitForMove(TimeSpan.FromMilliseconds(200), TimeSpan.FromMilliseconds(5)));
            Assert.True(clock.ElapsedMilliseconds >= 200, "waited the time limit");
            Assert.Contains("stopped", e.Message);
            Assert.Equal("cpu_usb_motor_stop", TraceFile.Calls(mark).Last(), "the wait's last call");
            Assert.Equal("W 0002 1 44", TraceFile.Requests(mark).Last(), "both stop bits");
            Assert.True(!board.IsMoving(), "the motors stand");
        }

        // Cancelled from another thread, or cancelled before it begins, the wait stops both
        // motors and throws OperationCanceledException. The other thread cancels once the trace
        // shows the wait's first poll, so the cancel comes in the two-minute pause after it.
        [Test]
        public void TheMoveWaitStopsTheMotorsWhenCancelled()
        {
            foreach (bool early in new[] { false, true })
            {
                using (var cancel = new CancellationTokenSource())
                {
                    board.Move(MoveType.Horizontal, 1, 10000000, Direction.Forward);
                    long mark = TraceFile.Mark();
                    Thread canceller = null;
                    bool polled = false;
                    if (early)
                    {
                        cancel.Cancel();
                    }
                    else
                    {
                        canceller = new Thread(() =>
                        {
                            polled = Wait.Until(() => TraceFile.Calls(mark).Contains("cpu_usb_adjust_motor_move"));
                            cancel.Cancel();
                        });
                        canceller.Start();
                    }
                    var pause = TimeSpan.FromSeconds(120);
                    var clock = Stopwatch.StartNew();
                    var e = Assert.Throws<OperationCanceledException>(() => board.WaitForMove(TimeSpan.FromSeconds(600), pause, cancel.Token));
                    if (canceller != null)
                    {
                        canceller.Join();
                        Assert.True(polled, "the wait polled before the cancel");
                    }
                    Assert.True(clock.Elapsed < pause, "the cancel ended the pause between two polls");
                    Assert.Equal(cancel.Token, e.CancellationToken);
                    Assert.Equal("cpu_usb_motor_stop", TraceFile.Calls(mark).Last(), "the wait's last call");
                    Assert.True(!board.IsMoving(), "the motors stand");
                }
            }
        }

        // On Windows a 64-bit process cannot load the 32-bit DLL: it is told so, and how to build
        // for x86, before anything calls into the library. The checks are faked here.
        [Test]
        public void A64BitProcessOnWindowsIsToldToBuildForX86()
        {
            Func<bool> windows = LoadCheck.IsWindows, sixtyFour = LoadCheck.Is64BitProcess;
            try
            {
                foreach (bool isWindows in new[] { false, true })
                {
                    foreach (bool is64Bit in new[] { false, true })
                    {
                        LoadCheck.IsWindows = () => isWindows;
                        LoadCheck.Is64BitProcess = () => is64Bit;
                        string what = (isWindows ? "Windows" : "Linux") + ", " + (is64Bit ? "64" : "32") + "-bit";
                        long mark = TraceFile.Mark();
                        if (!(isWindows && is64Bit))
                        {
                            using (Board.Open()) { }
                            Assert.True(TraceFile.Calls(mark).Contains("open_usb_board_seiko"), what + ": opened");
                            continue;
                        }
                        var e = Assert.Throws<PlatformNotSupportedException>(() => Board.Open(), what);
                        foreach (string part in new[] { "32-bit", "64-bit process", "193", "x86", "<PlatformTarget>x86</PlatformTarget>", "Prefer32Bit" })
                            Assert.Contains(part, e.Message, what);
                        Assert.Throws<PlatformNotSupportedException>(() => { var v = Board.LibraryVersion; }, what + ": the version");
                        Assert.Throws<PlatformNotSupportedException>(() => { var s = Board.IsSimulator; }, what + ": is-simulator");
                        Assert.Equal(0, TraceFile.Since(mark).Count, what + ": calls into the library");
                    }
                }
            }
            finally
            {
                LoadCheck.IsWindows = windows;
                LoadCheck.Is64BitProcess = sixtyFour;
            }
        }

        // A chunk larger than the buffer the host states is refused when the pass is made, before
        // a board or a file is opened.
        [Test]
        public void APrintPassRefusesAChunkLargerThanTheStatedBuffer()
        {
            long mark = TraceFile.Mark();
            var e = Assert.Throws<ArgumentException>(() => new PrintPass(65537, 65536));
            Assert.Equal("chunkBytes", e.ParamName);
            Assert.Contains("65537", e.Message);
            Assert.Contains("65536", e.Message);
            Assert.Throws<ArgumentOutOfRangeException>(() => new PrintPass(0, 65536), "an empty chunk");
            Assert.Throws<ArgumentOutOfRangeException>(() => new PrintPass(1024, 65536) { ImageLength = PrintPass.MostImageLength + 1 }, "a length the block cuts");
            Assert.Equal(0, TraceFile.Since(mark).Count, "calls into the library");
        }

        [Test]
        public void APrintPassSendsEachChunkThroughTheBuffer()
        {
            byte[] image = Enumerable.Range(0, 10000).Select(i => (byte)(i * 31)).ToArray();
            int pages = board.GetPageNumber();
            var progress = new List<long>();
            var pass = new PrintPass(4096, 65536) { ImageLength = 100, Progress = (sent, size) => progress.Add(sent) };
            long mark = TraceFile.Mark();
            PrintResult result = pass.Run(board, new MemoryStream(image));
            var chunk = new[] { "cpu_usb_get_fifo_prepare", "cpu_usb_board_dma_begin", "cpu_usb_copy_buf_to_board", "cpu_usb_board_dma_end" };
            var expected = new[] { "cpu_usb_reset_fifo", "cpu_usb_set_pic_begin", "cpu_usb_set_pic_end", "cpu_usb_set_pic_length", "cpu_usb_set_blank_on" }
                .Concat(chunk).Concat(chunk).Concat(chunk)
                .Concat(new[] { "cpu_usb_get_page_num", "cpu_usb_get_print_num" });
            Assert.Sequence(expected, TraceFile.Calls(mark), "the pass's calls");
            Assert.Sequence(new[] { "4096", "4096", "1808" },
                            TraceFile.Since(mark).Where(r => r[0] == "call" && r[1] == "cpu_usb_copy_buf_to_board").Select(r => r[2].Split(',').Last().Trim()),
                            "the chunks' lengths");
            Assert.Contains(", 10000", TraceFile.Call(mark, "cpu_usb_set_pic_end")[2], "the image end");
            Assert.Equal(10000L, result.Bytes);
            Assert.Equal(3, result.Chunks);
            Assert.Equal(pages + 3, result.PageNumber, "a page per DMA end");
            Assert.Sequence(new long[] { 4096, 8192, 10000 }, progress, "the progress");
            var last = new byte[1808];
            Marshal.Copy(board.GetSharedBuffer(), last, 0, last.Length);
            Assert.Sequence(image.Skip(8192), last, "the last chunk in the shared buffer");
            Assert.Throws<ArgumentException>(() => pass.Run(board, new byte[0]), "an empty image");
        }

        // The library writes identical calls in a row once and then a repeat line, and identical
        // requests in a row as one driver line with their count: the tests' reader gives every call
        // and every request, the run's last calls too while the board is still open.
        [Test]
        public void TheTestsSeeEachCallOfARunAndEachRequestOfAWait()
        {
            long mark = TraceFile.Mark();
            for (int i = 0; i < 3; i++) board.ResetFifo();
            board.WaitFifoPrepared();
            board.StopMotors();
            board.StopMotors();
            Assert.Sequence(Enumerable.Repeat("cpu_usb_reset_fifo", 3).Concat(new[] { "cpu_usb_get_fifo_prepare" })
                                      .Concat(Enumerable.Repeat("cpu_usb_motor_stop", 2)),
                            TraceFile.Calls(mark), "the calls");
            string written = File.ReadAllText(Environment.GetEnvironmentVariable("BOARDLINK_TRACE")).Substring((int)mark);
            var run = System.Text.RegularExpressions.Regex.Matches(written, "\tB8\t000A\tR\t1\t00\tok\tx([0-9]+)\t");
            Assert.Equal(1, run.Count, "the wait's reads of a FIFO not yet prepared share one line");
            int reads = int.Parse(run[0].Groups[1].Value);
            Assert.True(reads > 1, "the line stands for more than one read");
            Assert.Sequence(Enumerable.Repeat("R 000A 1 00", reads).Concat(new[] { "R 000A 1 01" }),
                            TraceFile.Requests(mark).Where(r => r.StartsWith("R 000A")), "the wait's reads");
            Assert.Sequence(new[] { "W 0002 1 44", "W 0002 1 44" }, TraceFile.Requests(mark).Where(r => r.StartsWith("W 0002")), "the stops");
        }

        [Test]
        public void DisposeClosesTheBoardOnceAndNeverThrows()
        {
            long mark = TraceFile.Mark();
            board.Dispose();
            board.Dispose();
            board.Cancel();
            Assert.True(!board.IsOpen, "closed");
            Assert.Equal(1, TraceFile.Calls(mark).Count(c => c == "close_usb_board"), "closes");
            Assert.Throws<ObjectDisposedException>(() => board.IsMoving(), "a call after Dispose");
            Assert.Throws<ObjectDisposedException>(() => board.Reopen(), "Reopen after Dispose");
            Assert.Throws<ObjectDisposedException>(() => { var slot = board.SlotAddress; }, "the slot after Dispose");
        }
    }
}
