// The bindings' layer over the library's exports, made from the one export table
// (boardlink/src/export_list.h) and the header's named values, so that a binding can never disagree
// with the DLL: the C# P/Invoke declarations (cdecl, the slot by address, pointer-sized results,
// float not double, arrays checked for their length of 6, 12 or 24) and the Python ctypes argument
// and result types.
//
//   boardlink_bindgen --write DOTNET_FILE PYTHON_FILE   writes both files
//   boardlink_bindgen --check DOTNET_FILE PYTHON_FILE   exit 1, naming the file, when either differs
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "boardlink.h"
#include "export_list.h"

namespace {

struct export_row {
    const char* family;
    const char* result;  // int32_t or intptr_t
    const char* name;
    const char* shape;   // export_list.h's letters, one per parameter
    const char* params;  // "(intptr_t* slot, int32_t reg)"
    bool does_nothing;
};

#define BINDGEN_ROW(ret, name, shape, params, args) {family, #ret, #name, shape, #params, false},
#define BINDGEN_NOTHING(name) {family, "int32_t", #name, "s", "(intptr_t* slot, ...)", true},

std::vector<export_row> rows() {
    std::vector<export_row> all;
    const auto add = [&all](const std::vector<export_row>& family_rows) {
        all.insert(all.end(), family_rows.begin(), family_rows.end());
    };
    const char* family = "device link, raw registers, port version";
    add({BOARDLINK_LINK_EXPORTS(BINDGEN_ROW, BINDGEN_NOTHING)});
    family = "image data path";
    add({BOARDLINK_IMAGE_EXPORTS(BINDGEN_ROW, BINDGEN_NOTHING)});
    family = "motion and media sensors";
    add({BOARDLINK_MOTION_EXPORTS(BINDGEN_ROW, BINDGEN_NOTHING)});
    family = "printhead blocks";
    add({BOARDLINK_PRINTHEAD_EXPORTS(BINDGEN_ROW, BINDGEN_NOTHING)});
    family = "machine settings";
    add({BOARDLINK_SETTINGS_EXPORTS(BINDGEN_ROW, BINDGEN_NOTHING)});
    family = "maintenance and peripherals";
    add({BOARDLINK_MAINTENANCE_EXPORTS(BINDGEN_ROW, BINDGEN_NOTHING)});
    family = "board status and identity";
    add({BOARDLINK_STATUS_EXPORTS(BINDGEN_ROW, BINDGEN_NOTHING)});
    family = "extensions";
    add({BOARDLINK_EXTENSION_EXPORTS(BINDGEN_ROW, BINDGEN_NOTHING)});
    return all;
}

struct constant {
    const char* name;
    long long value;
};

#define BINDGEN_CONSTANT(name) {#name, static_cast<long long>(name)},

// The header's named values a host needs, in the header's order.
constexpr constant kConstants[] = {
    BINDGEN_CONSTANT(BOARDLINK_PORT_VERSION)
    BINDGEN_CONSTANT(BOARDLINK_FIFO_WAIT_LIMIT_MS)
    BINDGEN_CONSTANT(BOARDLINK_FIFO_WAIT_FAILED_READS)
    BINDGEN_CONSTANT(BOARDLINK_VERSION)
    BINDGEN_CONSTANT(BOARDLINK_MOVE_VERTICAL)
    BINDGEN_CONSTANT(BOARDLINK_MOVE_HORIZONTAL)
    BINDGEN_CONSTANT(BOARDLINK_MOVE_VERTICAL_SELECT_1)
    BINDGEN_CONSTANT(BOARDLINK_DIRECTION_REVERSE)
    BINDGEN_CONSTANT(BOARDLINK_DIRECTION_FORWARD)
    BINDGEN_CONSTANT(BOARDLINK_REG_HORIZONTAL_MOVE_BLOCK)
    BINDGEN_CONSTANT(BOARDLINK_REG_VERTICAL_MOVE_BLOCK)
    BINDGEN_CONSTANT(BOARDLINK_REG_MOTOR_CONTROL)
    BINDGEN_CONSTANT(BOARDLINK_REG_MOTION_STATUS)
    BINDGEN_CONSTANT(BOARDLINK_REG_RESET)
    BINDGEN_CONSTANT(BOARDLINK_REG_STEP_COUNT)
    BINDGEN_CONSTANT(BOARDLINK_REG_PULSE_COUNT)
    BINDGEN_CONSTANT(BOARDLINK_REG_IMAGE_BEGIN)
    BINDGEN_CONSTANT(BOARDLINK_REG_IMAGE_END)
    BINDGEN_CONSTANT(BOARDLINK_REG_FIFO_START)
    BINDGEN_CONSTANT(BOARDLINK_REG_FIFO_PREPARED)
    BINDGEN_CONSTANT(BOARDLINK_REG_SENSORS)
    BINDGEN_CONSTANT(BOARDLINK_REG_OUTPUTS)
    BINDGEN_CONSTANT(BOARDLINK_REG_ORIGIN_USE)
    BINDGEN_CONSTANT(BOARDLINK_REG_MACHINE_MODE)
    BINDGEN_CONSTANT(BOARDLINK_REG_PRINTER_READY)
    BINDGEN_CONSTANT(BOARDLINK_REG_CLEANING_COMMAND)
    BINDGEN_CONSTANT(BOARDLINK_REG_CLEANING_BUSY)
    BINDGEN_CONSTANT(BOARDLINK_REG_PRINTHEAD_PARAMETERS)
    BINDGEN_CONSTANT(BOARDLINK_REG_TEMPERATURES)
    BINDGEN_CONSTANT(BOARDLINK_REG_PRESSURES)
    BINDGEN_CONSTANT(BOARDLINK_REG_PAGE_NUMBER)
    BINDGEN_CONSTANT(BOARDLINK_REG_PRINT_NUMBER)
    BINDGEN_CONSTANT(BOARDLINK_REG_IMAGE_LENGTH)
    BINDGEN_CONSTANT(BOARDLINK_REG_LIGHT_COUNT)
    BINDGEN_CONSTANT(BOARDLINK_REG_LIGHT_DISTANCE)
    BINDGEN_CONSTANT(BOARDLINK_REG_UV1_FIRST)
    BINDGEN_CONSTANT(BOARDLINK_REG_UV1_SECOND)
    BINDGEN_CONSTANT(BOARDLINK_REG_UV2_FIRST)
    BINDGEN_CONSTANT(BOARDLINK_REG_UV2_SECOND)
    BINDGEN_CONSTANT(BOARDLINK_REG_VERTICAL_SENT_PULSES)
    BINDGEN_CONSTANT(BOARDLINK_REG_SETPOINTS)
    BINDGEN_CONSTANT(BOARDLINK_REG_ZMOTOR_SENT_PULSES)
    BINDGEN_CONSTANT(BOARDLINK_REG_KEY_STATE)
    BINDGEN_CONSTANT(BOARDLINK_REG_PRINTER_STATE)
    BINDGEN_CONSTANT(BOARDLINK_REG_OPENING)
    BINDGEN_CONSTANT(BOARDLINK_FAILURE_NONE)
    BINDGEN_CONSTANT(BOARDLINK_FAILURE_SLOT_CLOSED)
    BINDGEN_CONSTANT(BOARDLINK_FAILURE_DRIVER_REFUSED)
    BINDGEN_CONSTANT(BOARDLINK_FAILURE_FIFO_TIME_LIMIT)
    BINDGEN_CONSTANT(BOARDLINK_FAILURE_FIFO_FAILED_READS)
    BINDGEN_CONSTANT(BOARDLINK_FAILURE_CLOSED_DURING_WAIT)
    BINDGEN_CONSTANT(BOARDLINK_FAILURE_NO_SHARED_BUFFER)
    BINDGEN_CONSTANT(BOARDLINK_FAILURE_COPY_TOO_LARGE)
    BINDGEN_CONSTANT(BOARDLINK_FAILURE_NO_DEVICE)
    BINDGEN_CONSTANT(BOARDLINK_FAILURE_BAD_ARGUMENT)
};

// ---- One parameter, from the C declaration and its shape letter ---------------------------------

struct parameter {
    std::string c_type;  // "const int32_t*"
    std::string name;
    char kind;           // the shape letter
    unsigned count;      // the array length of aN and rN
};

std::string trim(std::string text) {
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "boardlink_bindgen: %s\n", message.c_str());
    std::exit(2);
}

std::vector<parameter> parameters(const export_row& row) {
    std::string list(row.params);
    list = list.substr(1, list.size() - 2);  // the parentheses
    std::vector<parameter> out;
    if (list == "void") return out;
    std::vector<std::string> declarations;
    for (std::size_t from = 0;;) {
        const std::size_t comma = list.find(',', from);
        declarations.push_back(trim(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (row.does_nothing) declarations.pop_back();  // the "..." the cdecl caller cleans up
    std::string_view shape(row.shape);
    for (const std::string& declaration : declarations) {
        const std::size_t space = declaration.rfind(' ');
        parameter p{trim(declaration.substr(0, space)), declaration.substr(space + 1), '?', 0};
        while (!shape.empty() && shape.front() == ' ') shape.remove_prefix(1);
        if (shape.empty()) fail(std::string(row.name) + ": fewer shape letters than parameters");
        p.kind = shape.front();
        shape.remove_prefix(1);
        while (!shape.empty() && shape.front() >= '0' && shape.front() <= '9') {
            p.count = p.count * 10 + static_cast<unsigned>(shape.front() - '0');
            shape.remove_prefix(1);
        }
        out.push_back(p);
    }
    while (!shape.empty() && shape.front() == ' ') shape.remove_prefix(1);
    if (!shape.empty()) fail(std::string(row.name) + ": more shape letters than parameters");
    return out;
}

bool is_array(const parameter& p) { return p.kind == 'a' || p.kind == 'r'; }

// ---- C# ----------------------------------------------------------------------------------------

// "BOARDLINK_REG_MOTOR_CONTROL" -> "RegMotorControl"
std::string pascal(std::string_view name) {
    if (name.substr(0, 10) == "BOARDLINK_") name.remove_prefix(10);
    std::string out;
    bool upper = true;
    for (const char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper ? c : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        upper = false;
    }
    return out;
}

std::string csharp_type(const export_row& row, const parameter& p) {
    switch (p.kind) {
    case 's': return "IntPtr";
    case 'i': return "int";
    case 'u': return "uint";
    case 'f': return "float";
    case 'o': return p.c_type == "uint32_t*" ? "out uint" : "out int";
    case 'b': return "out byte";
    case 'a': return "[In] int[]";
    case 'r': return "[Out] int[]";
    case 'p': return "IntPtr";
    default: fail(std::string(row.name) + ": no C# type for shape letter " + p.kind);
    }
}

std::string csharp_result(const export_row& row) {
    return std::string_view(row.result) == "intptr_t" ? "IntPtr" : "int";
}

std::string csharp(const std::vector<export_row>& all) {
    std::ostringstream out;
    out << "// <auto-generated>\n"
           "// Made by tools/bindgen from boardlink/src/export_list.h and boardlink.h; do not edit. Run\n"
           "// `cmake --build --preset native --target bindings` after changing either.\n"
           "// </auto-generated>\n"
           "using System;\n"
           "using System.Runtime.InteropServices;\n"
           "\n"
           "namespace Boardlink.Native\n"
           "{\n"
           "    /// <summary>Every export of boardlink as the library declares it: cdecl, the board handle\n"
           "    /// slot by its address (the slot must live in unmanaged memory while a call runs), handles\n"
           "    /// and addresses pointer-sized, and the arrays of printhead blocks checked for their length\n"
           "    /// before the call.</summary>\n"
           "    public static class NativeMethods\n"
           "    {\n"
           "        /// <summary>The library's file name without its extension: boardlink.dll on Windows,\n"
           "        /// libboardlink.so on Linux.</summary>\n"
           "        public const string Library = \"boardlink\";\n";
    const char* family = "";
    for (const export_row& row : all) {
        if (std::string_view(family) != row.family) {
            family = row.family;
            out << "\n        // ---- " << family << "\n";
        }
        const std::vector<parameter> params = parameters(row);
        bool arrays = false;
        for (const parameter& p : params) arrays = arrays || is_array(p);
        std::string declared, forwarded, checks;
        for (std::size_t i = 0; i < params.size(); ++i) {
            const parameter& p = params[i];
            const std::string type = csharp_type(row, p);
            declared += (i ? ", " : "") + type + " " + p.name;
            const bool by_reference = type.rfind("out ", 0) == 0;
            forwarded += (i ? ", " : "") + std::string(by_reference ? "out " : "") + p.name;
            if (is_array(p))
                checks += "            ArrayLength.Check(" + p.name + ", " + std::to_string(p.count) + ", \"" + p.name +
                          "\");\n";
        }
        const std::string extern_name = arrays ? std::string(row.name) + "_unchecked" : row.name;
        out << "\n        [DllImport(Library, EntryPoint = \"" << row.name
            << "\", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]\n";
        out << "        " << (arrays ? "private" : "public") << " static extern " << csharp_result(row) << " "
            << extern_name << "(" << declared << ");\n";
        if (arrays) {
            std::string public_declared = declared;
            for (const char* attribute : {"[In] ", "[Out] "}) {
                for (std::size_t at; (at = public_declared.find(attribute)) != std::string::npos;)
                    public_declared.erase(at, std::string(attribute).size());
            }
            out << "\n        public static " << csharp_result(row) << " " << row.name << "(" << public_declared
                << ")\n        {\n"
                << checks << "            return " << extern_name << "(" << forwarded << ");\n        }\n";
        }
    }
    out << "    }\n"
           "\n"
           "    /// <summary>The header's named values.</summary>\n"
           "    public static class Constants\n"
           "    {\n";
    for (const constant& c : kConstants)
        out << "        public const int " << pascal(c.name) << " = " << c.value << ";\n";
    out << "    }\n"
           "\n"
           "    internal static class ArrayLength\n"
           "    {\n"
           "        // The library reads or fills exactly this many ints: a shorter array would let it\n"
           "        // read or write past its end.\n"
           "        internal static void Check(int[] values, int length, string name)\n"
           "        {\n"
           "            if (values == null) throw new ArgumentNullException(name);\n"
           "            if (values.Length != length)\n"
           "                throw new ArgumentException(\"the export takes exactly \" + length + \" values, not \" + "
           "values.Length, name);\n"
           "        }\n"
           "    }\n"
           "}\n";
    return out.str();
}

// ---- Python ------------------------------------------------------------------------------------

std::string python_type(const export_row& row, const parameter& p) {
    switch (p.kind) {
    case 's': return "SLOT";
    case 'i': return "ctypes.c_int32";
    case 'u': return "ctypes.c_uint32";
    case 'f': return "ctypes.c_float";
    case 'o': return p.c_type == "uint32_t*" ? "ctypes.POINTER(ctypes.c_uint32)" : "ctypes.POINTER(ctypes.c_int32)";
    case 'b': return "ctypes.POINTER(ctypes.c_uint8)";
    case 'a':
    case 'r': return "ctypes.c_int32 * " + std::to_string(p.count);
    case 'p': return "ctypes.c_void_p";
    default: fail(std::string(row.name) + ": no ctypes type for shape letter " + p.kind);
    }
}

std::string python(const std::vector<export_row>& all) {
    std::ostringstream out;
    out << "# Made by tools/bindgen from boardlink/src/export_list.h and boardlink.h; do not edit. Run\n"
           "# `cmake --build --preset native --target bindings` after changing either.\n"
           "\"\"\"Every export of boardlink with its ctypes result and argument types, and the header's named\n"
           "values.\n"
           "\n"
           "The slot is passed by its address (SLOT); handles and addresses are pointer-sized (c_ssize_t);\n"
           "the factor is a c_float; a printhead block takes an array of exactly 6, 12 or 24 c_int32, and\n"
           "ctypes refuses any other.\n"
           "\"\"\"\n"
           "import ctypes\n"
           "\n"
           "SLOT = ctypes.POINTER(ctypes.c_ssize_t)\n"
           "\n"
           "# name, family, result type, argument types, how each argument is meant (export_list.h's\n"
           "# letters: s slot, i int, u unsigned, f float, o int filled, b byte filled, aN array read,\n"
           "# rN array filled, p address), whether it does nothing\n"
           "EXPORTS = (\n";
    for (const export_row& row : all) {
        const std::vector<parameter> params = parameters(row);
        std::string types, shape;
        for (const parameter& p : params) {
            types += (types.empty() ? "" : ", ") + python_type(row, p);
            shape += (shape.empty() ? "" : " ") + std::string(1, p.kind) + (p.count ? std::to_string(p.count) : "");
        }
        out << "    (\"" << row.name << "\", \"" << row.family << "\", "
            << (std::string_view(row.result) == "intptr_t" ? "ctypes.c_ssize_t" : "ctypes.c_int32") << ", ("
            << types << (params.size() == 1 ? ",)" : ")") << ", \"" << shape << "\", " << (row.does_nothing ? "True" : "False") << "),\n";
    }
    out << ")\n\n";
    for (const constant& c : kConstants) {
        std::string_view name(c.name);
        name.remove_prefix(10);
        out << name << " = " << c.value << "\n";
    }
    out << "\n\n"
           "def bind(library):\n"
           "    \"\"\"Sets every export's result and argument types on a ctypes.CDLL of boardlink.\"\"\"\n"
           "    for name, _, result, arguments, _, _ in EXPORTS:\n"
           "        function = getattr(library, name)\n"
           "        function.restype = result\n"
           "        function.argtypes = arguments\n"
           "    return library\n";
    return out.str();
}

// ---- Files ---------------------------------------------------------------------------------------

std::string read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::string_view(argv[1]) != "--write" && std::string_view(argv[1]) != "--check")) {
        std::fprintf(stderr, "usage: boardlink_bindgen --write|--check DOTNET_FILE PYTHON_FILE\n");
        return 2;
    }
    const std::vector<export_row> all = rows();
    const std::string made[2] = {csharp(all), python(all)};
    const bool write = std::string_view(argv[1]) == "--write";
    int stale = 0;
    for (int i = 0; i < 2; ++i) {
        const std::string path = argv[2 + i];
        if (write) {
            std::ofstream file(path, std::ios::binary);
            file << made[i];
            if (!file.flush()) {
                std::fprintf(stderr, "boardlink_bindgen: cannot write '%s'\n", path.c_str());
                return 1;
            }
        } else if (read(path) != made[i]) {
            std::fprintf(stderr,
                         "boardlink_bindgen: '%s' is stale: run `cmake --build --preset native --target bindings`\n",
                         path.c_str());
            stale = 1;
        }
    }
    return stale;
}
