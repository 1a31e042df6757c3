// The display language key in the current user's registry, for tests that set it up, change it
// or check that nothing changed it: a snapshot of a whole key tree, and a guard that puts the
// forwarder's vendor tree back as it found it.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace forwardertest {

inline constexpr char kVendorKey[] = "software\\Halvorn";
inline constexpr char kDisplayKey[] = "software\\Halvorn\\Halvorn\\DISPLAY";

struct registry_value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const registry_value&) const = default;
};

// A key with its values, subkeys and last write time.
struct key_tree {
    std::map<std::string, registry_value> values;
    std::map<std::string, key_tree> subkeys;
    ULONGLONG last_write = 0;
    bool operator==(const key_tree&) const = default;
};

// Readable in test failures: every key with its last write time and values.
void PrintTo(const key_tree& tree, std::ostream* out);

// The tree under HKEY_CURRENT_USER\path, or none when the key does not exist.
std::optional<key_tree> read_tree(const char* path);

// Removes HKEY_CURRENT_USER\path and everything below it; a missing key is fine.
void delete_tree(const char* path);

// Creates HKEY_CURRENT_USER\path (and the keys above it) and sets one value.
void set_value(const char* path, const char* name, DWORD type, const std::vector<BYTE>& data);

// Saves the vendor tree on construction and restores it, values and subkeys, on destruction.
class vendor_tree_guard {
public:
    vendor_tree_guard();
    ~vendor_tree_guard();
    vendor_tree_guard(const vendor_tree_guard&) = delete;
    vendor_tree_guard& operator=(const vendor_tree_guard&) = delete;

private:
    std::optional<key_tree> saved_;
};

}  // namespace forwardertest
