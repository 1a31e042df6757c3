#include "board_fixture.h"


namespace boardtest {

std::vector<std::string> traffic() { return boardsim::describe(boardsim::calls()); }

std::vector<uint8_t> bytes(const std::string& hex) {
    std::vector<uint8_t> result;
    for (std::size_t i = 0; i + 1 < hex.size() + 1;) {
        while (i < hex.size() && hex[i] == ' ') ++i;
        if (i >= hex.size()) break;
        result.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return result;
}

}  // namespace boardtest
