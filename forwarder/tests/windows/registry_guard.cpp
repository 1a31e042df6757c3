/*
 * Snapshots and restores registry key trees under HKEY_CURRENT_USER for the Windows tests.
 * read_tree opens a key and read_open_key walks it recursively into nested maps of values and
 * subkeys, each with its last write time. write_tree rebuilds keys and values from such a
 * snapshot, parents before children. vendor_tree_guard pairs them: it reads the vendor tree when
 * built and, when destroyed, deletes the tree and rewrites the snapshot if there was one. Registry
 * errors are reported as GoogleTest failures of the running test.
 */
#include "registry_guard.h"

#include <gtest/gtest.h>

namespace forwardertest {

namespace {

// Reads the whole tree below a key the caller has opened; the caller keeps the handle and closes
// it.
key_tree read_open_key(HKEY key) {
    key_tree tree;
    DWORD subkey_count = 0, max_subkey = 0, value_count = 0, max_name = 0, max_data = 0;
    FILETIME written{};
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkey_count, &max_subkey, nullptr, &value_count,
                         &max_name, &max_data, nullptr, &written) != ERROR_SUCCESS) {
        ADD_FAILURE() << "RegQueryInfoKeyA failed";
        return tree;
    }
    // The two FILETIME halves are joined into one 64-bit count, high half shifted up by 32, so
    // snapshots compare with a single ==.
    tree.last_write = static_cast<ULONGLONG>(written.dwHighDateTime) << 32 | written.dwLowDateTime;
    for (DWORD i = 0; i < value_count; ++i) {
        // Each buffer is sized from the key's longest name and data plus one, room for a
        // terminating NUL.
        std::string name(max_name + 1, '\0');
        std::vector<BYTE> data(max_data + 1);
        DWORD name_size = static_cast<DWORD>(name.size()), data_size = static_cast<DWORD>(data.size()), type = 0;
        if (RegEnumValueA(key, i, name.data(), &name_size, nullptr, &type, data.data(), &data_size) != ERROR_SUCCESS) {
            ADD_FAILURE() << "RegEnumValueA failed";
            continue;
        }
        // On success the calls report the actual lengths, so the resizes trim both buffers to
        // exactly the name and the data.
        name.resize(name_size);
        data.resize(data_size);
        tree.values[name] = registry_value{type, data};
    }
    for (DWORD i = 0; i < subkey_count; ++i) {
        std::string name(max_subkey + 1, '\0');
        DWORD name_size = static_cast<DWORD>(name.size());
        if (RegEnumKeyExA(key, i, name.data(), &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            ADD_FAILURE() << "RegEnumKeyExA failed";
            continue;
        }
        name.resize(name_size);
        HKEY sub = nullptr;
        // A subkey that cannot be opened for reading is left out of the snapshot without a
        // failure.
        if (RegOpenKeyExA(key, name.c_str(), 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            tree.subkeys[name] = read_open_key(sub);
            RegCloseKey(sub);
        }
    }
    return tree;
}

void write_tree(const std::string& path, const key_tree& tree) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot restore " << path;
        return;
    }
    for (const auto& [name, value] : tree.values) {
        RegSetValueExA(key, name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
    }
    RegCloseKey(key);
    for (const auto& [name, sub] : tree.subkeys) write_tree(path + "\\" + name, sub);
}

void print_tree(const key_tree& tree, const std::string& indent, std::ostream* out) {
    *out << "{written " << tree.last_write;
    for (const auto& [name, value] : tree.values) {
        *out << "\n" << indent << "  " << name << " type " << value.type << ":";
        for (const BYTE byte : value.data) *out << ' ' << static_cast<int>(byte);
    }
    for (const auto& [name, sub] : tree.subkeys) {
        *out << "\n" << indent << "  [" << name << "] ";
        print_tree(sub, indent + "  ", out);
    }
    *out << "}";
}

}  // namespace

void PrintTo(const key_tree& tree, std::ostream* out) { print_tree(tree, "", out); }

std::optional<key_tree> read_tree(const char* path) {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key);
    // A missing key is no failure: none records that the tree does not exist.
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) {
        ADD_FAILURE() << "RegOpenKeyExA(" << path << ") failed: " << status;
        return std::nullopt;
    }
    key_tree tree = read_open_key(key);
    RegCloseKey(key);
    return tree;
}

void delete_tree(const char* path) {
    const LSTATUS status = RegDeleteTreeA(HKEY_CURRENT_USER, path);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        ADD_FAILURE() << "RegDeleteTreeA(" << path << ") failed: " << status;
    }
}

void set_value(const char* path, const char* name, DWORD type, const std::vector<BYTE>& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    RegCloseKey(key);
}

vendor_tree_guard::vendor_tree_guard() : saved_(read_tree(kVendorKey)) {}

// Deleting first removes keys and values added since the snapshot; with no snapshot, the tree
// stays deleted.
vendor_tree_guard::~vendor_tree_guard() {
    delete_tree(kVendorKey);
    if (saved_) write_tree(kVendorKey, *saved_);
}

}  // namespace forwardertest
