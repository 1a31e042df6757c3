// The motion group: moves, waited to their end or not, and stops.
#include <chrono>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "commands.h"
#include "numbers.h"

namespace {

struct move_args {
    std::string motor, steps;
    std::string speed = "100", timeout = "60";
    bool reverse = false, wait = false;
    CLI::Option* timeout_option = nullptr;
};

void move(session& s, const move_args& a) {
    static const std::map<std::string, int32_t> types = {{"horizontal", 1}, {"vertical", 0}, {"z", 2}};
    const auto type = types.find(a.motor);
    if (type == types.end()) usage_error("the motor is horizontal, vertical or z, not " + quoted(a.motor));
    const auto steps = static_cast<uint32_t>(parse_number(a.steps, 0, 0xFFFFFFFF, "the steps"));
    const auto speed = static_cast<int32_t>(parse_number(a.speed, 1, 255, "the speed"));
    const auto timeout = parse_number(a.timeout, 1, 86400, "the timeout");
    if (a.timeout_option->count() > 0 && !a.wait) usage_error("--timeout applies only with --wait");
    const board_api& api = s.api();
    report& out = s.out();

    const auto started = std::chrono::steady_clock::now();
    s.check(api.cpu_usb_motor_move(s.slot(), type->second, speed, steps, a.reverse ? 0 : 1), "the move");
    out.text("motor", "motor", type->first);
    out.number("steps", "steps", steps);
    out.number("speed", "speed", speed);
    out.text("direction", "direction", a.reverse ? "reverse" : "forward");
    if (!a.wait) return;

    // The board says when a move is over only through its status byte: poll it. A move that is
    // waited for is never left running: at the timeout, or when the operator interrupts the wait
    // (Ctrl-C, a termination request), both motors are stopped before the tool ends.
    for (;;) {
        const int32_t moving = api.cpu_usb_adjust_motor_move(s.slot());
        s.check_open("reading the motion status");
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (moving == 0) {
            out.seconds("waited", "seconds", elapsed);
            return;
        }
        if (interrupted()) {
            api.cpu_usb_motor_stop(s.slot());
            fail(kInterrupted, "interrupted; both motors were stopped");
        }
        if (elapsed > static_cast<double>(timeout)) {
            api.cpu_usb_motor_stop(s.slot());
            fail(kTimedOut, "the move did not end within " + std::to_string(timeout) + " s; both motors were stopped");
        }
        sleep_ms(10);
    }
}

}  // namespace

void add_motion_commands(CLI::App& app, session& s) {
    CLI::App* move_command = add_command(
        app, "move", "move horizontal|vertical|z STEPS [--speed=N] [--reverse] [--wait] [--timeout=SECONDS]",
        "Move a motor by STEPS (0 to 4294967295) at speed N (1 to 255, default 100). With --wait, poll the "
        "motion status until the move ends; after --timeout (default 60 s), or when interrupted (Ctrl-C), "
        "stop both motors (exit 5, or 6 when interrupted).");
    auto a = std::make_shared<move_args>();
    move_command->add_option("MOTOR", a->motor, "horizontal, vertical or z")->required()->type_name("");
    move_command->add_option("STEPS", a->steps, "steps to move")->required()->type_name("");
    move_command->add_option("--speed", a->speed, "speed byte, 1 to 255 (default 100)")->type_name("N");
    add_switch(*move_command, "--reverse", a->reverse, "move backwards");
    add_switch(*move_command, "--wait", a->wait, "wait until the move ends");
    a->timeout_option =
        move_command->add_option("--timeout", a->timeout, "longest wait of --wait in seconds, 1 to 86400 (default 60)")
        ->type_name("SECONDS");
    move_command->callback([&s, a] { move(s, *a); });

    CLI::App* stop_command = add_command(app, "stop", "stop [--slow]",
                                         "Stop both motors at once, or with --slow let them slow down to a stop.");
    auto slow = std::make_shared<bool>(false);
    add_switch(*stop_command, "--slow", *slow, "slow down to a stop");
    stop_command->callback([&s, slow] {
        const board_api& api = s.api();
        s.check(*slow ? api.cpu_usb_speed_down_stop(s.slot()) : api.cpu_usb_motor_stop(s.slot()), "the stop");
        s.out().text("stopped", "stop", *slow ? "speed-down" : "immediate");
    });
}
