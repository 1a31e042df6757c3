-- boardlink.lua: a Wireshark dissector for the USB inkjet printer controller board.
--
-- It names the board's vendor control requests (0xB8 register request, 0xB9 test register,
-- 0xB7 address parameter), the registers, and what each transfer's bytes mean, in captures taken
-- with USBPcap on Windows or usbmon on Linux, and in the captures `boardctl trace FILE --pcap`
-- writes from the library's trace. It runs after Wireshark's own USB dissector (a post-dissector),
-- pairs each request's setup stage with its completion, and adds a "boardlink" tree:
--
--   boardlink.request    0xB8, 0xB9 or 0xB7, named
--   boardlink.register   the register or parameter number (wValue)
--   boardlink.direction  "R" (board to host) or "W"
--   boardlink.length     the transfer's length (wLength)
--   boardlink.name       what the register holds: "motor control"
--   boardlink.encoding   how its bytes are read: "bits", "move_block", "digit_triples", "raw"...
--   boardlink.value      the byte or number, when the encoding has one
--   boardlink.meaning    "horizontal move, forward"
--   boardlink.text       "motor control := 0x90: horizontal move, forward"
--   boardlink.status     "ok" or "failed" on the completion; "unanswered" on the setup stage of a
--                        request the capture holds no completion for (once all frames are read)
--   boardlink.move.*     units, remainder, speed and steps of a move block
--   boardlink.triple     each value of a digit-triple block
--   boardlink.call       on the completion of an export call's last request, in the captures
--                        `boardctl trace --pcap` writes: the export, from the frame's comment
--                        "cpu_usb_get_fifo_prepare(0x1000) -> 0, slot 0x0, 20.000 s, fifo-time-limit"
--   boardlink.result     what it returned ("0")
--   boardlink.failure    why it returned 0, when the comment says: "fifo-time-limit", "driver-refused"...
--   boardlink.system_error  the system's error code of a "driver-refused"
--
-- Filter on them as on any field, e.g. `boardlink.name == "motor control"`, `boardlink.status == "failed"`
-- or `boardlink.failure == "fifo-time-limit"`.
-- The register table below is generated from the library's (boardlink/src/registers.h); the words
-- are those of tracekit's decoder (boardctl trace), and a test holds the two to the same capture.

-- BEGIN GENERATED REGISTER TABLE
-- Made by boardlink_lua_tables from boardlink/src/registers.h and wire.h; do not edit by hand.
-- After a change to the register table: cmake --build --preset native --target update_wireshark_tables
local board = {
  request_names = {
    [0xB8] = "register request",
    [0xB9] = "test register",
    [0xB7] = "address parameter",
  },
  register_request = 0xB8,
  test_register_request = 0xB9,
  address_param_request = 0xB7,
  any_length = 0,
  move_block = { length = 7, units_low = 0, units_high = 6, remainder = 1, speed = 5, unit_steps = 254 },
  image_length_block = { length = 10, values = 5 },
  digit_triple = { weights = { 100, 10, 1 }, offset = -5328 },
  uses = {
    { number = 0x00, read = false, length = 7, name = "horizontal move", encoding = "move_block" },
    { number = 0x01, read = false, length = 7, name = "vertical move", encoding = "move_block" },
    { number = 0x02, read = false, length = 1, name = "motor control", encoding = "bits",
      bits = {
        { mask = 0x80, set = "horizontal move" },
        { mask = 0x10, set = "forward", clear = "reverse", when = 0x80 },
        { mask = 0x40, set = "horizontal stop" },
        { mask = 0x20, set = "horizontal speed-down stop" },
        { mask = 0x08, set = "vertical move" },
        { mask = 0x01, set = "forward", clear = "reverse", when = 0x08 },
        { mask = 0x04, set = "vertical stop" },
        { mask = 0x02, set = "vertical speed-down stop" },
      } },
    { number = 0x02, read = true, length = 1, name = "motor control", encoding = "bits",
      bits = {
        { mask = 0x80, set = "horizontal move" },
        { mask = 0x10, set = "forward", clear = "reverse", when = 0x80 },
        { mask = 0x40, set = "horizontal stop" },
        { mask = 0x20, set = "horizontal speed-down stop" },
        { mask = 0x08, set = "vertical move" },
        { mask = 0x01, set = "forward", clear = "reverse", when = 0x08 },
        { mask = 0x04, set = "vertical stop" },
        { mask = 0x02, set = "vertical speed-down stop" },
      } },
    { number = 0x03, read = true, length = 1, name = "motion status", encoding = "bits",
      bits = {
        { mask = 0x08, set = "horizontal moving" },
        { mask = 0x02, set = "vertical moving" },
        { mask = 0x04, set = "slowing down" },
        { mask = 0x10, set = "right signal" },
        { mask = 0x20, set = "left signal" },
      } },
    { number = 0x04, read = false, length = 1, name = "counter reset", encoding = "choice",
      values = {
        { value = 0x01, meaning = "reset the FIFO" },
        { value = 0x02, meaning = "reset the step counter" },
        { value = 0x04, meaning = "reset the pulse counter" },
      } },
    { number = 0x05, read = true, length = 4, name = "step count", encoding = "signed_number" },
    { number = 0x06, read = true, length = 4, name = "pulse count", encoding = "signed_number" },
    { number = 0x07, read = false, length = 4, name = "image begin value", encoding = "signed_number" },
    { number = 0x08, read = false, length = 4, name = "image end value", encoding = "signed_number" },
    { number = 0x09, read = false, length = 1, name = "FIFO start", encoding = "choice",
      values = {
        { value = 0x00, meaning = "stopped (after DMA end)" },
        { value = 0x01, meaning = "start" },
      } },
    { number = 0x0A, read = true, length = 1, name = "FIFO prepared", encoding = "flag",
      values = {
        { value = 0x00, meaning = "not prepared" },
        { value = 0x01, meaning = "prepared" },
      } },
    { number = 0x0B, read = true, length = 1, name = "sensors", encoding = "bits",
      bits = {
        { mask = 0x01, set = "cleaning idle", clear = "cleaning busy", when = 0x00 },
        { mask = 0x04, set = "read-steps bit" },
        { mask = 0x80, set = "ink state bit (paper not down)", clear = "paper down", when = 0x00 },
      } },
    { number = 0x0C, read = false, length = 1, name = "switched outputs", encoding = "bits",
      bits = {
        { mask = 0x01, set = "output 0 (pump 1/2, cleaning bit)" },
        { mask = 0x02, set = "output 1 (pump 3)" },
        { mask = 0x04, set = "output 2" },
        { mask = 0x08, set = "output 3" },
        { mask = 0x10, set = "output 4" },
        { mask = 0x20, set = "output 5" },
        { mask = 0x40, set = "output 6" },
        { mask = 0x80, set = "output 7 (pump 3 switch, cutter idle, ink state reset)" },
      } },
    { number = 0x0C, read = true, length = 1, name = "switched outputs", encoding = "bits",
      bits = {
        { mask = 0x01, set = "output 0 (pump 1/2, cleaning bit)" },
        { mask = 0x02, set = "output 1 (pump 3)" },
        { mask = 0x04, set = "output 2" },
        { mask = 0x08, set = "output 3" },
        { mask = 0x10, set = "output 4" },
        { mask = 0x20, set = "output 5" },
        { mask = 0x40, set = "output 6" },
        { mask = 0x80, set = "output 7 (pump 3 switch, cutter idle, ink state reset)" },
      } },
    { number = 0x0D, read = false, length = 1, name = "origin use / frequency / print resolution", encoding = "bits",
      bits = {
        { mask = 0x04, set = "origin use" },
      } },
    { number = 0x0D, read = true, length = 1, name = "origin use / frequency", encoding = "bits",
      bits = {
        { mask = 0x04, set = "origin use" },
      } },
    { number = 0x0E, read = true, length = 1, name = "machine mode", encoding = "fields",
      fields = {
        { shift = 0, width = 2, name = "language" },
        { shift = 2, width = 2, name = "machine length" },
        { shift = 4, width = 1, name = "begin/end exchanged" },
        { shift = 5, width = 3, name = "machine version" },
      } },
    { number = 0x0E, read = false, length = 1, name = "print mode", encoding = "number" },
    { number = 0x0F, read = true, length = 1, name = "printer ready", encoding = "number" },
    { number = 0x10, read = false, length = 1, name = "cleaning command", encoding = "choice",
      values = {
        { value = 0x01, meaning = "clean" },
        { value = 0x02, meaning = "off" },
      } },
    { number = 0x11, read = true, length = 1, name = "cleaning busy", encoding = "number" },
    { number = 0x12, read = false, length = 1, name = "blank switch", encoding = "choice",
      values = {
        { value = 0x00, meaning = "off" },
        { value = 0x01, meaning = "on" },
      } },
    { number = 0x12, read = false, length = 0, name = "printhead parameters", encoding = "digit_triples" },
    { number = 0x12, read = true, length = 0, name = "printhead parameters", encoding = "digit_triples" },
    { number = 0x13, read = false, length = 1, name = "speed control", encoding = "choice",
      values = {
        { value = 0x00, meaning = "speed control on" },
        { value = 0x01, meaning = "speed control off" },
      } },
    { number = 0x13, read = true, length = 0, name = "printhead temperatures", encoding = "digit_triples" },
    { number = 0x14, read = false, length = 4, name = "time speed", encoding = "signed_number" },
    { number = 0x14, read = true, length = 0, name = "printhead pressures", encoding = "digit_triples" },
    { number = 0x15, read = false, length = 4, name = "flash frequency", encoding = "signed_number" },
    { number = 0x15, read = true, length = 4, name = "page number", encoding = "signed_number" },
    { number = 0x16, read = false, length = 1, name = "vertical move select", encoding = "choice",
      values = {
        { value = 0x00, meaning = "vertical move, select 0" },
        { value = 0x01, meaning = "vertical move, select 1" },
      } },
    { number = 0x16, read = true, length = 4, name = "print number", encoding = "signed_number" },
    { number = 0x17, read = false, length = 10, name = "image length", encoding = "image_length" },
    { number = 0x17, read = false, length = 1, name = "lamps", encoding = "fields",
      fields = {
        { shift = 4, width = 2, name = "left lamp level" },
        { shift = 6, width = 2, name = "right lamp level" },
      } },
    { number = 0x17, read = true, length = 1, name = "lamps", encoding = "fields",
      fields = {
        { shift = 4, width = 2, name = "left lamp level" },
        { shift = 6, width = 2, name = "right lamp level" },
      } },
    { number = 0x18, read = false, length = 1, name = "light count / machine type", encoding = "number" },
    { number = 0x19, read = false, length = 2, name = "light distance", encoding = "number" },
    { number = 0x1A, read = false, length = 4, name = "UV1 distance, first", encoding = "signed_number" },
    { number = 0x1B, read = false, length = 4, name = "UV1 distance, second", encoding = "signed_number" },
    { number = 0x1C, read = false, length = 4, name = "UV2 distance, first", encoding = "signed_number" },
    { number = 0x1D, read = false, length = 4, name = "UV2 distance, second", encoding = "signed_number" },
    { number = 0x20, read = true, length = 4, name = "vertical sent pulses", encoding = "signed_number" },
    { number = 0x21, read = false, length = 0, name = "printhead temperature setpoints", encoding = "digit_triples" },
    { number = 0x22, read = true, length = 4, name = "z motor sent pulses", encoding = "signed_number" },
    { number = 0x80, read = true, length = 1, name = "key state", encoding = "number" },
    { number = 0x80, read = false, length = 1, name = "key state", encoding = "choice",
      values = {
        { value = 0x00, meaning = "clear" },
      } },
    { number = 0x81, read = false, length = 1, name = "printer state", encoding = "number" },
    { number = 0xE0, read = false, length = 1, name = "opening write", encoding = "choice",
      values = {
        { value = 0x01, meaning = "open" },
      } },
  },
}
-- END GENERATED REGISTER TABLE

local proto = Proto("boardlink", "boardlink board request")

local fields = {
    request = ProtoField.uint8("boardlink.request", "Request", base.HEX, board.request_names),
    register = ProtoField.uint16("boardlink.register", "Register", base.HEX),
    direction = ProtoField.string("boardlink.direction", "Direction"),
    length = ProtoField.uint16("boardlink.length", "Length", base.DEC),
    name = ProtoField.string("boardlink.name", "Name"),
    encoding = ProtoField.string("boardlink.encoding", "Encoding"),
    value = ProtoField.int64("boardlink.value", "Value", base.DEC),
    meaning = ProtoField.string("boardlink.meaning", "Meaning"),
    text = ProtoField.string("boardlink.text", "Operation"),
    status = ProtoField.string("boardlink.status", "Status"),
    data = ProtoField.bytes("boardlink.data", "Data"),
    units = ProtoField.uint32("boardlink.move.units", "Units", base.DEC),
    remainder = ProtoField.uint32("boardlink.move.remainder", "Remainder", base.DEC),
    speed = ProtoField.uint8("boardlink.move.speed", "Speed", base.DEC),
    steps = ProtoField.uint64("boardlink.move.steps", "Steps", base.DEC),
    triple = ProtoField.int32("boardlink.triple", "Value", base.DEC),
    setup_in = ProtoField.framenum("boardlink.setup_in", "Setup in"),
    completion_in = ProtoField.framenum("boardlink.completion_in", "Completion in"),
    warning = ProtoField.string("boardlink.warning", "Warning"),
    call = ProtoField.string("boardlink.call", "Call ended"),
    result = ProtoField.string("boardlink.result", "Call result"),
    failure = ProtoField.string("boardlink.failure", "Call failure"),
    system_error = ProtoField.uint32("boardlink.system_error", "System error code", base.DEC),
}
proto.fields = {
    fields.request, fields.register, fields.direction, fields.length, fields.name, fields.encoding, fields.value,
    fields.meaning, fields.text, fields.status, fields.data, fields.units, fields.remainder, fields.speed, fields.steps,
    fields.triple, fields.setup_in, fields.completion_in, fields.warning, fields.call, fields.result, fields.failure,
    fields.system_error,
}

-- A value the board received cut (an image length whose multiples wrapped): a warning in
-- Wireshark's expert information, on the request.
local expert_cut = ProtoExpert.new("boardlink.cut", "A value the board received cut", expert.group.PROTOCOL,
                                   expert.severity.WARN)
proto.experts = { expert_cut }

-- Wireshark's USB dissector has read the pseudo-header (in the capturing host's byte order for
-- usbmon); its fields give the transfer, the stage and the setup packet.
local f_encap = Field.new("frame.encap_type")
local f_transfer_type = Field.new("usb.transfer_type")
local f_irp_id = Field.new("usb.irp_id")
local f_usbd_status = Field.new("usb.usbd_status")
local f_stage = Field.new("usb.control_stage")
local f_usbpcap_header_len = Field.new("usb.usbpcap_header_len")
local f_urb_id = Field.new("usb.urb_id")
local f_urb_type = Field.new("usb.urb_type")
local f_urb_status = Field.new("usb.urb_status")
local f_urb_len = Field.new("usb.urb_len")
local f_data_len = Field.new("usb.data_len")
local f_data_flag = Field.new("usb.data_flag")
local f_bus = Field.new("usb.bus_id")
local f_device = Field.new("usb.device_address")
local f_endpoint = Field.new("usb.endpoint_address.number")
local f_request_type = Field.new("usb.bmRequestType")
local f_request = Field.new("usb.setup.bRequest")
local f_value = Field.new("usb.setup.wValue")
local f_index = Field.new("usb.setup.wIndex")
local f_length = Field.new("usb.setup.wLength")
local f_comment = Field.new("frame.comment")

local ENCAP_USB_LINUX = 95           -- usbmon, 48-byte header
local ENCAP_USB_LINUX_MMAPPED = 115  -- usbmon, 64-byte header
local ENCAP_USBPCAP = 152
local TRANSFER_CONTROL = 2
local STAGE_SETUP, STAGE_DATA, STAGE_STATUS, STAGE_COMPLETE = 0, 1, 2, 3

-- ---- Arithmetic on bytes (no bit operators: they differ between Lua versions) --------------------

local function band(a, b)
    local result, bit = 0, 1
    while a > 0 and b > 0 do
        if a % 2 == 1 and b % 2 == 1 then result = result + bit end
        a, b, bit = math.floor(a / 2), math.floor(b / 2), bit * 2
    end
    return result
end

local function bor(a, b)
    return a + b - band(a, b)
end

local function shift_right(a, n)
    return math.floor(a / 2 ^ n)
end

local function little_endian(data, at, count)
    local value = 0
    for i = count, 1, -1 do value = value * 256 + data[at + i] end
    return value
end

local function hex2(n) return string.format("%02X", n) end

local function register_text(n)
    if n <= 0xFF then return string.format("0x%02X", n) end
    return string.format("0x%04X", n)
end

local function number_text(n) return string.format("%d", n) end

local function hex_bytes(data)
    local out = {}
    for i = 1, #data do out[i] = hex2(data[i]) end
    return table.concat(out, " ")
end

-- ---- What a transfer means (the same words as tracekit's decoder) ---------------------------------

local function find_use(number, read, length)
    for _, use in ipairs(board.uses) do
        if use.number == number and use.read == read then
            if use.length == length or (use.length == board.any_length and length ~= 0 and length % 3 == 0) then
                return use
            end
        end
    end
    return nil
end

-- The bytes as far as they are known: "01 02 +6 more", "(4 bytes not known)", "no data".
local function raw_text(data, length)
    if length == 0 and #data == 0 then return "no data" end
    if #data == 0 then return "(" .. number_text(length) .. " bytes not known)" end
    local text = hex_bytes(data)
    if #data < length then text = text .. " +" .. number_text(length - #data) .. " more" end
    return text
end

local function describe_bits(byte, bits)
    local words, named = {}, 0
    for _, bit in ipairs(bits) do
        named = bor(named, bit.mask)
        if band(byte, bit.mask) ~= 0 then
            words[#words + 1] = bit.set
        elseif bit.clear ~= nil and (bit.when == 0 or band(byte, bit.when) ~= 0) then
            words[#words + 1] = bit.clear
        end
    end
    local unnamed = byte - band(byte, named)
    if unnamed ~= 0 then words[#words + 1] = "unnamed bits 0x" .. hex2(unnamed) end
    if #words == 0 then return "none" end
    return table.concat(words, ", ")
end

local function describe_fields(byte, list, op)
    local words, covered = {}, 0
    for _, field in ipairs(list) do
        local mask = 2 ^ field.width - 1
        local value = band(shift_right(byte, field.shift), mask)
        covered = bor(covered, mask * 2 ^ field.shift)
        words[#words + 1] = field.name .. " " .. number_text(value)
    end
    local other = byte - band(byte, covered)
    if other ~= 0 then words[#words + 1] = "other bits 0x" .. hex2(other) end
    return table.concat(words, ", ")
end

local function describe_choice(byte, values)
    for _, value in ipairs(values) do
        if value.value == byte then return value.meaning end
    end
    return "no named value"
end

local function describe_move(data, op)
    local layout = board.move_block
    local units = data[layout.units_low + 1] + 256 * data[layout.units_high + 1]
    local remainder = little_endian(data, layout.remainder, 4)
    local speed = data[layout.speed + 1]
    local steps = units * layout.unit_steps + remainder
    op.move = { units = units, remainder = remainder, speed = speed, steps = steps }
    return number_text(units) .. " units, remainder " .. number_text(remainder) .. ", speed " .. number_text(speed) ..
        " (" .. number_text(steps) .. " steps)"
end

local function describe_image_length(data, op)
    local shown, values, multiples = {}, {}, true
    for k = 1, board.image_length_block.values do
        values[k] = little_endian(data, 2 * (k - 1), 2)
        shown[k] = number_text(values[k])
        if values[k] ~= (values[1] * k) % 65536 then multiples = false end
    end
    op.values = values
    if not multiples then return table.concat(shown, " ") .. ", not length x1..x5" end
    op.value = values[1]
    -- The multiples past 16 bits travelled cut: what the board received in their place.
    local wrapped, cut = {}, {}
    for k = 2, board.image_length_block.values do
        if values[1] * k > 65535 then
            wrapped[#wrapped + 1] = "x" .. number_text(k)
            cut[#cut + 1] = number_text(values[k])
        end
    end
    if #wrapped == 0 then return number_text(values[1]) end
    local which = wrapped[#wrapped]
    if #wrapped > 1 then
        which = table.concat(wrapped, ", ", 1, #wrapped - 1) .. " and " .. which
    end
    op.warnings = { which .. " wrapped: " .. table.concat(cut, ", ") }
    return number_text(values[1]) .. ", " .. op.warnings[1]
end

local function describe_triples(data, op)
    local shown, values, w = {}, {}, board.digit_triple.weights
    for i = 1, #data - 2, 3 do
        local value = w[1] * data[i] + w[2] * data[i + 1] + w[3] * data[i + 2] + board.digit_triple.offset
        values[#values + 1] = value
        shown[#shown + 1] = number_text(value)
    end
    op.values = values
    return table.concat(shown, " ")
end

-- t: request, number, index, read, length, data (a list of byte values), returned (the bytes a
-- read that returned fewer than its length returned, else nil), status ("ok", "failed",
-- "unanswered" when the capture holds no completion, or nil while the completion is not seen).
local function decode(t)
    local op = { kind = board.request_names[t.request], encoding = "raw" }
    local use = nil
    if op.kind == nil then op.kind = "vendor request 0x" .. hex2(t.request) end
    if t.request == board.register_request then
        use = find_use(t.number, t.read, t.length)
        if use ~= nil then
            op.name, op.encoding = use.name, use.encoding
        else
            op.name = "register " .. register_text(t.number)
        end
    elseif t.request == board.test_register_request or t.request == board.address_param_request then
        op.name = op.kind .. " " .. register_text(t.number)
    else
        op.name = "request 0x" .. hex2(t.request) .. " value " .. register_text(t.number)
    end

    local data, byte_form = t.data, false
    if t.read and t.status == "ok" and t.returned ~= nil and t.returned < t.length then
        -- A short read: the board answered fewer bytes than were asked, which no encoding reads.
        op.meaning = raw_text(data, t.returned)
        op.text = op.name .. " = " .. op.meaning .. " (short read: " .. number_text(t.returned) .. " of " ..
            number_text(t.length) .. " bytes)"
        return op
    end
    if use == nil or #data < t.length then
        op.meaning = raw_text(data, t.length)
    elseif use.encoding == "number" then
        op.value = little_endian(data, 0, t.length)
        op.meaning = number_text(op.value)
    elseif use.encoding == "signed_number" then
        local value = little_endian(data, 0, 4)
        if value >= 2 ^ 31 then value = value - 2 ^ 32 end
        op.value = value
        op.meaning = number_text(value)
    elseif use.encoding == "choice" then
        op.value, byte_form = data[1], true
        op.meaning = describe_choice(data[1], use.values)
    elseif use.encoding == "flag" then
        op.value, byte_form = data[1], true
        if #use.values == 2 then
            op.meaning = use.values[data[1] == 0 and 1 or 2].meaning
        else
            op.meaning = describe_choice(data[1], use.values)
        end
    elseif use.encoding == "bits" then
        op.value, byte_form = data[1], true
        op.meaning = describe_bits(data[1], use.bits)
    elseif use.encoding == "fields" then
        op.value, byte_form = data[1], true
        op.meaning = describe_fields(data[1], use.fields, op)
    elseif use.encoding == "move_block" then
        op.meaning = describe_move(data, op)
    elseif use.encoding == "image_length" then
        op.meaning = describe_image_length(data, op)
    elseif use.encoding == "digit_triples" then
        op.meaning = describe_triples(data, op)
    else
        op.meaning = raw_text(data, t.length)
    end

    if t.read and t.status ~= nil and t.status ~= "ok" and #data == 0 then
        op.text = op.name .. (t.status == "failed" and ": read failed" or ": read not answered")
        op.meaning = ""
        return op
    end
    if t.read and t.status == nil then
        op.text = op.name .. ": read of " .. number_text(t.length) .. " bytes asked"
        op.meaning = ""
        return op
    end
    local sign = t.read and " = " or " := "
    if byte_form then
        op.text = op.name .. sign .. "0x" .. hex2(data[1]) .. ": " .. op.meaning
    else
        op.text = op.name .. sign .. op.meaning
    end
    if t.status == "failed" then
        op.text = op.text .. " (failed)"
    elseif t.status == "unanswered" then
        op.text = op.text .. " (not answered)"
    end
    return op
end

-- ---- An export call's result, from a frame's comment ------------------------------------------------

-- `boardctl trace --pcap` puts an export call's result on the completion of its last request as
-- the frame's comment: "cpu_usb_get_fifo_prepare(0x1000) -> 0, slot 0x0, 20.000 s, fifo-time-limit".
-- Every part is checked as tracekit's capture reader checks it; any other comment is no result.
local failure_names = {
    ["slot-closed"] = true, ["driver-refused"] = true, ["fifo-time-limit"] = true, ["fifo-failed-reads"] = true,
    ["closed-during-wait"] = true, ["no-shared-buffer"] = true, ["copy-too-large"] = true, ["no-device"] = true,
    ["bad-argument"] = true,
}

local function is_value(text)
    return #text > 0 and #text <= 32 and text:match("^[%w%-%.]+$") ~= nil
end

local function is_duration(text)
    local whole = text:match("^(%d+) us$")
    if whole ~= nil then return #whole <= 3 end
    whole = text:match("^(%d+)%.%d%d%d m?s$")
    return whole ~= nil and #whole <= 16
end

local function parse_result(text)
    if type(text) ~= "string" or #text > 1000 then return nil end
    local name = text:match("^([%a_][%w_]*)%(")
    if name == nil or #name > 64 then return nil end
    local arrow, from = nil, #name + 1
    while true do
        local at = text:find(") -> ", from, true)
        if at == nil then break end
        arrow, from = at, at + 1
    end
    if arrow == nil then return nil end
    local rest, parts = text:sub(arrow + 5), {}
    while true do
        local comma = rest:find(", ", 1, true)
        if comma == nil then
            parts[#parts + 1] = rest
            break
        end
        parts[#parts + 1] = rest:sub(1, comma - 1)
        rest = rest:sub(comma + 2)
    end
    local out, at = { name = name }, 1
    if not is_value(parts[at]) then return nil end
    out.result, at = parts[at], at + 1
    if parts[at] ~= nil and parts[at]:sub(1, 5) == "slot " then
        if not is_value(parts[at]:sub(6)) then return nil end
        out.slot, at = parts[at]:sub(6), at + 1
    end
    if parts[at] ~= nil and is_duration(parts[at]) then out.duration, at = parts[at], at + 1 end
    if parts[at] ~= nil then
        local word, code = parts[at]:match("^(%S+) (.*)$")
        if word == nil then word = parts[at] end
        if not failure_names[word] then return nil end
        if code ~= nil then
            if word ~= "driver-refused" or code:match("^%d+$") == nil or #code > 10 or tonumber(code) > 4294967295 then
                return nil
            end
            out.system_error = tonumber(code)
        end
        out.failure, at = word, at + 1
    end
    if parts[at] ~= nil then return nil end
    return out
end

-- The first of the frame's comments that is an export call's result.
local function comment_result()
    for _, info in ipairs({ f_comment() }) do
        local result = parse_result(info.value)
        if result ~= nil then return result end
    end
    return nil
end

-- ---- Pairing stages -------------------------------------------------------------------------------

-- A completion belongs to the submission with its IRP id (USBPcap) or URB id (usbmon) at its place:
-- the same bus, device and endpoint. An id is the address of the host's request while it is in
-- flight: once that request has ended, the host may give the id to any later one, of any device.
-- So a new submission with an id ends the board's request open under it, which then has no
-- completion in the capture, and so does a packet with the id at another place; the stages that
-- follow belong to the new request. boardctl trace ends an open request on a new submission the
-- same way.

-- Transfers by the frame of their setup stage and of their completion; the open ones by id.
local by_frame, open = {}, {}

function proto.init()
    by_frame, open = {}, {}
end

local function bytes_of(tvb, from)
    local data = {}
    if from < tvb:len() then
        local range = tvb:range(from):bytes()
        for i = 0, range:len() - 1 do data[#data + 1] = range:get_index(i) end
    end
    return data
end

local function value_of(field)
    local info = field()
    if info == nil then return nil end
    return info.value
end

-- Where a packet went: bus, device and endpoint number (its direction bit is left out: the
-- request's setup packet says which way a control transfer goes).
local function place_of()
    return tostring(value_of(f_bus)) .. "/" .. tostring(value_of(f_device)) .. "/" .. tostring(value_of(f_endpoint))
end

-- The open transfer of this id at this place; a packet with the id at another place ends it.
local function find_open(id, place)
    local t = open[id]
    if t ~= nil and t.place ~= place then
        open[id] = nil
        t = nil
    end
    return t
end

-- A submission ends what was open under its id; the setup packet of one of the board's requests
-- opens a transfer. `whole` is false when the capture cut the setup packet short; `written` holds
-- the bytes after it.
local function submit(id, place, frame, whole, written)
    open[id] = nil
    if not whole then return end
    local request_type = value_of(f_request_type)
    local request = value_of(f_request)
    local number, index, length = value_of(f_value), value_of(f_index), value_of(f_length)
    if request_type == nil or request == nil or number == nil or index == nil or length == nil then return end
    if band(request_type, 0x7F) ~= 0x40 or board.request_names[request] == nil then return end
    local t = {
        place = place,
        setup_frame = frame,
        request = request,
        number = number,
        index = index,
        length = length,
        read = band(request_type, 0x80) ~= 0,
        data = {},
    }
    if not t.read then
        for i = 1, math.min(#written, t.length) do t.data[i] = written[i] end
    end
    open[id] = t
    by_frame[frame] = t
end

-- A read's answer: at most its length of the bytes, and, when the packet says it moved fewer bytes
-- than the length (`moved`), how many.
local function keep(t, answer, moved)
    t.data = {}
    for i = 1, math.min(#answer, t.length) do t.data[i] = answer[i] end
    t.returned = nil
    if t.read and moved ~= nil and moved < t.length then t.returned = moved end
end

-- The end of a transfer: its status and, for a read, the answer and the bytes the packet says were
-- moved (answer nil: the answer came in an earlier data stage).
local function complete(id, place, frame, ok, answer, moved)
    local t = find_open(id, place)
    if t == nil then return end
    open[id] = nil
    t.completion_frame = frame
    t.status = ok and "ok" or "failed"
    t.ends_call = comment_result()
    if t.read and answer ~= nil then keep(t, answer, moved) end
    if not ok then t.returned = nil end
    by_frame[frame] = t
end

-- The first pass through the frames pairs the stages; later passes find the pair by frame.
local function pair(tvb, pinfo)
    local encap = value_of(f_encap)
    local transfer_type = value_of(f_transfer_type)
    if transfer_type ~= TRANSFER_CONTROL then return end
    local frame = pinfo.number
    local place = place_of()
    if encap == ENCAP_USBPCAP then
        local id = tostring(value_of(f_irp_id))
        local stage = value_of(f_stage)
        local data = bytes_of(tvb, value_of(f_usbpcap_header_len))
        if stage == STAGE_SETUP then
            local written = {}  -- after the 8 setup bytes
            for i = 9, #data do written[#written + 1] = data[i] end
            submit(id, place, frame, #data >= 8, written)
        elseif stage == STAGE_DATA then
            local t = find_open(id, place)
            if t ~= nil then keep(t, data, value_of(f_data_len)) end
        elseif stage == STAGE_STATUS then
            complete(id, place, frame, value_of(f_usbd_status) == 0, nil, nil)
        elseif stage == STAGE_COMPLETE then
            complete(id, place, frame, value_of(f_usbd_status) == 0, data, value_of(f_data_len))
        end
    elseif encap == ENCAP_USB_LINUX or encap == ENCAP_USB_LINUX_MMAPPED then
        local id = tostring(value_of(f_urb_id))
        local kind = value_of(f_urb_type)
        if type(kind) == "number" then kind = string.char(kind) end
        local header = encap == ENCAP_USB_LINUX_MMAPPED and 64 or 48
        -- The event's data: the bytes its header says were captured, none when its flag says the
        -- event carries none. Its URB length is what was submitted, or what a completion moved.
        local data, flag = {}, value_of(f_data_flag)
        if flag == nil or flag == 0 or flag == "\0" then
            data = bytes_of(tvb, header)
            local captured = value_of(f_data_len)
            while captured ~= nil and #data > captured do data[#data] = nil end
        end
        if kind == "S" then
            -- The setup packet is part of the header: there whole, or (by its flag) not at all.
            submit(id, place, frame, true, data)
        elseif kind == "C" then
            complete(id, place, frame, value_of(f_urb_status) == 0, data, value_of(f_urb_len))
        elseif kind == "E" then
            complete(id, place, frame, false, data, value_of(f_urb_len))
        end
    end
end

function proto.dissector(tvb, pinfo, tree)
    if not pinfo.visited then pair(tvb, pinfo) end
    local t = by_frame[pinfo.number]
    if t == nil then return end
    local completion = pinfo.number == t.completion_frame
    -- The completion shows the request whole, with its status. Once every frame has been read
    -- (a later pass: Wireshark's display, tshark -2), the setup frame of a request the capture
    -- holds no completion for shows it whole too, as not answered; otherwise it shows the request
    -- as sent.
    local unanswered = not completion and pinfo.visited and t.completion_frame == nil
    local shown = t
    if unanswered then
        shown = { request = t.request, number = t.number, index = t.index, read = t.read, length = t.length,
                  data = t.data, returned = t.returned, status = "unanswered" }
    elseif not completion then
        shown = { request = t.request, number = t.number, index = t.index, read = t.read, length = t.length,
                  data = t.read and {} or t.data, status = nil }
    end
    local op = decode(shown)
    local subtree = tree:add(proto, tvb(), "boardlink: " .. op.text)
    subtree:add(fields.request, t.request)
    subtree:add(fields.register, t.number)
    subtree:add(fields.direction, t.read and "R" or "W")
    subtree:add(fields.length, t.length)
    subtree:add(fields.name, op.name)
    subtree:add(fields.encoding, op.encoding)
    if op.value ~= nil then subtree:add(fields.value, Int64(op.value)) end
    subtree:add(fields.meaning, op.meaning)
    subtree:add(fields.text, op.text)
    if #shown.data > 0 then
        local bytes = ByteArray.new()
        bytes:set_size(#shown.data)
        for i = 1, #shown.data do bytes:set_index(i - 1, shown.data[i]) end
        subtree:add(fields.data, bytes:tvb("boardlink data"):range())
    end
    if op.move ~= nil then
        subtree:add(fields.units, op.move.units)
        subtree:add(fields.remainder, op.move.remainder)
        subtree:add(fields.speed, op.move.speed)
        subtree:add(fields.steps, UInt64(op.move.steps))
    end
    if op.warnings ~= nil then
        for _, warning in ipairs(op.warnings) do
            subtree:add(fields.warning, warning)
            subtree:add_proto_expert_info(expert_cut, warning)
        end
    end
    if op.encoding == "digit_triples" and op.values ~= nil then
        for _, value in ipairs(op.values) do subtree:add(fields.triple, value) end
    end
    if unanswered then
        subtree:add(fields.status, shown.status)
    elseif completion then
        subtree:add(fields.status, t.status)
        subtree:add(fields.setup_in, t.setup_frame)
        local ended = t.ends_call
        if ended ~= nil then
            subtree:add(fields.call, ended.name)
            subtree:add(fields.result, ended.result)
            if ended.failure ~= nil then subtree:add(fields.failure, ended.failure) end
            if ended.system_error ~= nil then subtree:add(fields.system_error, ended.system_error) end
        end
    elseif t.completion_frame ~= nil then
        subtree:add(fields.completion_in, t.completion_frame)
    end
    pinfo.cols.info:set("boardlink: " .. op.text)
end

register_postdissector(proto)
