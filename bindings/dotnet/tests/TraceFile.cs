// The library's trace, as the tests read it: the file BOARDLINK_TRACE names, read from a mark on.
// Each record is one line's fields after the time and the process/thread: "call", the export, its
// arguments, result and slot; "driver", the control code, request, register, direction, length,
// bytes and outcome; or "return", the end of a call written in pieces.
//
// The library writes identical calls in a row once and then a "repeat <count>" line, which stands
// for its thread's previous call made again that many times, and identical requests in a row as
// one driver line ending in x<count>: the records give every call and every request as often as
// it was made. A run the calling thread is still making is written out before each read (by a
// call of boardlink_version, which the records leave out), so its last calls are seen too.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using Boardlink.Native;

namespace Boardlink.Tests
{
    static class TraceFile
    {
        const string FlushExport = "boardlink_version";

        static string Path
        {
            get
            {
                string path = Environment.GetEnvironmentVariable("BOARDLINK_TRACE");
                if (string.IsNullOrEmpty(path)) throw new AssertionException("the test needs the trace: set BOARDLINK_TRACE");
                return path;
            }
        }

        // The library ends this thread's run of identical calls, writing its repeat line, when the
        // thread makes another call.
        static void Flush()
        {
            NativeMethods.boardlink_version();
        }

        public static long Mark()
        {
            Flush();
            var file = new FileInfo(Path);
            return file.Exists ? file.Length : 0;
        }

        public static List<string[]> Since(long mark)
        {
            Flush();
            byte[] bytes;
            using (var stream = new FileStream(Path, FileMode.Open, FileAccess.Read, FileShare.ReadWrite | FileShare.Delete))
            {
                bytes = new byte[stream.Length];
                int got = 0;
                while (got < bytes.Length)
                {
                    int part = stream.Read(bytes, got, bytes.Length - got);
                    if (part <= 0) break;
                    got += part;
                }
                Array.Resize(ref bytes, got);
            }
            // The whole file is read, so that a repeat line after the mark knows its call.
            var records = new List<string[]>();
            var last = new Dictionary<string, List<string[]>>();  // each thread's last call: its call record, then its requests
            int start = 0;
            for (int end; start < bytes.Length; start = end + 1)
            {
                end = Array.IndexOf(bytes, (byte)'\n', start);
                if (end < 0) break;  // a line still being written
                bool after = start >= mark;
                string line = Encoding.UTF8.GetString(bytes, start, end - start);
                if (line.Length == 0 || line[0] == '#') continue;
                string[] fields = line.Split('\t');
                if (fields.Length < 3) throw new AssertionException("not a trace line: " + line);
                string thread = fields[1];
                string[] record = fields.Skip(2).ToArray();
                List<string[]> call;
                switch (record[0])
                {
                    case "load":
                        break;
                    case "call":
                        last[thread] = new List<string[]> { record };
                        if (after && record[1] != FlushExport) records.Add(record);
                        break;
                    case "driver":
                    case "return":
                    case "repeat":
                        if (!last.TryGetValue(thread, out call)) throw new AssertionException("a line of no call the trace holds: " + line);
                        if (record[0] == "repeat")
                        {
                            if (after && call[0][1] != FlushExport)
                                for (int i = int.Parse(record[1]); i > 0; i--) records.AddRange(call);
                            break;
                        }
                        int count = record[0] == "driver" && record.Length > 8 && record[8].StartsWith("x") ? int.Parse(record[8].Substring(1)) : 1;
                        string[] single = record[0] == "driver" ? record.Take(8).ToArray() : record;
                        for (int i = 0; i < count; i++)
                        {
                            call.Add(single);
                            if (after) records.Add(single);
                        }
                        break;
                    default:
                        throw new AssertionException("not a trace line: " + line);
                }
            }
            return records;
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
