// The library's trace, as the tests read it: the file BOARDLINK_TRACE names, read from a mark on.
// Each record is one line's fields after the time and the process/thread: "call", the export, its
// arguments, result and slot; or "driver", the control code, request, register, direction,
// length, bytes and outcome.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;

namespace Boardlink.Tests
{
    static class TraceFile
    {
        static string Path
        {
            get
            {
                string path = Environment.GetEnvironmentVariable("BOARDLINK_TRACE");
                if (string.IsNullOrEmpty(path)) throw new AssertionException("the test needs the trace: set BOARDLINK_TRACE");
                return path;
            }
        }

        public static long Mark()
        {
            var file = new FileInfo(Path);
            return file.Exists ? file.Length : 0;
        }

        public static List<string[]> Since(long mark)
        {
            using (var stream = new FileStream(Path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite | FileShare.Delete))
            {
                stream.Seek(mark, SeekOrigin.Begin);
                var bytes = new byte[stream.Length - mark];
                int got = 0;
                while (got < bytes.Length)
                {
                    int part = stream.Read(bytes, got, bytes.Length - got);
                    if (part <= 0) break;
                    got += part;
                }
                return Encoding.UTF8.GetString(bytes, 0, got)
                    .Split('\n')
                    .Where(line => line.Length > 0)
                    .Select(line => line.Split('\t').Skip(2).ToArray())
                    .ToList();
            }
        }

        // The exports called since the mark, in order.
        public static List<string> Calls(long mark)
        {
            return Since(mark).Where(r => r[0] == "call").Select(r => r[1]).ToList();
        }

        // The register requests sent since the mark: "W 0000 7 03 06 05 0F 00 C8 00".
        public static List<string> Requests(long mark)
        {
            return Since(mark).Where(r => r[0] == "driver" && r.Length >= 8)
                              .Select(r => string.Join(" ", r[4], r[3], r[5], r[6]).TrimEnd()).ToList();
        }

        // The call record of `export` since the mark; fails when there is none.
        public static string[] Call(long mark, string export)
        {
            var found = Since(mark).FirstOrDefault(r => r[0] == "call" && r[1] == export);
            if (found == null) throw new AssertionException("no call of " + export + " in the trace");
            return found;
        }
    }
}
