// The declarations the binding rests on, read by reflection: the traps a hand-written P/Invoke
// layer falls into are cdecl declared as stdcall (the stack is cleaned twice on 32-bit Windows),
// a handle or an address declared as int (cut to 32 bits in a 64-bit process), the slot passed by
// value or as a managed ref (the garbage collector may move it while another thread closes it),
// the float factor declared as double, and an array shorter than the export fills.
using System;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using Boardlink.Native;

namespace Boardlink.Tests
{
    sealed class InteropTests
    {
        static readonly MethodInfo[] Imports = typeof(NativeMethods)
            .GetMethods(BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic)
            .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0)
            .ToArray();

        static DllImportAttribute Import(MethodInfo method)
        {
            return (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false).Single();
        }

        [Test]
        public void EveryExportIsDeclaredOnceAndCdecl()
        {
            string list = Environment.GetEnvironmentVariable("BOARDLINK_EXPORT_LIST");
            Assert.True(!string.IsNullOrEmpty(list), "BOARDLINK_EXPORT_LIST names the library's export list");
            var exports = File.ReadAllLines(list).Where(l => l.Length > 0).OrderBy(n => n, StringComparer.Ordinal).ToList();
            Assert.Sequence(exports, Imports.Select(m => Import(m).EntryPoint).OrderBy(n => n, StringComparer.Ordinal), "the imports' entry points");
            foreach (MethodInfo method in Imports)
            {
                DllImportAttribute import = Import(method);
                Assert.Equal(CallingConvention.Cdecl, import.CallingConvention, method.Name);
                Assert.Equal("boardlink", import.Value, method.Name);
                Assert.True(import.ExactSpelling, method.Name + " is looked up by its exact name");
            }
            // No other declaration of the binding calls into the library, however it would declare
            // its convention: every import of boardlink is one of these.
            var elsewhere = typeof(Board).Assembly.GetTypes()
                .SelectMany(t => t.GetMethods(BindingFlags.Static | BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.DeclaredOnly))
                .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0 && m.DeclaringType != typeof(NativeMethods) && Import(m).Value == NativeMethods.Library)
                .Select(m => m.DeclaringType.Name + "." + m.Name);
            Assert.Sequence(new string[0], elsewhere, "imports of the library outside NativeMethods");
        }

        [Test]
        public void HandlesAddressesAndTheSlotArePointerSized()
        {
            Assert.Equal(typeof(IntPtr), typeof(NativeMethods).GetMethod("open_usb_board_seiko").ReturnType, "the open handle");
            Assert.Equal(typeof(IntPtr), typeof(NativeMethods).GetMethod("cpu_usb_get_buf_to_board").ReturnType, "the buffer address");
            Assert.Equal(typeof(IntPtr), typeof(Board).GetProperty("Handle").PropertyType, "Board.Handle");
            Assert.Equal(typeof(IntPtr), typeof(Board).GetMethod("GetSharedBuffer").ReturnType, "Board.GetSharedBuffer");
            int slots = 0;
            foreach (MethodInfo method in Imports)
            {
                foreach (ParameterInfo parameter in method.GetParameters().Where(p => p.Name == "slot"))
                {
                    // The slot's address, as a plain pointer: never a by-ref into managed memory.
                    Assert.Equal(typeof(IntPtr), parameter.ParameterType, method.Name + "'s slot");
                    slots++;
                }
                Assert.True(method.GetParameters().All(p => p.ParameterType != typeof(long) && p.ParameterType != typeof(double)),
                            method.Name + " takes no 64-bit integer and no double");
            }
            Assert.True(slots > 100, "the board exports take the slot (" + slots + " did)");
        }

        [Test]
        public void TheFactorIsAFloat()
        {
            MethodInfo import = typeof(NativeMethods).GetMethod("cpu_usb_set_step_to_mulse");
            Assert.Equal(typeof(float), import.GetParameters()[1].ParameterType, "the library's factor");
            MethodInfo wrapper = typeof(Board).GetMethod("SetStepToPulseFactor");
            Assert.Equal(typeof(float), wrapper.GetParameters()[0].ParameterType, "Board's factor");
        }

        // Every export that takes a printhead array refuses one of another length before the
        // call: a shorter array would let the library read or write past its end. The slot is
        // IntPtr.Zero, so a call that got through would return 0 without a word.
        [Test]
        public void AnArrayOfTheWrongLengthIsRefusedBeforeTheCall()
        {
            var arrayExports = typeof(NativeMethods).GetMethods(BindingFlags.Static | BindingFlags.Public)
                .Where(m => m.GetParameters().Any(p => p.ParameterType == typeof(int[])))
                .ToList();
            Assert.Equal(13, arrayExports.Count, "the exports of printhead blocks");
            foreach (MethodInfo method in arrayExports)
            {
                int length = method.Name.EndsWith("_12") ? 12 : method.Name.EndsWith("_24") || method.Name == "cpu_usb_set_printhead_tempreture" ? 24 : 6;
                foreach (int wrong in new[] { 0, length - 1, length + 1, length == 24 ? 6 : 24 })
                {
                    var e = Assert.Throws<ArgumentException>(() => Invoke(method, new int[wrong]), method.Name + " with " + wrong + " values");
                    Assert.Equal("values", e.ParamName);
                    Assert.Contains("exactly " + length + " values", e.Message);
                }
                Assert.Throws<ArgumentNullException>(() => Invoke(method, null), method.Name + " with null");
            }
            // The case of the _24 exports that a host meets first: the 6 values of a 6-head machine.
            Assert.Throws<ArgumentException>(() => NativeMethods.cpu_usb_set_printhead_param_24(IntPtr.Zero, new int[6]));
            Assert.Throws<ArgumentException>(() => NativeMethods.cpu_usb_get_printhead_tempreture_24(IntPtr.Zero, new int[6]));
        }

        static void Invoke(MethodInfo method, int[] values)
        {
            try
            {
                method.Invoke(null, new object[] { IntPtr.Zero, values });
            }
            catch (TargetInvocationException e)
            {
                throw e.InnerException;
            }
        }
    }
}
