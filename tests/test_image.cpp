// The image data path through the exports: the register bytes, the FIFO wait and its bounds,
// DMA begin and end, the shared transfer buffer, the counters.
#include <atomic>
#include <climits>
#include <functional>
#include <numeric>
#include <thread>

#include "board_fixture.h"

using namespace boardtest;
using boardsim::direction;
using lines = std::vector<std::string>;

using ImageTest = BoardTest;

TEST_F(ImageTest, ImageLengthBlockHoldsTheFiveProductsCutToSixteenBits) {
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {1000, "E8 03 D0 07 B8 0B A0 0F 88 13"},
        {20000, "20 4E 40 9C 60 EA 80 38 A0 86"},   // 60000 fits, 80000 and 100000 wrap
        {13107, "33 33 66 66 99 99 CC CC FF FF"},   // x5 is exactly 0xFFFF
        {13108, "34 33 68 66 9C 99 D0 CC 04 00"},   // x5 is just past it
        {0, "00 00 00 00 00 00 00 00 00 00"},
        {65536, "00 00 00 00 00 00 00 00 00 00"},
        {-1, "FF FF FE FF FD FF FC FF FB FF"},
        {INT_MAX, "FF FF FE FF FD FF FC FF FB FF"},  // the 32-bit products wrap
        {INT_MIN, "00 00 00 00 00 00 00 00 00 00"},
    };
    for (const auto& [length, block] : cases) {
        SCOPED_TRACE(length);
        boardsim::clear_calls();
        EXPECT_EQ(cpu_usb_set_pic_length(&slot, length), 1);
        EXPECT_EQ(traffic(), lines{"W 17 " + block});
    }
}

TEST_F(ImageTest, BeginAndEndValuesGoToTheirRegistersUnderBothNamingSets) {
    EXPECT_EQ(cpu_usb_set_pic_begin(&slot, 1000), 1);
    EXPECT_EQ(cpu_usb_set_pic_end_seiko(&slot, 1000), 1);
    EXPECT_EQ(cpu_usb_set_pic_end(&slot, 1000), 1);
    EXPECT_EQ(cpu_usb_set_pic_begin_seiko(&slot, -2), 1);
    EXPECT_EQ(traffic(), (lines{"W 07 E8 03 00 00", "W 07 E8 03 00 00", "W 08 E8 03 00 00", "W 08 FE FF FF FF"}));
}

TEST_F(ImageTest, ResetAndBlankSwitchSendOneByte) {
    EXPECT_EQ(cpu_usb_reset_fifo(&slot), 1);
    EXPECT_EQ(cpu_usb_set_blank_on(&slot, 5), 1);
    EXPECT_EQ(cpu_usb_set_blank_on(&slot, -1), 1);
    EXPECT_EQ(cpu_usb_set_blank_on(&slot, 256), 1);  // tested as a whole int, not by its low byte
    EXPECT_EQ(cpu_usb_set_blank_on(&slot, 0), 1);
    EXPECT_EQ(traffic(), (lines{"W 04 01", "W 12 01", "W 12 01", "W 12 01", "W 12 00"}));
}

TEST_F(ImageTest, CountersAreZeroedThenReadAsFourBytes) {
    boardsim::script_read(0xB8, 0x15, bytes("78 56 34 12"));
    boardsim::script_read(0xB8, 0x16, bytes("FF FF"));  // a short reply
    int32_t page = -1, print = -1;
    EXPECT_EQ(cpu_usb_get_page_num(&slot, &page), 1);
    EXPECT_EQ(cpu_usb_get_print_num(&slot, &print), 1);
    EXPECT_EQ(page, 0x12345678);
    EXPECT_EQ(print, 0xFFFF);  // the bytes not delivered stay 0
    EXPECT_EQ(traffic(), (lines{"R 15/4", "R 16/4"}));
}

TEST_F(ImageTest, CounterReadOnAClosedOrFailingSlotLeavesZero) {
    int32_t page = 77;
    boardsim::fail_call(1);
    expect_failed(cpu_usb_get_page_num(&slot, &page));
    EXPECT_EQ(page, 0);
    int32_t print = 77;
    EXPECT_EQ(cpu_usb_get_print_num(&slot, &print), 0);
    EXPECT_EQ(print, 0);
    EXPECT_EQ(boardsim::calls().size(), 1u);
}

// ---- The FIFO wait --------------------------------------------------------------------------

TEST_F(ImageTest, FifoWaitReadsUntilPreparedThenStartsTheFifo) {
    for (uint8_t answer : {0, 0, 0, 1}) boardsim::script_read(0xB8, 0x0A, {answer});
    EXPECT_EQ(cpu_usb_get_fifo_prepare(&slot), 1);
    EXPECT_EQ(traffic(), (lines{"R 0A/1", "R 0A/1", "R 0A/1", "R 0A/1", "W 09 01"}));
    for (const auto& call : boardsim::calls()) EXPECT_TRUE(call.lock_held);
}

TEST_F(ImageTest, FifoWaitRetriesFailedReadsWithoutClosingTheBoard) {
    boardsim::script_read(0xB8, 0x0A, {0});
    boardsim::script_read(0xB8, 0x0A, {0x80});
    boardsim::fail_call(2);
    boardsim::fail_call(3);
    EXPECT_EQ(cpu_usb_get_fifo_prepare(&slot), 1);
    EXPECT_EQ(traffic(), (lines{"R 0A/1", "R 0A/1 !", "R 0A/1 !", "R 0A/1", "W 09 01"}));
    EXPECT_EQ(slot, handle);
}

TEST_F(ImageTest, FifoWaitOnABoardThatNeverPreparesEndsAtTheTimeLimit) {
    boardsim::set_request_cost_us(10'000);  // each read takes 10 ms of the board's clock
    const uint64_t start = boardsim::now_us();
    expect_failed(cpu_usb_get_fifo_prepare(&slot));
    const uint64_t waited_ms = (boardsim::now_us() - start) / 1000;
    EXPECT_GE(waited_ms, static_cast<uint64_t>(BOARDLINK_FIFO_WAIT_LIMIT_MS));
    EXPECT_LE(waited_ms, static_cast<uint64_t>(BOARDLINK_FIFO_WAIT_LIMIT_MS) + 10);
    const lines sent = traffic();
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(BOARDLINK_FIFO_WAIT_LIMIT_MS / 10));
    for (const auto& line : sent) ASSERT_EQ(line, "R 0A/1");  // and no FIFO start
}

TEST_F(ImageTest, FifoWaitOnABoardThatStopsAnsweringEndsAfterTheFailedReads) {
    boardsim::script_read(0xB8, 0x0A, {0});
    boardsim::fail_from_call(2);
    expect_failed(cpu_usb_get_fifo_prepare(&slot));
    const lines sent = traffic();
    ASSERT_EQ(sent.size(), 1u + BOARDLINK_FIFO_WAIT_FAILED_READS);
    EXPECT_EQ(sent.front(), "R 0A/1");
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i], "R 0A/1 !");
}

TEST_F(ImageTest, FifoWaitCountsOnlyFailedReadsInARow) {
    // Failed reads broken up by answered ones never reach the limit; the FIFO then prepares.
    const int run = BOARDLINK_FIFO_WAIT_FAILED_READS - 1;
    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i <= run; ++i) boardsim::fail_call(static_cast<uint64_t>(round * (run + 1) + i));
        boardsim::script_read(0xB8, 0x0A, {0});
    }
    boardsim::script_read(0xB8, 0x0A, {1});
    EXPECT_EQ(cpu_usb_get_fifo_prepare(&slot), 1);
    EXPECT_EQ(slot, handle);
}

TEST_F(ImageTest, FifoWaitOnAClosedSlotReturnsAtOnce) {
    intptr_t closed = 0;
    EXPECT_EQ(cpu_usb_get_fifo_prepare(&closed), 0);
    EXPECT_TRUE(boardsim::calls().empty());
}

// The board's clock stands still (a request costs no time), so only the close can end the wait
// before the library's limit of 20 s of the system's clock: the test closes once the driver has
// seen 20 of the wait's reads, however the threads are run.
TEST_F(ImageTest, FifoWaitEndsWhenAnotherThreadClosesTheSlot) {
    boardsim::set_request_cost_us(0);
    std::atomic<int32_t> result{-1};
    std::thread waiter([&] { result = cpu_usb_get_fifo_prepare(&slot); });
    while (boardsim::call_count() < 20) std::this_thread::yield();
    EXPECT_NE(close_usb_board(&slot), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(closes(), 1u);
    for (const auto& line : traffic()) EXPECT_NE(line, "W 09 01");
}

// ---- DMA and the shared transfer buffer -------------------------------------------------------

TEST_F(ImageTest, DmaBeginPassesFourZeroBytesWithoutTheLock) {
    EXPECT_EQ(cpu_usb_board_dma_begin(&slot), 1);
    const auto calls = boardsim::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 0x22208Cu);
    EXPECT_EQ(calls[0].handle, handle);
    EXPECT_EQ(calls[0].input, bytes("00 00 00 00"));
    EXPECT_EQ(calls[0].output_size, 0u);
    EXPECT_FALSE(calls[0].lock_held);
}

TEST_F(ImageTest, DmaBeginFailureNeverClosesTheBoard) {
    boardsim::fail_code(0x22208C);
    EXPECT_EQ(cpu_usb_board_dma_begin(&slot), 0);
    EXPECT_EQ(slot, handle);
    intptr_t closed = 0;
    EXPECT_EQ(cpu_usb_board_dma_begin(&closed), 0);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(traffic(), lines{"DMA begin !"});
}

TEST_F(ImageTest, DmaEndResultRules) {
    struct dma_end_case {
        const char* name;
        bool dma_end_fails;
        bool register_write_fails;
        int32_t result;
        bool board_open;
        lines sent;
    };
    const std::vector<dma_end_case> cases = {
        {"both succeed", false, false, 1, true, {"DMA end", "W 09 00"}},
        {"DMA end fails", true, false, 0, true, {"DMA end !", "W 09 00"}},
        {"register write fails", false, true, 0, false, {"DMA end", "W 09 00 !"}},
        {"both fail", true, true, 0, false, {"DMA end !", "W 09 00 !"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_board();
        if (c.dma_end_fails) boardsim::fail_code(0x222090);
        if (c.register_write_fails) boardsim::fail_register(0xB8, 0x09, direction::write);
        EXPECT_EQ(cpu_usb_board_dma_end(&slot), c.result);
        EXPECT_EQ(slot != 0, c.board_open);
        EXPECT_EQ(closes(), c.board_open ? 0u : 1u);
        EXPECT_EQ(traffic(), c.sent);
        const auto calls = boardsim::calls();
        EXPECT_FALSE(calls[0].lock_held);  // the driver's DMA end runs without the request lock
        EXPECT_TRUE(calls[1].lock_held);
    }
}

TEST_F(ImageTest, DmaEndOnAClosedSlotSendsNothing) {
    intptr_t closed = 0;
    EXPECT_EQ(cpu_usb_board_dma_end(&closed), 0);
    EXPECT_TRUE(boardsim::calls().empty());
}

TEST_F(ImageTest, CopyPutsOddLengthsFromUnalignedSourcesIntoTheSharedBuffer) {
    std::vector<uint8_t> source(5000);
    std::iota(source.begin(), source.end(), uint8_t{1});
    for (std::size_t offset : {0u, 1u, 3u}) {
        for (int32_t length : {1, 7, 255, 4097}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
            boardsim::set_buffer(8192);
            boardsim::clear_calls();
            EXPECT_EQ(cpu_usb_copy_buf_to_board(&slot, source.data() + offset, length), 1);
            const auto length_bytes = static_cast<std::size_t>(length);
            EXPECT_EQ(boardsim::buffer_content(0, length_bytes),
                      std::vector<uint8_t>(source.begin() + static_cast<long>(offset),
                                           source.begin() + static_cast<long>(offset + length_bytes)));
            EXPECT_EQ(boardsim::buffer_content(length_bytes, 1), std::vector<uint8_t>{0});  // nothing beyond
            EXPECT_EQ(traffic(), lines{"BUF"});
        }
    }
}

TEST_F(ImageTest, CopyAsksForTheAddressAfreshEveryTime) {
    const uint8_t data[2] = {0xAB, 0xCD};
    EXPECT_EQ(cpu_usb_copy_buf_to_board(&slot, data, 2), 1);
    EXPECT_EQ(cpu_usb_copy_buf_to_board(&slot, data, 2), 1);
    EXPECT_EQ(traffic(), (lines{"BUF", "BUF"}));
    const auto calls = boardsim::calls();
    EXPECT_EQ(calls[0].output_size, sizeof(void*));
    EXPECT_FALSE(calls[0].lock_held);
}

TEST_F(ImageTest, CopyWithoutABufferOrWithANegativeLengthCopiesNothing) {
    const uint8_t data[4] = {1, 2, 3, 4};
    boardsim::set_buffer(16, false);
    EXPECT_EQ(cpu_usb_copy_buf_to_board(&slot, data, 4), 0);
    boardsim::set_buffer(16, true);
    boardsim::fail_code(0x222094);
    EXPECT_EQ(cpu_usb_copy_buf_to_board(&slot, data, 4), 0);
    EXPECT_EQ(boardsim::buffer_content(0, 4), bytes("00 00 00 00"));
    EXPECT_EQ(slot, handle);  // the board stays open in every case
    EXPECT_EQ(closes(), 0u);

    fresh_board();
    EXPECT_EQ(cpu_usb_copy_buf_to_board(&slot, data, -1), 0);
    EXPECT_EQ(cpu_usb_copy_buf_to_board(&slot, data, INT_MIN), 0);
    EXPECT_TRUE(boardsim::calls().empty());
    EXPECT_EQ(slot, handle);
}

TEST_F(ImageTest, CopyOfZeroBytesSucceedsWithABuffer) {
    EXPECT_EQ(cpu_usb_copy_buf_to_board(&slot, nullptr, 0), 1);
    EXPECT_EQ(traffic(), lines{"BUF"});
}

TEST_F(ImageTest, BufferAddressIsTheDriversOrZero) {
    boardsim::set_buffer(64);
    const intptr_t address = cpu_usb_get_buf_to_board(&slot);
    ASSERT_NE(address, 0);
    reinterpret_cast<uint8_t*>(address)[5] = 0x5A;  // the host may write there itself
    EXPECT_EQ(boardsim::buffer_content(5, 1), bytes("5A"));
    boardsim::set_buffer(64, false);
    EXPECT_EQ(cpu_usb_get_buf_to_board(&slot), 0);
    intptr_t closed = 0;
    EXPECT_EQ(cpu_usb_get_buf_to_board(&closed), 0);
    EXPECT_EQ(traffic(), (lines{"BUF", "BUF"}));
    EXPECT_EQ(slot, handle);
}

TEST(PrintPassTest, APassRunsThroughTheExportsInOrder) {
    boardsim::reset();
    intptr_t slot = open_usb_board_seiko();
    boardsim::clear_calls();
    boardsim::script_read(0xB8, 0x0A, {0});
    boardsim::script_read(0xB8, 0x0A, {1});
    const std::vector<uint8_t> image = bytes("10 20 30 40 50");
    EXPECT_EQ(cpu_usb_reset_fifo(&slot), 1);
    EXPECT_EQ(cpu_usb_set_pic_begin(&slot, 16), 1);
    EXPECT_EQ(cpu_usb_set_pic_end(&slot, 32), 1);
    EXPECT_EQ(cpu_usb_set_pic_length(&slot, 5), 1);
    EXPECT_EQ(cpu_usb_set_blank_on(&slot, 0), 1);
    EXPECT_EQ(cpu_usb_get_fifo_prepare(&slot), 1);
    EXPECT_EQ(cpu_usb_board_dma_begin(&slot), 1);
    EXPECT_EQ(cpu_usb_copy_buf_to_board(&slot, image.data(), 5), 1);
    EXPECT_EQ(cpu_usb_board_dma_end(&slot), 1);
    EXPECT_EQ(traffic(), (lines{"W 04 01", "W 07 10 00 00 00", "W 08 20 00 00 00", "W 17 05 00 0A 00 0F 00 14 00 19 00",
                                "W 12 00", "R 0A/1", "R 0A/1", "W 09 01", "DMA begin", "BUF", "DMA end", "W 09 00"}));
    EXPECT_EQ(boardsim::buffer_content(0, 5), image);
    close_usb_board(&slot);
}
