using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

namespace Boardlink
{
    /// <summary>Whether this process can load boardlink.dll, asked before the first call into it.
    /// The DLL users receive is 32-bit: a 64-bit process on Windows fails to load it with error
    /// 193 (ERROR_BAD_EXE_FORMAT), which .NET reports as a BadImageFormatException that names
    /// neither the DLL's bitness nor the fix.
    ///
    /// The file the runtime will load is checked too, before the runtime sees it. The loader maps
    /// a shared object and reads its headers and segments through the mapping: on Linux a file cut
    /// short kills the process with SIGBUS once the loader touches a page past its end, and a FIFO
    /// makes the loader's open wait for a writer for ever. So the file must be a regular file (its
    /// kind is asked without opening it), a shared object of this process's class and machine (ELF
    /// on Linux, a PE DLL on Windows), and as long as its headers say; anything else is a
    /// BadImageFormatException that names the file and what is wrong. On Windows the file checked
    /// is then loaded by its full path, so the runtime's DllImport takes that module; on Linux the
    /// runtime's own order is followed (mono: the binding's folder, mono's library folder, then the
    /// loader's search, whose LD_LIBRARY_PATH folders are looked through here; the loader's cache
    /// and default folders, which only the system's installs write to, are the loader's own).</summary>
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

        static readonly object gate = new object();
        static bool fileChecked;
        static IntPtr preloaded;

        internal static void ThrowIfUnloadable()
        {
            if (IsWindows() && Is64BitProcess()) throw new PlatformNotSupportedException(SixtyFourBitMessage);
            lock (gate)
            {
                // Once a file passed, the runtime has it or will load it: the check is not repeated.
                if (fileChecked) return;
                bool windows = IsWindows();
                string path = FindLibrary(windows);
                if (path == null) return;
                CheckFile(path, windows, Is64BitProcess());
                if (windows) Preload(path);
                fileChecked = true;
            }
        }

        // ---- Where the runtime will look

        const string WindowsName = "boardlink.dll";
        const string LinuxName = "libboardlink.so";
        const string BareName = "boardlink";

        // The first place the runtime would take the library from, or null when none of the places
        // looked at here holds it (the runtime's own search then says what it finds).
        static string FindLibrary(bool windows)
        {
            string location = typeof(LoadCheck).Assembly.Location;  // empty for an assembly loaded from bytes
            string binding = string.IsNullOrEmpty(location) ? null : Path.GetDirectoryName(location);
            if (windows)
            {
                foreach (string folder in new[] { binding, AppDomain.CurrentDomain.BaseDirectory })
                {
                    string candidate = Taken(folder, WindowsName, true);
                    if (candidate != null) return candidate;
                }
                return null;
            }
            // mono tries the bare name, then the library's file name, in the binding's folder and in
            // its own library folder, then each through the loader's search.
            var folders = new List<string> { binding };
            string monoLibrary = MonoLibraryFolder();
            if (monoLibrary != null) folders.Add(monoLibrary);
            foreach (string folder in folders)
            {
                foreach (string name in new[] { BareName, LinuxName })
                {
                    string candidate = Taken(folder, name, name == LinuxName);
                    if (candidate != null) return candidate;
                }
            }
            foreach (string name in new[] { BareName, LinuxName })
            {
                foreach (string folder in LoaderLibraryPath())
                {
                    if (folder == null) break;  // a folder the loader names itself ($ORIGIN...): its own search
                    string candidate = Taken(folder, name, name == LinuxName);
                    if (candidate != null) return candidate;
                }
            }
            return null;
        }

        // The path of `name` in `folder` when the runtime would take it from there. The loader passes
        // over a library of another class or machine, and the runtime over what the loader refuses
        // at once; the library's own file name is taken whatever it is, so that a folder or a file
        // that is no library where the library belongs is said, not passed over. The bare name is
        // taken only when the loader could wait on it or read it as a library.
        static string Taken(string folder, string name, bool ownName)
        {
            if (string.IsNullOrEmpty(folder)) return null;
            string path = Path.GetFullPath(Path.Combine(folder, name));
            int kind = KindOf(path);
            if (kind == KindMissing) return null;
            if (kind == KindFolder) return ownName ? path : null;
            if (kind != KindRegular) return path;
            byte[] head = ReadStart(path, 20);
            bool elf = head.Length >= 4 && head[0] == 0x7F && head[1] == (byte)'E' && head[2] == (byte)'L' && head[3] == (byte)'F';
            if (elf && ForAnotherPlatform(head)) return null;
            return elf || ownName ? path : null;
        }

        // mono's own library folder (<prefix>/lib, beside mono/4.5/mscorlib.dll), which it looks in
        // after the binding's folder; null on another runtime.
        static string MonoLibraryFolder()
        {
            string corlib = typeof(object).Assembly.Location;
            if (Type.GetType("Mono.Runtime") == null || string.IsNullOrEmpty(corlib)) return null;
            string folder = Path.GetDirectoryName(corlib);
            for (int up = 0; up < 2 && folder != null; up++) folder = Path.GetDirectoryName(folder);
            return folder;
        }

        // The folders of LD_LIBRARY_PATH, in order, as the loader read it when the process started
        // (it ignores later changes); an empty entry is the current folder, and a null ends the
        // list where an entry holds a dynamic string token, whose meaning is the loader's.
        static IEnumerable<string> LoaderLibraryPath()
        {
            string value = null;
            try
            {
                foreach (string entry in File.ReadAllText("/proc/self/environ").Split('\0'))
                {
                    if (entry.StartsWith("LD_LIBRARY_PATH=", StringComparison.Ordinal)) value = entry.Substring(16);
                }
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
            {
                value = Environment.GetEnvironmentVariable("LD_LIBRARY_PATH");
            }
            if (string.IsNullOrEmpty(value)) yield break;
            foreach (string folder in value.Split(':', ';'))
            {
                if (folder.IndexOf('$') >= 0)
                {
                    yield return null;
                    yield break;
                }
                yield return folder.Length == 0 ? Directory.GetCurrentDirectory() : folder;
            }
        }

        // ---- The file's kind, asked without opening it

        const int KindMissing = 0, KindRegular = 1, KindFolder = 2, KindFifo = 3, KindDevice = 4, KindOther = 5;

        [DllImport("libc", EntryPoint = "statx", SetLastError = true)]
        static extern int statx(int directory, string path, int flags, uint mask, byte[] result);

        static readonly bool onWindows = Environment.OSVersion.Platform == PlatformID.Win32NT;
        static bool noStatx;

        static int KindOf(string path)
        {
            if (!onWindows && !noStatx)
            {
                // struct statx: stx_mode, 16 bits at byte 28, the same on every architecture.
                var result = new byte[256];
                try
                {
                    const int AtCurrentFolder = -100;
                    const uint TypeAndMode = 0x3;
                    if (statx(AtCurrentFolder, path, 0, TypeAndMode, result) != 0)
                        return File.Exists(path) || Directory.Exists(path) ? KindOther : KindMissing;
                    switch (BitConverter.ToUInt16(result, 28) & 0xF000)
                    {
                        case 0x8000: return KindRegular;
                        case 0x4000: return KindFolder;
                        case 0x1000: return KindFifo;
                        case 0x2000: case 0x6000: return KindDevice;
                        default: return KindOther;
                    }
                }
                catch (Exception e) when (e is EntryPointNotFoundException || e is DllNotFoundException)
                {
                    // A C library before statx (glibc 2.28): the runtime's own answers, which do not
                    // tell a FIFO or a device from a regular file.
                    noStatx = true;
                }
            }
            if (Directory.Exists(path)) return KindFolder;
            return File.Exists(path) ? KindRegular : KindMissing;
        }

        static byte[] ReadStart(string path, int count)
        {
            try
            {
                using (var file = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite | FileShare.Delete))
                {
                    var bytes = new byte[count];
                    int got = 0;
                    for (int part; got < count && (part = file.Read(bytes, got, count - got)) > 0;) got += part;
                    Array.Resize(ref bytes, got);
                    return bytes;
                }
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
            {
                return new byte[0];
            }
        }

        // ---- The file's headers

        /// <summary>Throws a BadImageFormatException (FileName the path) unless `path` is a regular
        /// file holding a whole shared library that this process can load: ELF on Linux, a PE DLL on
        /// Windows, for a 32-bit or a 64-bit process.</summary>
        internal static void CheckFile(string path, bool windows, bool sixtyFourBit)
        {
            switch (KindOf(path))
            {
                case KindMissing: throw Bad(path, "does not exist");
                case KindFolder: throw Bad(path, "is a folder, not the library");
                case KindFifo: throw Bad(path, "is a FIFO, not a regular file");
                case KindDevice: throw Bad(path, "is a device, not a regular file");
                case KindOther: throw Bad(path, "is not a regular file");
            }
            try
            {
                using (var file = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite | FileShare.Delete))
                {
                    if (file.Length == 0) throw Bad(path, "is empty");
                    var reader = new Reader(path, file);
                    if (windows) CheckPe(reader, sixtyFourBit);
                    else CheckElf(reader, sixtyFourBit);
                }
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
            {
                throw new BadImageFormatException(path + " cannot be read: " + e.Message, path, e);
            }
        }

        static BadImageFormatException Bad(string path, string what)
        {
            return new BadImageFormatException(path + " " + what, path);
        }

        // Reads the parts of the file its headers say are there: a part past the end means the file
        // is cut short, and the exception says which part.
        sealed class Reader
        {
            readonly FileStream file;
            public readonly string Path;
            public readonly long Size;

            public Reader(string path, FileStream file)
            {
                Path = path;
                this.file = file;
                Size = file.Length;
            }

            // The `count` bytes from `offset` must lie in the file.
            public void Need(ulong offset, ulong count, string what)
            {
                if (offset > (ulong)Size || count > (ulong)Size - offset)
                    throw Bad(Path, "is cut short: it has " + Size + " bytes, and " + what + " reaches to byte " + ((decimal)offset + count));
            }

            public byte[] Read(ulong offset, ulong count, string what)
            {
                Need(offset, count, what);
                if (count > 1 << 26) throw Bad(Path, "has a damaged header: " + what + " of " + count + " bytes");
                var bytes = new byte[count];
                file.Seek((long)offset, SeekOrigin.Begin);
                int got = 0;
                while ((ulong)got < count)
                {
                    int part = file.Read(bytes, got, (int)count - got);
                    if (part <= 0) throw Bad(Path, "is cut short: it ended at byte " + ((long)offset + got) + " while " + what + " was read");
                    got += part;
                }
                return bytes;
            }
        }

        // A table's size in bytes; past any file's size when it would not fit in 64 bits.
        static ulong Times(ulong count, ulong size)
        {
            return count > ulong.MaxValue / size ? ulong.MaxValue : count * size;
        }

        // Little- or big-endian fields of the header.
        static ulong Field(byte[] bytes, int at, int size, bool big)
        {
            ulong value = 0;
            for (int i = 0; i < size; i++) value |= (ulong)bytes[at + (big ? size - 1 - i : i)] << (8 * i);
            return value;
        }

        static string MachineName(ulong machine)
        {
            switch (machine)
            {
                case 3: return "x86 (i386)";
                case 40: return "ARM";
                case 62: return "x86-64";
                case 183: return "AArch64";
                default: return "machine " + machine;
            }
        }

        // This process's own ELF class, byte order and machine (its program's header), or null.
        static byte[] ownElf;
        static bool ownElfRead;

        static byte[] OwnElf()
        {
            if (!ownElfRead)
            {
                byte[] head = ReadStart("/proc/self/exe", 20);
                if (head.Length == 20 && head[0] == 0x7F && head[1] == (byte)'E' && head[2] == (byte)'L' && head[3] == (byte)'F' && (head[5] == 1 || head[5] == 2))
                    ownElf = head;
                ownElfRead = true;
            }
            return ownElf;
        }

        static bool ForAnotherPlatform(byte[] head)
        {
            byte[] own = OwnElf();
            if (own == null || head.Length < 20 || (head[5] != 1 && head[5] != 2)) return false;
            return head[4] != own[4] || head[5] != own[5] || Field(head, 18, 2, head[5] == 2) != Field(own, 18, 2, own[5] == 2);
        }

        static void CheckElf(Reader reader, bool sixtyFourBit)
        {
            string path = reader.Path;
            byte[] ident = reader.Read(0, (ulong)Math.Min(reader.Size, 16), "the ELF identification");
            byte[] magic = { 0x7F, (byte)'E', (byte)'L', (byte)'F' };
            for (int i = 0; i < Math.Min(4, ident.Length); i++)
                if (ident[i] != magic[i]) throw Bad(path, "is not a shared library: it does not begin with an ELF header");
            reader.Need(0, 16, "the ELF identification");
            int elfClass = ident[4], data = ident[5];
            if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2))
                throw Bad(path, "has a damaged ELF header: class " + elfClass + ", byte order " + data);
            byte[] own = OwnElf();
            int ownClass = own != null ? own[4] : sixtyFourBit ? 2 : 1;
            int ownData = own != null ? own[5] : BitConverter.IsLittleEndian ? 1 : 2;
            if (elfClass != ownClass)
                throw Bad(path, "is a " + (elfClass == 2 ? 64 : 32) + "-bit shared object, and this process is " +
                                (ownClass == 2 ? 64 : 32) + "-bit: it loads only a " + (ownClass == 2 ? 64 : 32) + "-bit library");
            if (data != ownData)
                throw Bad(path, "is a " + (data == 2 ? "big" : "little") + "-endian shared object, and this process runs " +
                                (ownData == 2 ? "big" : "little") + "-endian");
            bool wide = elfClass == 2, big = data == 2;
            int headerSize = wide ? 64 : 52, programEntry = wide ? 56 : 32, sectionEntry = wide ? 64 : 40;
            byte[] header = reader.Read(0, (ulong)headerSize, "the ELF header");
            ulong type = Field(header, 16, 2, big), machine = Field(header, 18, 2, big);
            ulong phoff = wide ? Field(header, 32, 8, big) : Field(header, 28, 4, big);
            ulong shoff = wide ? Field(header, 40, 8, big) : Field(header, 32, 4, big);
            int tables = wide ? 54 : 42;  // e_phentsize, e_phnum, e_shentsize, e_shnum
            ulong phentsize = Field(header, tables, 2, big), phnum = Field(header, tables + 2, 2, big);
            ulong shentsize = Field(header, tables + 4, 2, big), shnum = Field(header, tables + 6, 2, big);
            if (own != null && machine != Field(own, 18, 2, big))
                throw Bad(path, "is built for " + MachineName(machine) + ", and this process runs on " + MachineName(Field(own, 18, 2, big)));
            if (type != 3) throw Bad(path, "is an ELF file but not a shared object (its type is " + type + ")");
            if (phentsize != (ulong)programEntry || (shoff != 0 && shentsize != (ulong)sectionEntry))
                throw Bad(path, "has a damaged ELF header: header table entries of " + phentsize + " and " + shentsize + " bytes");
            // More entries than the header's fields hold are counted in the first section header.
            if (shoff != 0 && (phnum == 0xFFFF || shnum == 0))
            {
                byte[] first = reader.Read(shoff, (ulong)sectionEntry, "the first section header");
                if (shnum == 0) shnum = wide ? Field(first, 32, 8, big) : Field(first, 20, 4, big);
                if (phnum == 0xFFFF) phnum = wide ? Field(first, 44, 4, big) : Field(first, 28, 4, big);
            }
            if (phnum == 0) throw Bad(path, "has no program headers, so nothing to load");
            byte[] table = reader.Read(phoff, Times(phnum, (ulong)programEntry), "its program header table");
            int loads = 0;
            for (int at = 0; at < table.Length; at += programEntry)
            {
                // 64-bit: type, flags, offset, addresses, file size; 32-bit: type, offset, addresses, file size.
                ulong kind = Field(table, at, 4, big);
                ulong offset = wide ? Field(table, at + 8, 8, big) : Field(table, at + 4, 4, big);
                ulong fileSize = wide ? Field(table, at + 32, 8, big) : Field(table, at + 16, 4, big);
                if (kind == 1) loads++;
                reader.Need(offset, fileSize, "a segment of " + fileSize + " bytes at offset " + offset);
            }
            if (loads == 0) throw Bad(path, "has no loadable segment");
            if (shoff != 0) reader.Need(shoff, Times(shnum, (ulong)sectionEntry), "its section header table");
        }

        static void CheckPe(Reader reader, bool sixtyFourBit)
        {
            string path = reader.Path;
            byte[] dos = reader.Read(0, (ulong)Math.Min(reader.Size, 64), "the DOS header");
            if (dos[0] != (byte)'M' || (dos.Length > 1 && dos[1] != (byte)'Z'))
                throw Bad(path, "is not a DLL: it does not begin with a DOS header (MZ)");
            reader.Need(0, 64, "the DOS header");
            ulong peAt = Field(dos, 0x3C, 4, false);
            byte[] signature = reader.Read(peAt, 4, "the PE signature");
            if (signature[0] != (byte)'P' || signature[1] != (byte)'E' || signature[2] != 0 || signature[3] != 0)
                throw Bad(path, "is not a DLL: it has no PE header");
            byte[] fileHeader = reader.Read(peAt + 4, 20, "the file header");
            ulong machine = Field(fileHeader, 0, 2, false), sections = Field(fileHeader, 2, 2, false);
            ulong optionalSize = Field(fileHeader, 16, 2, false), characteristics = Field(fileHeader, 18, 2, false);
            bool machineFits = sixtyFourBit ? machine == 0x8664 || machine == 0xAA64 : machine == 0x14C;
            if (!machineFits)
                throw Bad(path, "is a DLL for machine type 0x" + machine.ToString("X4") + ", and this is a " + (sixtyFourBit ? 64 : 32) +
                                "-bit process, which loads only " + (sixtyFourBit ? "a 64-bit DLL" : "the 32-bit boardlink.dll (machine type 0x014C), from dist/windows-x86 or dist/windows-x86-sim"));
            if ((characteristics & 0x2000) == 0) throw Bad(path, "is a program, not a DLL");
            ulong optionalAt = peAt + 24;
            byte[] optional = reader.Read(optionalAt, optionalSize, "the optional header");
            ulong magic = optional.Length >= 2 ? Field(optional, 0, 2, false) : 0;
            if (optionalSize < 64 || magic != (sixtyFourBit ? 0x20BUL : 0x10BUL))
                throw Bad(path, "has a damaged PE header: an optional header of " + optionalSize + " bytes, magic 0x" + magic.ToString("X"));
            reader.Need(0, Field(optional, 60, 4, false), "its headers");
            byte[] table = reader.Read(optionalAt + optionalSize, Times(sections, 40), "its section table");
            for (int at = 0; at < table.Length; at += 40)
            {
                ulong rawSize = Field(table, at + 16, 4, false), rawAt = Field(table, at + 20, 4, false);
                string name = System.Text.Encoding.ASCII.GetString(table, at, 8).TrimEnd('\0');
                if (rawSize != 0) reader.Need(rawAt, rawSize, "its section " + name);
            }
        }

        // ---- Windows: the module the runtime's DllImport then takes

        [DllImport("kernel32", EntryPoint = "LoadLibraryW", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr LoadLibraryW(string path);

        // Loaded by its full path and kept: the runtime's DllImport("boardlink") takes the module of
        // that name already loaded, wherever it came from.
        static void Preload(string path)
        {
            preloaded = LoadLibraryW(path);
            if (preloaded == IntPtr.Zero)
                throw new BadImageFormatException(path + " cannot be loaded: Windows error " + Marshal.GetLastWin32Error(), path);
        }
    }
}
