#include <cstdio>

#include "board_watch.h"

namespace boardsim {

std::string hex_bytes(const std::vector<uint8_t>& data) {
    std::string text;
    char byte[4];
    for (uint8_t value : data) {
        std::snprintf(byte, sizeof byte, " %02X", value);
        text += byte;
    }
    return text;
}

std::string describe(const driver_call& call) {
    char head[48];
    std::string text;
    switch (call.code) {
    case kVendorRequestCode:
        if (!call.is_request()) {
            text = "REQ?";
            break;
        }
        if (call.request_code() == kRegisterRequestCode) {
            std::snprintf(head, sizeof head, call.value() < 0x100 ? "%c %02X" : "%c %04X", call.is_read() ? 'R' : 'W',
                          call.value());
        } else {
            std::snprintf(head, sizeof head, "%02X %c %04X", call.request_code(), call.is_read() ? 'R' : 'W',
                          call.value());
        }
        text = head;
        if (call.is_read()) {
            text += '/';
            text += std::to_string(call.output_size);
        } else {
            text += hex_bytes(call.data);
        }
        break;
    case kDmaBeginCode:
        text = "DMA begin";
        break;
    case kDmaEndCode:
        text = "DMA end";
        break;
    case kBufferAddressCode:
        text = "BUF";
        break;
    default:
        std::snprintf(head, sizeof head, "code %X", call.code);
        text = head;
    }
    if (!call.ok) text += " !";
    return text;
}

std::vector<std::string> describe(const std::vector<driver_call>& calls) {
    std::vector<std::string> lines;
    for (const auto& call : calls) lines.push_back(describe(call));
    return lines;
}

}  // namespace boardsim
