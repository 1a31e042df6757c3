using System;
using System.Runtime.Serialization;

namespace Boardlink
{
    /// <summary>A call into the library failed. Carries the export that failed, the reason the
    /// library gave, the system's error code and whether the failure closed the board (then every
    /// later call fails with <see cref="FailureReason.SlotClosed"/> until <see cref="Board.Reopen"/>).</summary>
    [Serializable]
    public class BoardlinkException : Exception
    {
        public BoardlinkException(string export, FailureReason reason, uint systemError, bool slotClosed)
            : base(Describe(export, reason, systemError, slotClosed))
        {
            Export = export;
            Reason = reason;
            SystemError = systemError;
            SlotClosed = slotClosed;
        }

        protected BoardlinkException(SerializationInfo info, StreamingContext context) : base(info, context)
        {
            Export = info.GetString("Export");
            Reason = (FailureReason)info.GetInt32("Reason");
            SystemError = info.GetUInt32("SystemError");
            SlotClosed = info.GetBoolean("SlotClosed");
        }

        /// <summary>The library export that failed, e.g. "cpu_usb_motor_move".</summary>
        public string Export { get; private set; }

        /// <summary>Why it failed.</summary>
        public FailureReason Reason { get; private set; }

        /// <summary>The Windows system error code (31 ERROR_GEN_FAILURE, 87 ERROR_INVALID_PARAMETER...),
        /// 0 when there is none.</summary>
        public uint SystemError { get; private set; }

        /// <summary>Whether the board is closed after the failure.</summary>
        public bool SlotClosed { get; private set; }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Export", Export);
            info.AddValue("Reason", (int)Reason);
            info.AddValue("SystemError", SystemError);
            info.AddValue("SlotClosed", SlotClosed);
        }

        static string Describe(string export, FailureReason reason, uint systemError, bool slotClosed)
        {
            string message = export + ": " + Explain(reason);
            if (systemError != 0) message += " (system error " + systemError + ")";
            if (slotClosed) message += "; the board is closed until it is opened again (Board.Reopen)";
            return message;
        }

        static string Explain(FailureReason reason)
        {
            switch (reason)
            {
                case FailureReason.None: return "the library gave no reason";
                case FailureReason.SlotClosed: return "the board is closed, so nothing was sent";
                case FailureReason.DriverRefused: return "the driver refused the request";
                case FailureReason.FifoTimeLimit: return "the board's FIFO did not report prepared within 20 s";
                case FailureReason.FifoFailedReads: return "the board stopped answering during the FIFO wait";
                case FailureReason.ClosedDuringWait: return "the board was closed by another thread during the FIFO wait";
                case FailureReason.NoSharedBuffer: return "the driver gave no shared transfer buffer";
                case FailureReason.CopyTooLarge: return "the copy is larger than the shared transfer buffer";
                case FailureReason.NoDevice: return "no board could be opened";
                case FailureReason.BadArgument: return "the library does not send this argument";
                default: return "failure reason " + (int)reason;
            }
        }
    }
}
