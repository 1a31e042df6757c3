// A small test runner: the test classes named on the command line, each public method marked
// [Test] on a fresh instance (disposed after it when the class is IDisposable), one line per
// test, and a closing "N passed, N failed" line. Exit 0 only when every test ran and passed.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;

namespace Boardlink.Tests
{
    [AttributeUsage(AttributeTargets.Method)]
    sealed class TestAttribute : Attribute
    {
    }

    sealed class AssertionException : Exception
    {
        public AssertionException(string message) : base(message) { }
    }

    static class Assert
    {
        public static void Equal<T>(T expected, T actual, string what = null)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new AssertionException((what == null ? "" : what + ": ") + "expected " + Show(expected) + ", got " + Show(actual));
        }

        public static void Sequence<T>(IEnumerable<T> expected, IEnumerable<T> actual, string what = null)
        {
            var e = expected.ToList();
            var a = actual.ToList();
            if (!e.SequenceEqual(a))
                throw new AssertionException((what == null ? "" : what + ": ") + "expected [" + string.Join(", ", e) + "], got [" + string.Join(", ", a) + "]");
        }

        public static void True(bool condition, string what)
        {
            if (!condition) throw new AssertionException(what);
        }

        public static void Contains(string part, string text, string what = null)
        {
            if (text == null || !text.Contains(part))
                throw new AssertionException((what == null ? "" : what + ": ") + Show(part) + " not found in " + Show(text));
        }

        // The action must throw T or a type derived from it; returns what it threw.
        public static T Throws<T>(Action action, string what = null) where T : Exception
        {
            try
            {
                action();
            }
            catch (T e)
            {
                return e;
            }
            catch (Exception e)
            {
                throw new AssertionException((what == null ? "" : what + ": ") + "expected " + typeof(T).Name + ", got " + e.GetType().Name + ": " + e.Message);
            }
            throw new AssertionException((what == null ? "" : what + ": ") + "expected " + typeof(T).Name + ", nothing was thrown");
        }

        static string Show(object value)
        {
            if (value == null) return "null";
            if (value is string) return "\"" + value + "\"";
            if (value is IntPtr) return "0x" + ((IntPtr)value).ToInt64().ToString("X");
            return value.ToString();
        }
    }

    // Waiting for an event a test can only see by looking: a line in the trace, what /proc says of
    // a thread. The limit is generous, for a loaded machine.
    static class Wait
    {
        public static readonly TimeSpan Limit = TimeSpan.FromSeconds(60);

        // Polls `done` every few milliseconds until it is true; false when the limit passed first.
        public static bool Until(Func<bool> done)
        {
            var clock = Stopwatch.StartNew();
            while (!done())
            {
                if (clock.Elapsed >= Limit) return false;
                Thread.Sleep(2);
            }
            return true;
        }

        [DllImport("libc", EntryPoint = "gettid")]
        static extern int gettid();

        // The kernel's id of the calling thread, for /proc/self/task.
        public static int ThreadId()
        {
            return gettid();
        }

        // True while the thread `id` of this process sleeps in nanosleep or clock_nanosleep, as
        // /proc/self/task/ID/wchan names the kernel function it waits in.
        public static bool SleepsInATimedWait(int id)
        {
            try
            {
                return File.ReadAllText("/proc/self/task/" + id + "/wchan").Contains("nanosleep");
            }
            catch (IOException)
            {
                return false;
            }
        }
    }

    static class Runner
    {
        static int Main(string[] args)
        {
            if (args.Length == 0)
            {
                Console.Error.WriteLine("usage: Boardlink.Tests.exe CLASS...  (the test classes to run)");
                return 2;
            }
            int passed = 0, failed = 0;
            foreach (string name in args)
            {
                Type type = typeof(Runner).Assembly.GetType("Boardlink.Tests." + name);
                var tests = type == null ? new List<MethodInfo>()
                    : type.GetMethods().Where(m => m.GetCustomAttributes(typeof(TestAttribute), false).Length > 0).ToList();
                if (tests.Count == 0)
                {
                    Console.Error.WriteLine("no tests in a class named " + name);
                    return 2;
                }
                foreach (MethodInfo test in tests)
                {
                    string title = name + "." + test.Name;
                    var clock = Stopwatch.StartNew();
                    try
                    {
                        object fixture = Activator.CreateInstance(type);
                        try
                        {
                            test.Invoke(fixture, null);
                        }
                        finally
                        {
                            var disposable = fixture as IDisposable;
                            if (disposable != null) disposable.Dispose();
                        }
                        passed++;
                        Console.WriteLine("ok    " + title + "  (" + clock.ElapsedMilliseconds + " ms)");
                    }
                    catch (Exception e)
                    {
                        while (e is TargetInvocationException && e.InnerException != null) e = e.InnerException;
                        failed++;
                        Console.WriteLine("FAIL  " + title + ": " + e.GetType().Name + ": " + e.Message);
                        Console.WriteLine(e.StackTrace);
                    }
                }
            }
            Console.WriteLine(passed + " passed, " + failed + " failed");
            return failed == 0 ? 0 : 1;
        }
    }
}
