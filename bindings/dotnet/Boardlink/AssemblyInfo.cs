using System;
using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("Boardlink")]
[assembly: AssemblyDescription("The .NET binding of boardlink, the host library of the USB inkjet printer controller board")]
[assembly: CLSCompliant(false)]
// The tests fake the platform checks made before the library is loaded.
[assembly: InternalsVisibleTo("Boardlink.Tests")]
