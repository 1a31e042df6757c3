using System;
using System.Diagnostics;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;
using Boardlink.Native;

namespace Boardlink
{
    /// <summary>One open board. Every method is one export of boardlink; a failure throws a
    /// <see cref="BoardlinkException"/> that says why, and a failure that closed the board leaves
    /// it closed until <see cref="Reopen"/>. Methods may be called from several threads; the
    /// board's own requests are serialised by the library, but a host keeps its read-modify-write
    /// sequences apart itself. <see cref="Cancel"/> from any thread ends a FIFO wait running on
    /// another.</summary>
    public sealed class Board : IDisposable
    {
        // The slot: the pointer-sized variable that holds the handle and whose address every
        // export takes. It lives in unmanaged memory, so its address stays the same while one
        // thread waits in an export and another closes it. It is freed only once no call runs on
        // it: `users` counts the calls running now (Cancel and Dispose too).
        IntPtr slot;
        readonly object gate = new object();
        int users;
        bool disposed;

        Board()
        {
            slot = Marshal.AllocHGlobal(IntPtr.Size);
            Marshal.WriteIntPtr(slot, IntPtr.Zero);
        }

        ~Board()
        {
            // Unreachable, so no call runs on the slot: close what it holds and free it.
            if (slot == IntPtr.Zero) return;
            NativeMethods.close_usb_board(slot);
            Marshal.FreeHGlobal(slot);
            slot = IntPtr.Zero;
        }

        /// <summary>Opens the board (open_usb_board_seiko). Throws a BoardlinkException with
        /// <see cref="FailureReason.NoDevice"/> when there is no board, a
        /// PlatformNotSupportedException in a 64-bit process on Windows, which cannot load the
        /// 32-bit DLL, and a BadImageFormatException naming the library's file when the file the
        /// runtime would load is not a whole library for this process.</summary>
        public static Board Open()
        {
            LoadCheck.ThrowIfUnloadable();
            var board = new Board();
            try
            {
                board.OpenHandle();
            }
            catch
            {
                // Nothing was opened: free the slot without a call into the library, which may
                // not have loaded.
                Marshal.FreeHGlobal(board.slot);
                board.slot = IntPtr.Zero;
                board.disposed = true;
                GC.SuppressFinalize(board);
                throw;
            }
            return board;
        }

        /// <summary>Opens the board again after a failure closed it (or after <see cref="Cancel"/>):
        /// closes what the slot still holds and stores a new handle. Only while no other call runs
        /// on this board: a call still running would go on with the new handle.</summary>
        public void Reopen()
        {
            Enter();
            try
            {
                lock (gate)
                {
                    if (users != 1)
                        throw new InvalidOperationException("Reopen() while other calls run on this board; wait until they have returned");
                }
                NativeMethods.close_usb_board(slot);
                OpenHandle();
                lock (gate)
                {
                    // Disposed meanwhile from another thread: the new handle is closed too.
                    if (disposed) NativeMethods.close_usb_board(slot);
                }
            }
            finally
            {
                Leave();
            }
        }

        /// <summary>Closes the board from any thread: a FIFO wait or any other call running on it
        /// ends and throws (<see cref="FailureReason.ClosedDuringWait"/> for the FIFO wait), and
        /// later calls throw <see cref="FailureReason.SlotClosed"/> until <see cref="Reopen"/>.
        /// Never throws.</summary>
        public void Cancel()
        {
            lock (gate)
            {
                if (disposed) return;
                users++;
            }
            try
            {
                NativeMethods.close_usb_board(slot);
            }
            finally
            {
                Leave();
            }
        }

        /// <summary>Closes the board and frees the slot once the calls running on it have returned
        /// (they end as after <see cref="Cancel"/>). Never throws; a second call does nothing.</summary>
        public void Dispose()
        {
            lock (gate)
            {
                if (disposed) return;
                disposed = true;
                users++;
            }
            try
            {
                NativeMethods.close_usb_board(slot);
            }
            finally
            {
                Leave();
                GC.SuppressFinalize(this);
            }
        }

        /// <summary>The same as <see cref="Dispose"/>.</summary>
        public void Close() { Dispose(); }

        /// <summary>Whether the slot holds a handle: false after a failure closed the board, after
        /// <see cref="Cancel"/> and after <see cref="Dispose"/>.</summary>
        public bool IsOpen
        {
            get
            {
                lock (gate) return !disposed && Marshal.ReadIntPtr(slot) != IntPtr.Zero;
            }
        }

        /// <summary>The handle the slot holds; IntPtr.Zero when closed.</summary>
        public IntPtr Handle
        {
            get
            {
                lock (gate)
                {
                    ThrowIfDisposed();
                    return Marshal.ReadIntPtr(slot);
                }
            }
        }

        /// <summary>The slot's address, for calling <see cref="NativeMethods"/> directly. Valid
        /// until the board is disposed.</summary>
        public IntPtr SlotAddress
        {
            get
            {
                lock (gate)
                {
                    ThrowIfDisposed();
                    return slot;
                }
            }
        }

        // The methods that call into the library first (Open and these three) make the load check,
        // then call into it from a method of their own that is never inlined: mono looks the
        // library up when it compiles a method that calls an export, so the check must have run
        // before such a method is compiled.

        /// <summary>The library's version (boardlink_version).</summary>
        public static Version LibraryVersion
        {
            get
            {
                LoadCheck.ThrowIfUnloadable();
                return ReadLibraryVersion();
            }
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static Version ReadLibraryVersion()
        {
            int v = NativeMethods.boardlink_version();
            return new Version((v >> 16) & 0x7FFF, (v >> 8) & 0xFF, v & 0xFF);
        }

        /// <summary>True when the library is the simulator build (a simulated board).</summary>
        public static bool IsSimulator
        {
            get
            {
                LoadCheck.ThrowIfUnloadable();
                return ReadIsSimulator();
            }
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static bool ReadIsSimulator() { return NativeMethods.boardlink_is_simulator() != 0; }

        /// <summary>The port version number (cpu_usb_get_port_version): 20141107.</summary>
        public static int PortVersion
        {
            get
            {
                LoadCheck.ThrowIfUnloadable();
                return ReadPortVersion();
            }
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static int ReadPortVersion() { return NativeMethods.cpu_usb_get_port_version(); }

        // ---- Device link and raw registers

        /// <summary>Whether the board answers (cpu_usb_adjust_device_in).</summary>
        public bool IsPresent() { return Call(NativeMethods.cpu_usb_adjust_device_in) != 0; }

        public byte ReadRegister(int register)
        {
            byte value = 0;
            Call(nameof(NativeMethods.cpu_usb_read_register), s => NativeMethods.cpu_usb_read_register(s, register, out value));
            return value;
        }

        public void WriteRegister(int register, byte value)
        {
            Call(nameof(NativeMethods.cpu_usb_write_register), s => NativeMethods.cpu_usb_write_register(s, register, value));
        }

        /// <summary>Reads `length` bytes of a test register. A control transfer carries at most
        /// 65535 bytes: the driver refuses a longer read, and the board closes.</summary>
        public byte[] ReadTestRegister(int register, int length)
        {
            byte[] data = NewBuffer(length);
            Call(nameof(NativeMethods.cpu_usb_test_read_register),
                 s => Pinned(data, p => NativeMethods.cpu_usb_test_read_register(s, register, data.Length, p)));
            return data;
        }

        public void WriteTestRegister(int register, byte[] data)
        {
            CheckData(data);
            Call(nameof(NativeMethods.cpu_usb_test_write_register),
                 s => Pinned(data, p => NativeMethods.cpu_usb_test_write_register(s, register, data.Length, p)));
        }

        public byte[] ReadAddressParameter(int parameter, int length)
        {
            byte[] data = NewBuffer(length);
            Call(nameof(NativeMethods.cpu_usb_get_address_param),
                 s => Pinned(data, p => NativeMethods.cpu_usb_get_address_param(s, parameter, data.Length, p)));
            return data;
        }

        public void WriteAddressParameter(int parameter, byte[] data)
        {
            CheckData(data);
            Call(nameof(NativeMethods.cpu_usb_set_address_param),
                 s => Pinned(data, p => NativeMethods.cpu_usb_set_address_param(s, parameter, data.Length, p)));
        }

        // ---- Image data path (see PrintPass for a whole pass)

        public void ResetFifo() { Call(NativeMethods.cpu_usb_reset_fifo); }
        public void SetImageBegin(int value) { Call(nameof(NativeMethods.cpu_usb_set_pic_begin), s => NativeMethods.cpu_usb_set_pic_begin(s, value)); }
        public void SetImageEnd(int value) { Call(nameof(NativeMethods.cpu_usb_set_pic_end), s => NativeMethods.cpu_usb_set_pic_end(s, value)); }

        /// <summary>Sends the image length block: the low 16 bits of the length times 1 to 5, so
        /// only lengths from 0 to 13107 arrive as given.</summary>
        public void SetImageLength(int length) { Call(nameof(NativeMethods.cpu_usb_set_pic_length), s => NativeMethods.cpu_usb_set_pic_length(s, length)); }

        public void SetBlank(bool on) { Call(nameof(NativeMethods.cpu_usb_set_blank_on), s => NativeMethods.cpu_usb_set_blank_on(s, on ? 1 : 0)); }

        /// <summary>Waits for the board's FIFO to report prepared, then starts it. Ends with a
        /// BoardlinkException after 20 s, when the board stops answering, or when another thread
        /// calls <see cref="Cancel"/> (<see cref="FailureReason.ClosedDuringWait"/>).</summary>
        public void WaitFifoPrepared() { Call(NativeMethods.cpu_usb_get_fifo_prepare); }

        /// <summary>DMA begin. A refusal throws but leaves the board open.</summary>
        public void BeginDma() { Call(NativeMethods.cpu_usb_board_dma_begin); }

        /// <summary>DMA end and the FIFO start reset. A refused DMA end throws but leaves the
        /// board open.</summary>
        public void EndDma() { Call(NativeMethods.cpu_usb_board_dma_end); }

        /// <summary>Copies data[offset .. offset+count) into the driver's shared transfer buffer,
        /// which must hold `count` bytes: the board's driver does not say its size.</summary>
        public void CopyToBuffer(byte[] data, int offset, int count)
        {
            CheckData(data);
            if (offset < 0 || count < 0 || offset > data.Length - count)
                throw new ArgumentOutOfRangeException("count", "offset " + offset + " and count " + count + " do not lie within the " + data.Length + " bytes of data");
            Call(nameof(NativeMethods.cpu_usb_copy_buf_to_board),
                 s => Pinned(data, p => NativeMethods.cpu_usb_copy_buf_to_board(s, p + offset, count)));
        }

        /// <summary>The address of the driver's shared transfer buffer in this process.</summary>
        public IntPtr GetSharedBuffer()
        {
            Enter();
            try
            {
                IntPtr address = NativeMethods.cpu_usb_get_buf_to_board(slot);
                if (address == IntPtr.Zero) ThrowIfFailed(nameof(NativeMethods.cpu_usb_get_buf_to_board));
                return address;
            }
            finally
            {
                Leave();
            }
        }

        public int GetPageNumber() { return ReadInt(nameof(NativeMethods.cpu_usb_get_page_num), NativeMethods.cpu_usb_get_page_num); }
        public int GetPrintNumber() { return ReadInt(nameof(NativeMethods.cpu_usb_get_print_num), NativeMethods.cpu_usb_get_print_num); }

        // ---- Motion and media sensors

        /// <summary>Starts a move of `steps` steps at `speed` (the board's speed byte).</summary>
        public void Move(MoveType type, int speed, uint steps, Direction direction)
        {
            // The library sends nothing for a type it does not know and says it succeeded.
            if (!Enum.IsDefined(typeof(MoveType), type)) throw new ArgumentOutOfRangeException("type", type, "not a move type");
            if (!Enum.IsDefined(typeof(Direction), direction)) throw new ArgumentOutOfRangeException("direction", direction, "not a direction");
            Call(nameof(NativeMethods.cpu_usb_motor_move), s => NativeMethods.cpu_usb_motor_move(s, (int)type, speed, steps, (int)direction));
        }

        /// <summary>Stops both motors at once.</summary>
        public void StopMotors() { Call(NativeMethods.cpu_usb_motor_stop); }

        /// <summary>Slows both motors down to a stop.</summary>
        public void SlowDownStop() { Call(NativeMethods.cpu_usb_speed_down_stop); }

        public void ResetPulseCount() { Call(NativeMethods.cpu_usb_mulse_reset); }
        public void ResetStepCount() { Call(NativeMethods.cpu_usb_steps_reset); }
        public int GetPulseCount() { return ReadInt(nameof(NativeMethods.cpu_usb_get_mulse_count), NativeMethods.cpu_usb_get_mulse_count); }
        public int GetStepCount() { return ReadInt(nameof(NativeMethods.cpu_usb_get_steps_count), NativeMethods.cpu_usb_get_steps_count); }
        public int GetVerticalSentPulses() { return ReadInt(nameof(NativeMethods.cpu_usb_get_vert_send_mulse), NativeMethods.cpu_usb_get_vert_send_mulse); }
        public int GetZMotorSentPulses() { return ReadInt(nameof(NativeMethods.cpu_usb_get_zmotor_send_mulse), NativeMethods.cpu_usb_get_zmotor_send_mulse); }

        /// <summary>Whether a motor moves. A clear bit is false, not a failure.</summary>
        public bool IsMoving() { return Call(NativeMethods.cpu_usb_adjust_motor_move) != 0; }
        public bool IsHorizontalMoving() { return Call(NativeMethods.cpu_usb_adjust_x_motor_move) != 0; }
        public bool IsVerticalMoving() { return Call(NativeMethods.cpu_usb_adjust_y_motor_move) != 0; }
        public bool IsSlowingDown() { return Call(NativeMethods.cpu_usb_adjust_speed_down_motor_move) != 0; }
        public bool GetRightSignal() { return ReadInt(nameof(NativeMethods.cpu_usb_get_right_singal), NativeMethods.cpu_usb_get_right_singal) != 0; }
        public bool GetLeftSignal() { return ReadInt(nameof(NativeMethods.cpu_usb_get_left_singal), NativeMethods.cpu_usb_get_left_singal) != 0; }
        public bool IsPaperDown() { return ReadInt(nameof(NativeMethods.cpu_usb_adjust_paper_down), NativeMethods.cpu_usb_adjust_paper_down) != 0; }
        public bool GetReadStepsSignal() { return Call(NativeMethods.cpu_usb_get_singal_read_steps) != 0; }
        public void SetOriginUse(bool use) { Call(nameof(NativeMethods.cpu_usb_set_origin_use), s => NativeMethods.cpu_usb_set_origin_use(s, use ? 1 : 0)); }

        /// <summary>The step-to-pulse factor for later horizontal moves (default 4). Library-wide:
        /// it applies to every board of the process.</summary>
        public void SetStepToPulseFactor(float factor) { Call(nameof(NativeMethods.cpu_usb_set_step_to_mulse), s => NativeMethods.cpu_usb_set_step_to_mulse(s, factor)); }

        /// <summary>The horizontal speed-up steps for later horizontal moves (default 23).
        /// Library-wide, like the factor.</summary>
        public void SetHorizontalSpeedUpSteps(int steps) { Call(nameof(NativeMethods.cpu_usb_set_horz_speedup_steps), s => NativeMethods.cpu_usb_set_horz_speedup_steps(s, steps)); }
        public void SetVerticalSpeedUpSteps(int steps) { Call(nameof(NativeMethods.cpu_usb_set_vert_speedup_steps), s => NativeMethods.cpu_usb_set_vert_speedup_steps(s, steps)); }

        /// <summary>Waits until no motor moves, asking the board every `pollInterval`. At the
        /// timeout, or when `cancellation` is cancelled, stops both motors and then throws a
        /// TimeoutException or an OperationCanceledException. Returns the time waited.</summary>
        public TimeSpan WaitForMove(TimeSpan timeout, TimeSpan pollInterval, CancellationToken cancellation = default(CancellationToken))
        {
            if (timeout < TimeSpan.Zero) throw new ArgumentOutOfRangeException("timeout", timeout, "a time limit cannot be negative");
            if (pollInterval <= TimeSpan.Zero || pollInterval.TotalMilliseconds > int.MaxValue)
                throw new ArgumentOutOfRangeException("pollInterval", pollInterval, "the poll interval must be from 1 ms to 24 days");
            var waited = Stopwatch.StartNew();
            while (IsMoving())
            {
                if (cancellation.IsCancellationRequested)
                {
                    StopMotors();
                    throw new OperationCanceledException("the move wait was cancelled; both motors were stopped", cancellation);
                }
                TimeSpan left = timeout - waited.Elapsed;
                if (left <= TimeSpan.Zero)
                {
                    StopMotors();
                    throw new TimeoutException("the move did not end within " + timeout.TotalSeconds + " s; both motors were stopped");
                }
                int pause = (int)Math.Ceiling(Math.Min(pollInterval.TotalMilliseconds, left.TotalMilliseconds));
                if (cancellation.CanBeCanceled) cancellation.WaitHandle.WaitOne(pause);
                else Thread.Sleep(pause);
            }
            return waited.Elapsed;
        }

        // ---- Printhead blocks

        /// <summary>The printhead parameter block, one value per head.</summary>
        public int[] GetPrintheadParameters(HeadCount heads)
        {
            return ReadBlock(heads, NativeMethods.cpu_usb_get_printhead_param, NativeMethods.cpu_usb_get_printhead_param_12,
                             NativeMethods.cpu_usb_get_printhead_param_24);
        }

        /// <summary>The printhead temperatures, one per head.</summary>
        public int[] GetTemperatures(HeadCount heads)
        {
            return ReadBlock(heads, NativeMethods.cpu_usb_get_printhead_tempreture, NativeMethods.cpu_usb_get_printhead_tempreture_12,
                             NativeMethods.cpu_usb_get_printhead_tempreture_24);
        }

        /// <summary>The printhead pressures, one per head.</summary>
        public int[] GetPressures(HeadCount heads)
        {
            return ReadBlock(heads, NativeMethods.cpu_usb_get_printhead_pressure, NativeMethods.cpu_usb_get_printhead_pressure_12,
                             NativeMethods.cpu_usb_get_printhead_pressure_24);
        }

        /// <summary>Writes the printhead parameter block: 6, 12 or 24 values (of 24, the board
        /// takes the first 16).</summary>
        public void SetPrintheadParameters(int[] values)
        {
            if (values == null) throw new ArgumentNullException("values");
            switch (values.Length)
            {
                case 6: Call(nameof(NativeMethods.cpu_usb_set_printhead_param), s => NativeMethods.cpu_usb_set_printhead_param(s, values)); break;
                case 12: Call(nameof(NativeMethods.cpu_usb_set_printhead_param_12), s => NativeMethods.cpu_usb_set_printhead_param_12(s, values)); break;
                case 24: Call(nameof(NativeMethods.cpu_usb_set_printhead_param_24), s => NativeMethods.cpu_usb_set_printhead_param_24(s, values)); break;
                default: throw new ArgumentException("a printhead block holds 6, 12 or 24 values, not " + values.Length, "values");
            }
        }

        /// <summary>Writes the temperature setpoints: 24 values, of which the board takes the
        /// first 16.</summary>
        public void SetTemperatureSetpoints(int[] values)
        {
            if (values == null) throw new ArgumentNullException("values");
            if (values.Length != 24) throw new ArgumentException("the setpoint block holds 24 values, not " + values.Length, "values");
            Call(nameof(NativeMethods.cpu_usb_set_printhead_tempreture), s => NativeMethods.cpu_usb_set_printhead_tempreture(s, values));
        }

        // ---- Machine settings

        /// <summary>Switches on output bit `bit` (0 to 7) alone.</summary>
        public void SetLowBit(int bit) { Call(nameof(NativeMethods.cpu_usb_set_low_bits), s => NativeMethods.cpu_usb_set_low_bits(s, bit)); }
        public void SetFrequencyNumber(int value) { Call(nameof(NativeMethods.cpu_usb_get_freq_num), s => NativeMethods.cpu_usb_get_freq_num(s, value)); }
        public void SetFlashFrequency(int frequency) { Call(nameof(NativeMethods.cpu_usb_set_flash_freq), s => NativeMethods.cpu_usb_set_flash_freq(s, frequency)); }
        public void SetSpeedControl(bool on) { Call(nameof(NativeMethods.cpu_usb_set_speed_control), s => NativeMethods.cpu_usb_set_speed_control(s, on ? 1 : 0)); }

        /// <summary>Sends 406435 / divisor. A divisor of 0 throws (<see cref="FailureReason.BadArgument"/>)
        /// and leaves the board open.</summary>
        public void SetTimeSpeed(int divisor) { Call(nameof(NativeMethods.cpu_usb_set_time_speed), s => NativeMethods.cpu_usb_set_time_speed(s, divisor)); }
        public void SetLightCount(int count) { Call(nameof(NativeMethods.cpu_usb_set_light_num), s => NativeMethods.cpu_usb_set_light_num(s, count)); }
        public void SetLightDistance(int distance) { Call(nameof(NativeMethods.cpu_usb_set_light_distance), s => NativeMethods.cpu_usb_set_light_distance(s, distance)); }
        public void SetUv1Distance(int first, int second) { Call(nameof(NativeMethods.cpu_usb_set_UV1_distance), s => NativeMethods.cpu_usb_set_UV1_distance(s, first, second)); }
        public void SetUv2Distance(int first, int second) { Call(nameof(NativeMethods.cpu_usb_set_UV2_distance), s => NativeMethods.cpu_usb_set_UV2_distance(s, first, second)); }
        public void SetPrintResolution(int dpi) { Call(nameof(NativeMethods.cpu_usb_set_928_print_dpi), s => NativeMethods.cpu_usb_set_928_print_dpi(s, dpi)); }
        public void SetPrintMode(int mode) { Call(nameof(NativeMethods.cpu_usb_set_928_print_mode), s => NativeMethods.cpu_usb_set_928_print_mode(s, mode)); }
        public void SetMachineType(int type) { Call(nameof(NativeMethods.cpu_usb_set_928_machine_type), s => NativeMethods.cpu_usb_set_928_machine_type(s, type)); }

        // ---- Maintenance and peripherals (each but SetCleaning writes the whole output byte)

        /// <summary>Switches pump 1, 2 or 3.</summary>
        public void SetPump(int pump, bool on)
        {
            int flag = on ? 1 : 0;
            switch (pump)
            {
                case 1: Call(nameof(NativeMethods.cpu_usb_set_pump1), s => NativeMethods.cpu_usb_set_pump1(s, flag)); break;
                case 2: Call(nameof(NativeMethods.cpu_usb_set_pump2), s => NativeMethods.cpu_usb_set_pump2(s, flag)); break;
                case 3: Call(nameof(NativeMethods.cpu_usb_set_pump3), s => NativeMethods.cpu_usb_set_pump3(s, flag)); break;
                default: throw new ArgumentOutOfRangeException("pump", pump, "the board has pumps 1, 2 and 3");
            }
        }

        /// <summary>Writes the cutter output: 0x80 when `value` is 0, else 0x00.</summary>
        public void SetCutDown(int value) { Call(nameof(NativeMethods.cpu_usb_set_cut_down), s => NativeMethods.cpu_usb_set_cut_down(s, value)); }
        public bool GetInkState() { return ReadInt(nameof(NativeMethods.cpu_usb_get_ink_state), NativeMethods.cpu_usb_get_ink_state) != 0; }

        /// <summary>Pulses the ink state reset output; takes a second.</summary>
        public void ResetInkState() { Call(NativeMethods.cpu_usb_reset_ink_state); }
        public void StartCleaning() { Call(nameof(NativeMethods.cpu_usb_hj_set_printer_clean), s => NativeMethods.cpu_usb_hj_set_printer_clean(s, 1)); }
        public void PrinterOff() { Call(nameof(NativeMethods.cpu_usb_hj_set_printer_off), s => NativeMethods.cpu_usb_hj_set_printer_off(s, 1)); }
        public byte GetCleaningBusy() { return ReadByte(nameof(NativeMethods.cpu_usb_hj_get_printer_clean_busy), NativeMethods.cpu_usb_hj_get_printer_clean_busy); }

        /// <summary>Sets or clears the cleaning bit of the output byte, keeping its other bits.</summary>
        public void SetCleaning(bool on) { Call(nameof(NativeMethods.cpu_usb_set_cizhuangji_clean), s => NativeMethods.cpu_usb_set_cizhuangji_clean(s, on ? 1 : 0)); }
        public bool IsCleaningBusy() { return Call(NativeMethods.cpu_usb_get_cizhuangji_clean_busy) != 0; }
        public void SetUvLampLeft(int level) { Call(nameof(NativeMethods.cpu_usb_set_uv_lamp_high_Left), s => NativeMethods.cpu_usb_set_uv_lamp_high_Left(s, level)); }
        public void SetUvLampRight(int level) { Call(nameof(NativeMethods.cpu_usb_set_uv_lamp_high_right), s => NativeMethods.cpu_usb_set_uv_lamp_high_right(s, level)); }

        // ---- Board status and identity

        /// <summary>The machine mode byte: bits 0-1 language, 2-3 machine length, 4 image
        /// begin/end exchanged, 5-7 machine version.</summary>
        public byte GetMachineMode() { return ReadByte(nameof(NativeMethods.cpu_usb_get_machine_mode), NativeMethods.cpu_usb_get_machine_mode); }
        public byte GetLanguageMode() { return ReadByte(nameof(NativeMethods.cpu_usb_get_language_mode), NativeMethods.cpu_usb_get_language_mode); }
        public byte GetMachineLength() { return ReadByte(nameof(NativeMethods.cpu_usb_get_board_machine_length), NativeMethods.cpu_usb_get_board_machine_length); }
        public bool GetImageBeginEndExchanged() { return ReadByte(nameof(NativeMethods.cpu_usb_get_board_picbegin_picend_change), NativeMethods.cpu_usb_get_board_picbegin_picend_change) != 0; }
        public byte GetMachineVersion() { return ReadByte(nameof(NativeMethods.cpu_usb_get_board_machine_version), NativeMethods.cpu_usb_get_board_machine_version); }
        public byte GetKeyState() { return ReadByte(nameof(NativeMethods.cpu_usb_get_key_state), NativeMethods.cpu_usb_get_key_state); }
        public void ResetKeyState() { Call(NativeMethods.cpu_usb_set_reset_key_state); }
        public void SetPrinterState(int state) { Call(nameof(NativeMethods.cpu_usb_set_printer_state), s => NativeMethods.cpu_usb_set_printer_state(s, state)); }
        public byte GetPrinterReady() { return ReadByte(nameof(NativeMethods.cpu_usb_get_printer_ready), NativeMethods.cpu_usb_get_printer_ready); }

        // ---- The calls

        delegate int IntOutput(IntPtr slot, out int value);
        delegate int ByteOutput(IntPtr slot, out byte value);

        // An export named by its method: the method group's own name is the export's.
        int Call(Func<IntPtr, int> export)
        {
            return Call(export.Method.Name, export);
        }

        // Runs one export on the slot. A 0 is asked about at once, on this thread: a reason means
        // the export failed and throws; no reason means the 0 is the answer (a clear status bit).
        int Call(string export, Func<IntPtr, int> call)
        {
            Enter();
            try
            {
                int result = call(slot);
                if (result == 0) ThrowIfFailed(export);
                return result;
            }
            finally
            {
                Leave();
            }
        }

        int ReadInt(string export, IntOutput read)
        {
            int value = 0;
            Call(export, s => read(s, out value));
            return value;
        }

        byte ReadByte(string export, ByteOutput read)
        {
            byte value = 0;
            Call(export, s => read(s, out value));
            return value;
        }

        int[] ReadBlock(HeadCount heads, Func<IntPtr, int[], int> six, Func<IntPtr, int[], int> twelve, Func<IntPtr, int[], int> twentyFour)
        {
            Func<IntPtr, int[], int> read;
            switch (heads)
            {
                case HeadCount.Six: read = six; break;
                case HeadCount.Twelve: read = twelve; break;
                case HeadCount.TwentyFour: read = twentyFour; break;
                default: throw new ArgumentOutOfRangeException("heads", heads, "a printhead block holds 6, 12 or 24 values");
            }
            var values = new int[(int)heads];
            Call(read.Method.Name, s => read(s, values));
            return values;
        }

        void ThrowIfFailed(string export)
        {
            uint systemError;
            int reason = NativeMethods.boardlink_last_failure(out systemError);
            if (reason == Constants.FailureNone) return;
            throw new BoardlinkException(export, (FailureReason)reason, systemError, Marshal.ReadIntPtr(slot) == IntPtr.Zero);
        }

        // Never inlined into Open, which makes the load check first (see LibraryVersion).
        [MethodImpl(MethodImplOptions.NoInlining)]
        void OpenHandle()
        {
            IntPtr handle = NativeMethods.open_usb_board_seiko();
            if (handle == IntPtr.Zero)
            {
                uint systemError;
                int reason = NativeMethods.boardlink_last_failure(out systemError);
                throw new BoardlinkException(nameof(NativeMethods.open_usb_board_seiko), (FailureReason)reason, systemError, true);
            }
            Marshal.WriteIntPtr(slot, handle);
        }

        void Enter()
        {
            lock (gate)
            {
                ThrowIfDisposed();
                users++;
            }
        }

        void Leave()
        {
            lock (gate)
            {
                if (--users != 0 || !disposed) return;
                Marshal.FreeHGlobal(slot);
                slot = IntPtr.Zero;
            }
        }

        void ThrowIfDisposed()
        {
            if (disposed) throw new ObjectDisposedException("Board", "the board was disposed; open a new one");
        }

        static byte[] NewBuffer(int length)
        {
            if (length < 0) throw new ArgumentOutOfRangeException("length", length, "a length cannot be negative");
            return new byte[length];
        }

        static void CheckData(byte[] data)
        {
            if (data == null) throw new ArgumentNullException("data");
        }

        // Runs `call` with the array's address; the array stays where it is until the call returns.
        static int Pinned(byte[] data, Func<IntPtr, int> call)
        {
            GCHandle pin = GCHandle.Alloc(data, GCHandleType.Pinned);
            try
            {
                return call(pin.AddrOfPinnedObject());
            }
            finally
            {
                pin.Free();
            }
        }
    }
}
