using Boardlink.Native;

namespace Boardlink
{
    /// <summary>Which motor a move drives, and how its speed is scaled on a short move.</summary>
    public enum MoveType
    {
        /// <summary>The vertical motor (move select 0); a short move's speed is scaled by 60.</summary>
        Vertical = Constants.MoveVertical,
        /// <summary>The horizontal motor; a short move's speed is scaled by its speed-up length.</summary>
        Horizontal = Constants.MoveHorizontal,
        /// <summary>The vertical motor with move select 1; the speed is not scaled.</summary>
        VerticalSelect1 = Constants.MoveVerticalSelect1,
    }

    /// <summary>The direction of a move.</summary>
    public enum Direction
    {
        Reverse = Constants.DirectionReverse,
        Forward = Constants.DirectionForward,
    }

    /// <summary>How many printheads a printhead block holds: the size of the array the board
    /// reads or writes.</summary>
    public enum HeadCount
    {
        Six = 6,
        Twelve = 12,
        /// <summary>24 values; the board takes the first 16 in one request, and reads give 0 for
        /// the last 8.</summary>
        TwentyFour = 24,
    }

    /// <summary>Why a call into the library failed, as the library tells it.</summary>
    public enum FailureReason
    {
        /// <summary>No failure: the 0 the export returned was an answer (a clear status bit).</summary>
        None = Constants.FailureNone,
        /// <summary>The board was closed (never opened, cancelled, or closed by an earlier
        /// failure): nothing was sent.</summary>
        SlotClosed = Constants.FailureSlotClosed,
        /// <summary>The driver refused the request; <see cref="BoardlinkException.SystemError"/>
        /// says why.</summary>
        DriverRefused = Constants.FailureDriverRefused,
        /// <summary>The FIFO did not report prepared within the library's 20 s.</summary>
        FifoTimeLimit = Constants.FailureFifoTimeLimit,
        /// <summary>The FIFO wait had 20 failed reads in a row: the board stopped answering.</summary>
        FifoFailedReads = Constants.FailureFifoFailedReads,
        /// <summary>Another thread closed the board during the FIFO wait (<see cref="Board.Cancel"/>).</summary>
        ClosedDuringWait = Constants.FailureClosedDuringWait,
        /// <summary>The driver gave no shared transfer buffer.</summary>
        NoSharedBuffer = Constants.FailureNoSharedBuffer,
        /// <summary>The copy is larger than the shared transfer buffer (the simulator only).</summary>
        CopyTooLarge = Constants.FailureCopyTooLarge,
        /// <summary>No board could be opened; the system error code says why.</summary>
        NoDevice = Constants.FailureNoDevice,
        /// <summary>An argument the library does not send, such as a time speed divisor of 0.</summary>
        BadArgument = Constants.FailureBadArgument,
    }
}
