// The file the runtime would load, checked before it does. Each case makes a library file where
// the runtime looks first (beside the binding, or in a folder of LD_LIBRARY_PATH) and runs the
// probe, a host program that asks for the library's version, in a process of its own with a time
// limit: the loader would kill the process with SIGBUS on a copy cut short and wait for ever on a
// FIFO, so a regression fails the test rather than the suite. The PE checks of Windows run here on
// DLL files made by hand.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using Boardlink.Native;

namespace Boardlink.Tests
{
    sealed class LoadTests
    {
        [DllImport("libc", EntryPoint = "mkfifo", SetLastError = true)]
        static extern int mkfifo(string path, uint mode);

        [DllImport("libc", EntryPoint = "symlink", SetLastError = true)]
        static extern int symlink(string target, string path);

        static string Setting(string name)
        {
            string value = Environment.GetEnvironmentVariable(name);
            if (string.IsNullOrEmpty(value)) throw new AssertionException("the test needs " + name);
            return value;
        }

        // The native simulator library, whole.
        static readonly byte[] Whole = File.ReadAllBytes(Setting("BOARDLINK_TEST_LIBRARY"));

        // A folder of the test's own under TMPDIR; the caller removes it once the test has passed,
        // so that a failing one leaves what it made.
        static string NewFolder()
        {
            string folder = Path.Combine(Path.GetTempPath(), "boardlink-load-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(folder);
            return folder;
        }

        // Where the library's ELF program header table ends, and where its last loadable segment
        // begins and how long it is.
        static ulong[] Layout()
        {
            Assert.True(Whole[4] == 2 && Whole[5] == 1, "the tests read a 64-bit little-endian library");
            ulong phoff = BitConverter.ToUInt64(Whole, 32);
            int size = BitConverter.ToUInt16(Whole, 54), count = BitConverter.ToUInt16(Whole, 56);
            ulong lastAt = 0, lastSize = 0;
            for (int i = 0; i < count; i++)
            {
                int at = (int)phoff + i * size;
                if (BitConverter.ToUInt32(Whole, at) != 1) continue;
                lastAt = BitConverter.ToUInt64(Whole, at + 8);
                lastSize = BitConverter.ToUInt64(Whole, at + 32);
            }
            return new[] { phoff, phoff + (ulong)(size * count), lastAt, lastSize };
        }

        static Action<string> Cut(long end)
        {
            return path =>
            {
                Assert.True(end > 0 && end < Whole.Length, "a cut inside the file: " + end);
                File.WriteAllBytes(path, Whole.Take((int)end).ToArray());
            };
        }

        static Action<string> Patched(int offset, byte value)
        {
            return path =>
            {
                byte[] copy = (byte[])Whole.Clone();
                copy[offset] = value;
                File.WriteAllBytes(path, copy);
            };
        }

        static readonly ulong[] Elf = Layout();

        static readonly Dictionary<string, Tuple<Action<string>, string>> BadFiles = new Dictionary<string, Tuple<Action<string>, string>>
        {
            { "cut in the identification", Tuple.Create(Cut(10), "is cut short") },
            { "cut in the ELF header", Tuple.Create(Cut(40), "is cut short") },
            { "cut in the program headers", Tuple.Create(Cut((long)Elf[0] + 60), "is cut short") },
            { "cut just past the headers", Tuple.Create(Cut((long)Elf[1] + 16), "is cut short") },
            { "cut in the last segment", Tuple.Create(Cut((long)(Elf[2] + Elf[3] / 2)), "is cut short") },
            { "cut in the section headers", Tuple.Create(Cut(Whole.Length - 1), "is cut short") },
            { "FIFO", Tuple.Create<Action<string>, string>(path => Assert.Equal(0, mkfifo(path, 0x1B6), "mkfifo"), "is a FIFO, not a regular file") },
            { "folder", Tuple.Create<Action<string>, string>(path => Directory.CreateDirectory(path), "is a folder") },
            { "device", Tuple.Create<Action<string>, string>(path => Assert.Equal(0, symlink("/dev/null", path), "symlink"), "is a device") },
            { "empty", Tuple.Create<Action<string>, string>(path => File.WriteAllBytes(path, new byte[0]), "is empty") },
            { "text", Tuple.Create<Action<string>, string>(path => File.WriteAllText(path, "not a library, only its name\n"), "is not a shared library: it does not begin with an ELF header") },
        };

        // Runs the probe's `entry` with the binding copied into `folder`/app and LD_LIBRARY_PATH
        // naming `libraryPath` (none when null); returns what it printed.
        static string Probe(string folder, string libraryPath, string entry, string what)
        {
            string app = Path.Combine(folder, "app");
            Directory.CreateDirectory(app);
            string here = Path.GetDirectoryName(typeof(LoadTests).Assembly.Location);
            foreach (string file in new[] { "Boardlink.dll", "Boardlink.LoadProbe.exe" })
                if (!File.Exists(Path.Combine(app, file))) File.Copy(Path.Combine(here, file), Path.Combine(app, file));
            var start = new ProcessStartInfo(Setting("BOARDLINK_MONO"), "--debug " + Path.Combine(app, "Boardlink.LoadProbe.exe") + " " + entry)
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
                WorkingDirectory = folder,
            };
            foreach (string name in new[] { "LD_LIBRARY_PATH", "BOARDLINK_TRACE", "BOARDLINK_SIM_SETTINGS" })
                start.EnvironmentVariables.Remove(name);
            if (libraryPath != null) start.EnvironmentVariables["LD_LIBRARY_PATH"] = libraryPath;
            using (Process probe = Process.Start(start))
            {
                var output = probe.StandardOutput.ReadToEndAsync();
                var errors = probe.StandardError.ReadToEndAsync();
                if (!probe.WaitForExit((int)Wait.Limit.TotalMilliseconds))
                {
                    probe.Kill();
                    throw new AssertionException(what + ": the probe did not end within " + Wait.Limit.TotalSeconds + " s");
                }
                probe.WaitForExit();
                Assert.Equal(0, probe.ExitCode, what + ": the probe's exit code (it printed " + output.Result.Trim() + errors.Result.Trim() + ")");
                return output.Result.Trim();
            }
        }

        // Each bad file in each place, met by Board.Open() as a host's first call; and the two that
        // crashed or hung, met by each other entry that may come first.
        [Test]
        public void AFileTheLoaderCannotTakeIsRefusedByNameBeforeItIsLoaded()
        {
            var cases = new List<Tuple<string, bool, string>>();
            foreach (bool besideTheBinding in new[] { true, false })
            {
                foreach (string bad in BadFiles.Keys) cases.Add(Tuple.Create(bad, besideTheBinding, "open"));
                foreach (string entry in new[] { "version", "simulator", "port" })
                    foreach (string bad in new[] { "cut just past the headers", "FIFO" }) cases.Add(Tuple.Create(bad, besideTheBinding, entry));
            }
            foreach (var c in cases)
            {
                string what = c.Item1 + (c.Item2 ? ", beside the binding" : ", in LD_LIBRARY_PATH") + ", " + c.Item3;
                string folder = NewFolder();
                string libraries = Path.Combine(folder, c.Item2 ? "app" : "lib");
                Directory.CreateDirectory(libraries);
                string path = Path.Combine(libraries, "libboardlink.so");
                BadFiles[c.Item1].Item1(path);
                string said = Probe(folder, c.Item2 ? null : libraries, c.Item3, what);
                Assert.Contains("System.BadImageFormatException: " + path + " " + BadFiles[c.Item1].Item2, said, what);
                Directory.Delete(folder, true);
            }
        }

        // Where the library is whole it loads, beside the binding or in LD_LIBRARY_PATH; a library of
        // another class or machine in a folder of LD_LIBRARY_PATH is passed over, as the loader does.
        [Test]
        public void AWholeLibraryLoadsAndOneOfAnotherClassOrMachineIsPassedOver()
        {
            string version = "loaded " + new Version(Constants.Version >> 16, (Constants.Version >> 8) & 0xFF, Constants.Version & 0xFF);
            var cases = new[]
            {
                new { What = "beside the binding", Places = new[] { "app" }, Other = (Action<string>)null },
                new { What = "in LD_LIBRARY_PATH", Places = new[] { "lib" }, Other = (Action<string>)null },
                new { What = "after a 32-bit library", Places = new[] { "other", "lib" }, Other = Patched(4, 1) },
                new { What = "after a library of another machine", Places = new[] { "other", "lib" }, Other = Patched(18, 0x34) },
            };
            foreach (var c in cases)
            {
                string folder = NewFolder();
                foreach (string place in c.Places) Directory.CreateDirectory(Path.Combine(folder, place));
                if (c.Other != null) c.Other(Path.Combine(folder, "other", "libboardlink.so"));
                File.WriteAllBytes(Path.Combine(folder, c.Places.Last(), "libboardlink.so"), Whole);
                string path = string.Join(":", c.Places.Where(p => p != "app").Select(p => Path.Combine(folder, p)));
                Assert.Equal(version, Probe(folder, path.Length == 0 ? null : path, "version", c.What), c.What);
                Assert.Equal("opened", Probe(folder, path.Length == 0 ? null : path, "open", c.What), c.What);
                Directory.Delete(folder, true);
            }
        }

        // A small PE file: DOS header, PE header, an optional header whose headers end at byte 512,
        // and one section of 512 bytes there.
        static byte[] PeFile(ushort machine = 0x14C, ushort characteristics = 0x2102, ushort magic = 0x10B, int optionalSize = 224)
        {
            var file = new byte[1024];
            file[0] = (byte)'M';
            file[1] = (byte)'Z';
            BitConverter.GetBytes(64).CopyTo(file, 0x3C);
            Encoding.ASCII.GetBytes("PE\0\0").CopyTo(file, 64);
            BitConverter.GetBytes(machine).CopyTo(file, 68);
            BitConverter.GetBytes((ushort)1).CopyTo(file, 70);
            BitConverter.GetBytes((ushort)optionalSize).CopyTo(file, 84);
            BitConverter.GetBytes(characteristics).CopyTo(file, 86);
            BitConverter.GetBytes(magic).CopyTo(file, 88);
            BitConverter.GetBytes(512).CopyTo(file, 88 + 60);
            int section = 88 + optionalSize;
            Encoding.ASCII.GetBytes(".text").CopyTo(file, section);
            BitConverter.GetBytes(512).CopyTo(file, section + 16);
            BitConverter.GetBytes(512).CopyTo(file, section + 20);
            for (int i = 512; i < file.Length; i++) file[i] = (byte)i;
            return file;
        }

        [Test]
        public void OnWindowsADllIsCheckedForItsMachineAndItsWholeLength()
        {
            var cases = new[]
            {
                new { What = "a whole 32-bit DLL", SixtyFour = false, File = PeFile(), Message = (string)null },
                new { What = "a whole 64-bit DLL", SixtyFour = true, File = PeFile(0x8664, 0x2022, 0x20B, 240), Message = (string)null },
                new { What = "cut in the DOS header", SixtyFour = false, File = PeFile().Take(40).ToArray(), Message = "is cut short" },
                new { What = "cut in the PE header", SixtyFour = false, File = PeFile().Take(100).ToArray(), Message = "is cut short" },
                new { What = "cut in the section table", SixtyFour = false, File = PeFile().Take(330).ToArray(), Message = "is cut short" },
                new { What = "cut in a section", SixtyFour = false, File = PeFile().Take(700).ToArray(), Message = "is cut short: it has 700 bytes, and its section .text" },
                new { What = "no DLL", SixtyFour = false, File = Encoding.ASCII.GetBytes("not a DLL"), Message = "is not a DLL: it does not begin with a DOS header" },
                new { What = "no PE signature", SixtyFour = false, File = PeFile().Select((b, i) => i == 64 ? (byte)'N' : b).ToArray(), Message = "is not a DLL: it has no PE header" },
                new { What = "a 64-bit DLL in a 32-bit process", SixtyFour = false, File = PeFile(0x8664, 0x2022, 0x20B, 240), Message = "is a DLL for machine type 0x8664" },
                new { What = "a program", SixtyFour = false, File = PeFile(characteristics: 0x0102), Message = "is a program, not a DLL" },
                new { What = "a damaged optional header", SixtyFour = false, File = PeFile(magic: 0x20B), Message = "has a damaged PE header" },
            };
            string folder = NewFolder();
            foreach (var c in cases)
            {
                string path = Path.Combine(folder, "boardlink.dll");
                File.WriteAllBytes(path, c.File);
                if (c.Message == null)
                {
                    LoadCheck.CheckFile(path, true, c.SixtyFour);
                    continue;
                }
                var e = Assert.Throws<BadImageFormatException>(() => LoadCheck.CheckFile(path, true, c.SixtyFour), c.What);
                Assert.Contains(path + " " + c.Message, e.Message, c.What);
                Assert.Equal(path, e.FileName, c.What);
            }
            Directory.Delete(folder, true);
        }
    }
}
