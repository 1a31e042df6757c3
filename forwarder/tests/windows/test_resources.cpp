// The built QuellmarEx.exe read from its file: the program's headers and imports, the icon
// group, string 129 in both languages, the version block and the manifest.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The two languages the resources are checked in; MAKELANGID gives 0x0804 and 0x0409, and 0x0804
// is also the language that the version block's translation names.
constexpr WORD kChinesePrc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

std::string forwarder_path() {
    char path[MAX_PATH];
    const DWORD size = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, size);
    return text.substr(0, text.find_last_of('\\') + 1) + "QuellmarEx.exe";
}

// Copies through memcpy, so unaligned offsets are fine. A read that would run past the end returns
// a value-initialised T instead, so a truncated or malformed file yields zeros that fail later
// expectations rather than reading out of bounds.
template <typename T>
T read_at(const std::vector<uint8_t>& bytes, size_t offset) {
    T value{};
    if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The program mapped as data: its resources can be found and loaded, its code never runs.
class Resources : public testing::Test {
protected:
    // The module is loaded once for the whole suite, and only as data. A failed load leaves
    // module_ null, which each test's SetUp then reports.
    static void SetUpTestSuite() {
        module_ = LoadLibraryExA(forwarder_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    static void TearDownTestSuite() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    // An assertion failure in SetUp skips the test body, so no test ever runs with a null module.
    void SetUp() override { ASSERT_NE(module_, nullptr) << "cannot load " << forwarder_path(); }

    // Returns a copy of the resource's bytes in exactly the given language, or an empty vector
    // when the lookup fails. Callers then see sizes of 0 and zeros from read_at.
    static std::vector<uint8_t> resource(LPCSTR type, LPCSTR name, WORD language) {
        HRSRC found = FindResourceExA(module_, type, name, language);
        if (found == nullptr) return {};
        const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module_, found)));
        return std::vector<uint8_t>(data, data + SizeofResource(module_, found));
    }

    // Gathers every language in which (type, name) exists. The lambda captures nothing so it can
    // convert to the C callback pointer, and the set travels through the LONG_PTR parameter.
    // Returning TRUE keeps the enumeration going.
    static std::set<WORD> languages(LPCSTR type, LPCSTR name) {
        std::set<WORD> found;
        EnumResourceLanguagesA(
            module_, type, name,
            [](HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) -> BOOL {
                reinterpret_cast<std::set<WORD>*>(param)->insert(language);
                return TRUE;
            },
            reinterpret_cast<LONG_PTR>(&found));
        return found;
    }

    static inline HMODULE module_ = nullptr;
};

// Integer resource types arrive as MAKEINTRESOURCE pointer values, so they are compared as
// numbers. The set must equal the list exactly, so a single extra type fails the test.
TEST_F(Resources, OnlyTheExpectedKindsOfResource) {
    std::set<UINT_PTR> types;
    EnumResourceTypesA(
        module_,
        [](HMODULE, LPSTR type, LONG_PTR param) -> BOOL {
            reinterpret_cast<std::set<UINT_PTR>*>(param)->insert(reinterpret_cast<UINT_PTR>(type));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&types));
    const std::set<UINT_PTR> expected = {3 /* RT_ICON */, 6 /* RT_STRING */, 14 /* RT_GROUP_ICON */,
                                         16 /* RT_VERSION */, 24 /* RT_MANIFEST */};
    EXPECT_EQ(types, expected);
}

#pragma pack(push, 2)
// One entry of an icon group directory. With pack(2) the DWORD sits at offset 8 and the struct
// ends at 14; natural alignment would pad it to 16 and misplace every entry after the first.
struct group_entry {
    BYTE width, height, colors, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)
static_assert(sizeof(group_entry) == 14);

TEST_F(Resources, IconGroup128HoldsEightImagesInChinesePrc) {
    EXPECT_EQ(languages(RT_GROUP_ICON, MAKEINTRESOURCEA(128)), std::set<WORD>{kChinesePrc});
    const auto group = resource(RT_GROUP_ICON, MAKEINTRESOURCEA(128), kChinesePrc);
    // 6 bytes is the group header: reserved, type and image count.
    ASSERT_GE(group.size(), 6u);
    EXPECT_EQ(read_at<WORD>(group, 0), 0);  // reserved
    EXPECT_EQ(read_at<WORD>(group, 2), 1);  // icons, not cursors
    const WORD count = read_at<WORD>(group, 4);
    // The group must be exactly header plus entries. For eight images that is 6 + 8 × 14 = 118
    // bytes.
    ASSERT_EQ(group.size(), 6u + count * sizeof(group_entry));

    std::vector<std::pair<int, int>> images;  // size in pixels, bits per pixel
    for (WORD i = 0; i < count; ++i) {
        const auto entry = read_at<group_entry>(group, 6 + i * sizeof(group_entry));
        // A width byte cannot hold 256, so 0 stands for it.
        const int size = entry.width == 0 ? 256 : entry.width;
        SCOPED_TRACE(size);
        EXPECT_EQ(entry.height, entry.width);
        EXPECT_EQ(entry.planes, 1);
        images.emplace_back(size, entry.bits);

        // The image the entry names: a DIB of the same size and depth, with its AND mask, that
        // the system turns into an icon.
        auto image = resource(RT_ICON, MAKEINTRESOURCEA(entry.id), kChinesePrc);
        // The group entry's byte count must match the size of the image resource it names.
        ASSERT_EQ(image.size(), entry.bytes);
        const auto header = read_at<BITMAPINFOHEADER>(image, 0);
        EXPECT_EQ(header.biSize, sizeof(BITMAPINFOHEADER));
        EXPECT_EQ(header.biWidth, size);
        // An icon DIB's height covers the colour image and the AND mask stacked, hence twice the
        // width.
        EXPECT_EQ(header.biHeight, 2 * size);
        EXPECT_EQ(header.biBitCount, entry.bits);
        EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
        // Rows are padded to 4 bytes. For 16 px at 32 bits the colour row is 64 bytes and the mask
        // row is 2 bytes rounded up to 4, so the image is 40 + 16 × (64 + 4) = 1128 bytes.
        const size_t colour_row = (static_cast<size_t>(size) * entry.bits / 8 + 3) / 4 * 4;
        const size_t mask_row = (static_cast<size_t>(size) / 8 + 3) / 4 * 4;
        EXPECT_EQ(image.size(), sizeof(BITMAPINFOHEADER) + size * (colour_row + mask_row));
        // 0x00030000 is the format version the API requires for icon resources, and TRUE asks for
        // an icon rather than a cursor. A null result means the system rejected the bytes.
        HICON icon = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE, 0x00030000,
                                              size, size, LR_DEFAULTCOLOR);
        EXPECT_NE(icon, nullptr);
        if (icon != nullptr) DestroyIcon(icon);
    }
    // Compared as a vector, so the images must also appear in this order in the group.
    const std::vector<std::pair<int, int>> expected = {{16, 32}, {24, 32}, {32, 24},  {48, 32},
                                                       {64, 32}, {72, 32}, {96, 32}, {128, 32}};
    EXPECT_EQ(images, expected);
}

// String `id` of the string table block in `language`, as stored: 16 counted UTF-16 strings.
std::wstring string_of(const std::vector<uint8_t>& block, UINT id) {
    // A block holds 16 strings, each a WORD length followed by that many UTF-16 units with no
    // terminator. Block n holds ids (n−1) × 16 through n × 16 − 1, and id % 16 picks the slot. An
    // empty block reads as 16 zero lengths, so every id comes back as L"".
    size_t offset = 0;
    for (UINT index = 0; index < 16; ++index) {
        const WORD length = read_at<WORD>(block, offset);
        offset += 2;
        if (index == id % 16) {
            std::wstring text(length, L'\0');
            // wchar_t is 16-bit on Windows; each unit is read through read_at, which avoids
            // alignment issues and the end of the block.
            for (WORD i = 0; i < length; ++i) text[i] = static_cast<wchar_t>(read_at<WORD>(block, offset + 2 * i));
            return text;
        }
        offset += 2 * static_cast<size_t>(length);
    }
    return L"<missing>";
}

TEST_F(Resources, String129InEnglishAndChinese) {
    // 129 / 16 + 1 = 9, the block holding ids 128 to 143, where 129 is slot 1.
    const LPCSTR block = MAKEINTRESOURCEA(129 / 16 + 1);
    EXPECT_EQ(languages(RT_STRING, block), (std::set<WORD>{kEnglishUs, kChinesePrc}));
    EXPECT_EQ(string_of(resource(RT_STRING, block, kEnglishUs), 129), L"Add New Job");
    EXPECT_EQ(string_of(resource(RT_STRING, block, kChinesePrc), 129), L"\u6dfb\u52a0\u6253\u5370\u4f5c\u4e1a");
    // String 129 is the only string of either table.
    for (const WORD language : {kEnglishUs, kChinesePrc}) {
        const auto table = resource(RT_STRING, block, language);
        // The other 15 ids of block 9 must all have length 0.
        for (UINT id = 128; id < 144; ++id) {
            if (id != 129) {
                EXPECT_EQ(string_of(table, id), L"") << id;
            }
        }
    }
}

// One node of the version block: key, value bytes, text or binary, children.
struct version_node {
    std::wstring key;
    std::vector<uint8_t> value;
    bool text = false;
    std::vector<version_node> children;
};

// Each node starts with three WORDs: total length, value length and type. Then comes the
// NUL-terminated UTF-16 key, padding to 4 bytes, the value, padding again, and the children.
// Offsets count from the start of data, which is taken as 4-aligned.
version_node parse_version(const std::vector<uint8_t>& data, size_t offset, size_t end) {
    version_node node;
    const size_t length = read_at<WORD>(data, offset);
    const size_t value_length = read_at<WORD>(data, offset + 2);
    node.text = read_at<WORD>(data, offset + 4) == 1;
    // The node is clamped to its parent's end, so an oversized length field cannot read into a
    // sibling.
    const size_t node_end = std::min(end, offset + length);
    size_t at = offset + 6;
    while (at + 1 < node_end && read_at<WORD>(data, at) != 0) {
        node.key += static_cast<wchar_t>(read_at<WORD>(data, at));
        at += 2;
    }
    // Skips the key's 2-byte NUL, then rounds up to 4. For "VS_VERSION_INFO" (15 units): 6 + 30 =
    // 36, plus 2 is 38, rounded to 40.
    at = (at + 2 + 3) & ~size_t{3};
    // Type 1 counts the value in UTF-16 units, so the bytes are double; binary values count bytes.
    const size_t value_bytes = node.text ? 2 * value_length : value_length;
    // A value that would run past the node's end is dropped, leaving node.value empty.
    if (at + value_bytes <= node_end) node.value.assign(data.begin() + at, data.begin() + at + value_bytes);
    at = (at + value_bytes + 3) & ~size_t{3};
    // A child needs at least its 6-byte header. A zero length ends the loop, since advancing by it
    // would never move.
    while (at + 6 <= node_end) {
        const size_t child_length = read_at<WORD>(data, at);
        if (child_length == 0) break;
        node.children.push_back(parse_version(data, at, node_end));
        // Each child's length is rounded up to 4 to reach the next sibling.
        at = (at + child_length + 3) & ~size_t{3};
    }
    return node;
}

// Joins little-endian byte pairs into UTF-16 units and stops at the first NUL, so the terminator
// and padding are excluded. A trailing odd byte is ignored.
std::wstring text_value(const version_node& node) {
    std::wstring text;
    for (size_t i = 0; i + 1 < node.value.size(); i += 2) {
        const auto ch = static_cast<wchar_t>(node.value[i] | node.value[i + 1] << 8);
        if (ch == 0) break;
        text += ch;
    }
    return text;
}

TEST_F(Resources, VersionBlock) {
    const std::string path = forwarder_path();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixed_size));
    ASSERT_EQ(fixed_size, sizeof(VS_FIXEDFILEINFO));
    // 0xFEEF04BD is the fixed signature every VS_FIXEDFILEINFO carries.
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    // No flag that the mask marks as valid may be set.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
    // 0x4 is VOS__WINDOWS32.
    EXPECT_EQ(fixed->dwFileOS, 0x4u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileSubtype, 0u);

    WORD* translation = nullptr;
    UINT translation_size = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &translation_size));
    // Four bytes hold exactly one pair of WORDs: language, then code page.
    ASSERT_EQ(translation_size, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    // 936 is 0x3A8, so this pair formats as "080403a8", the string table key checked below.
    EXPECT_EQ(translation[1], 936);

    // The whole block as stored: exactly one string table, "080403a8", with exactly these
    // entries, and no company or product name.
    const std::set<WORD> version_languages = languages(RT_VERSION, MAKEINTRESOURCEA(1));
    // The raw resource is parsed because VerQueryValue only answers named queries and cannot list
    // which entries exist.
    ASSERT_EQ(version_languages.size(), 1u);
    const auto raw = resource(RT_VERSION, MAKEINTRESOURCEA(1), *version_languages.begin());
    ASSERT_FALSE(raw.empty());
    const version_node root = parse_version(raw, 0, raw.size());
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");
    std::vector<std::wstring> sections;
    for (const version_node& section : root.children) sections.push_back(section.key);
    // The sections are compared in stored order, and nothing beyond these two may appear.
    EXPECT_EQ(sections, (std::vector<std::wstring>{L"StringFileInfo", L"VarFileInfo"}));
    for (const version_node& section : root.children) {
        if (section.key != L"StringFileInfo") continue;
        ASSERT_EQ(section.children.size(), 1u);
        EXPECT_EQ(section.children[0].key, L"080403a8");
        std::map<std::wstring, std::wstring> strings;
        // The map compares all keys and values regardless of order; a duplicated key would
        // collapse to its last value.
        for (const version_node& entry : section.children[0].children) strings[entry.key] = text_value(entry);
        const std::map<std::wstring, std::wstring> expected = {
            {L"FileDescription", L"Quellmar"},         {L"FileVersion", L"1.0.0.1"},
            {L"InternalName", L"QuellmarEx.exe"},      {L"OriginalFilename", L"QuellmarEx.exe"},
            {L"ProductVersion", L"1.0.0.1"},
        };
        EXPECT_EQ(strings, expected);
    }
}

TEST_F(Resources, ManifestRunsAsInvokerWithoutDependencies) {
    const std::set<WORD> manifest_languages = languages(RT_MANIFEST, MAKEINTRESOURCEA(1));
    ASSERT_EQ(manifest_languages.size(), 1u);
    const auto bytes = resource(RT_MANIFEST, MAKEINTRESOURCEA(1), *manifest_languages.begin());
    const std::string manifest(bytes.begin(), bytes.end());
    // Returns the text from "<name" up to but excluding the next '>', or an empty string when the
    // element is absent. With no '>', npos − start makes substr take the rest of the manifest.
    // Only the first occurrence is examined.
    const auto element = [&](const char* name) {
        const size_t start = manifest.find(std::string("<") + name);
        return start == std::string::npos ? std::string() : manifest.substr(start, manifest.find('>', start) - start);
    };
    const std::string level = element("requestedExecutionLevel");
    EXPECT_NE(level.find("level=\"asInvoker\""), std::string::npos) << level;
    EXPECT_NE(level.find("uiAccess=\"false\""), std::string::npos) << level;
    const std::string identity = element("assemblyIdentity");
    EXPECT_NE(identity.find("processorArchitecture=\"amd64\""), std::string::npos) << identity;
    // Linked statically, the program uses no side-by-side assembly, so it names none.
    EXPECT_EQ(manifest.find("<dependency"), std::string::npos);

    // The system accepts the manifest as the program's activation context.
    const std::string path = forwarder_path();
    ACTCTXA context{};
    context.cbSize = sizeof context;
    // This flag makes CreateActCtxA take the manifest from resource 1 of lpSource rather than from
    // a manifest file.
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = path.c_str();
    context.lpResourceName = MAKEINTRESOURCEA(1);
    HANDLE activation = CreateActCtxA(&context);
    // On failure GetLastError carries the system's reason, which is printed with the message.
    EXPECT_NE(activation, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    if (activation != INVALID_HANDLE_VALUE) ReleaseActCtx(activation);
}

// ---- The program file itself ------------------------------------------------------------------------

TEST(ProgramFile, Is64BitGuiProgramImportingOnlySystemDlls) {
    std::ifstream file(forwarder_path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // 0x400 bytes is a floor for the DOS header, the NT headers and the section table to be
    // present.
    ASSERT_GT(bytes.size(), 0x400u);
    const auto dos = read_at<IMAGE_DOS_HEADER>(bytes, 0);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    // The NT headers are read as the 64-bit layout before the magic confirms it. The assertion on
    // the magic stops the test before any optional-header field is relied on.
    const auto nt = read_at<IMAGE_NT_HEADERS64>(bytes, static_cast<size_t>(dos.e_lfanew));
    ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    ASSERT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

    // File offset of a relative virtual address, through the section table.
    const size_t sections = static_cast<size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                            nt.FileHeader.SizeOfOptionalHeader;
    // Finds the section whose raw range contains the RVA. For example, RVA 0x3010 in a section at
    // VA 0x3000 with raw data at 0x1C00 maps to 0x1C10. An RVA in no section maps to bytes.size(),
    // where read_at yields zeros and the import loop ends.
    const auto file_offset = [&](DWORD rva) -> size_t {
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            const auto section = read_at<IMAGE_SECTION_HEADER>(bytes, sections + i * sizeof(IMAGE_SECTION_HEADER));
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
                return rva - section.VirtualAddress + section.PointerToRawData;
            }
        }
        return bytes.size();
    };
    std::set<std::string> imports;
    const DWORD import_rva = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    // The descriptor array ends with an all-zero entry; a zero Name is taken as that end.
    for (size_t at = file_offset(import_rva);; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto descriptor = read_at<IMAGE_IMPORT_DESCRIPTOR>(bytes, at);
        if (descriptor.Name == 0) break;
        std::string name;
        // Names are lowercased, so the comparison ignores the case the linker stored.
        for (size_t c = file_offset(descriptor.Name); c < bytes.size() && bytes[c] != 0; ++c) {
            name += static_cast<char>(std::tolower(bytes[c]));
        }
        imports.insert(name);
    }
    const std::set<std::string> expected = {"advapi32.dll", "comctl32.dll", "kernel32.dll", "msvcrt.dll",
                                            "user32.dll"};
    EXPECT_EQ(imports, expected);
}

}  // namespace
