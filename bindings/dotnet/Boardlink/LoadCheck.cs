using System;

namespace Boardlink
{
    /// <summary>Whether this process can load boardlink.dll, asked before the first call into it.
    /// The DLL users receive is 32-bit: a 64-bit process on Windows fails to load it with error
    /// 193 (ERROR_BAD_EXE_FORMAT), which .NET reports as a BadImageFormatException that names
    /// neither the DLL's bitness nor the fix.</summary>
    internal static class LoadCheck
    {
        // Seams for the tests, which run natively on Linux and fake the Windows answers.
        internal static Func<bool> IsWindows = () => Environment.OSVersion.Platform == PlatformID.Win32NT;
        internal static Func<bool> Is64BitProcess = () => IntPtr.Size == 8;

        internal const string SixtyFourBitMessage =
            "boardlink.dll is a 32-bit DLL and this program runs as a 64-bit process, which cannot load it " +
            "(Windows error 193, ERROR_BAD_EXE_FORMAT). Build the program for x86: set <PlatformTarget>x86</PlatformTarget> " +
            "in its project (Visual Studio: Project Properties, Build, Platform target: x86), or, for .NET " +
            "Framework 4.5 and later, keep AnyCPU with <Prefer32Bit>true</Prefer32Bit>.";

        internal static void ThrowIfUnloadable()
        {
            if (IsWindows() && Is64BitProcess()) throw new PlatformNotSupportedException(SixtyFourBitMessage);
        }
    }
}
