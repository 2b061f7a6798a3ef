#include <cstdint>
#include <limits>

#include "game/game.h"
#include "screen/screen.h"

namespace zm {

namespace {

std::int32_t clamp32(std::int64_t value) {
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// The number typed, where it is one from 1 to the offer; anything else
// (an empty entry included) takes the whole offer.
std::int32_t amount_from_entry(const std::string& entry, std::int32_t offer) {
    const std::int32_t typed = parse_decimal(entry);
    return typed < 1 || typed > offer ? offer : typed;
}

}  // namespace

void time_deposit(Game& game) {
    HostServices& host = game.host;
    GameState& state = game.state;
    wait_for_enter_at_prompt(game);

    // What was won in this game and not yet deposited: every deposit has
    // already left the time the caller plays with.
    std::int32_t offer = std::int32_t{host.time_left()} - state.start_time_left;
    if (offer < 1) offer = 0;
    if (offer == 0) {
        host.print_text("\f\n\x01 sorry no time left to deposit today");
        wait_for_enter_at_prompt(game);
        return;
    }

    host.move_cursor(MESSAGE_COLUMN, MESSAGE_LINE);
    host.print_text("\x06Minutes to Deposit (Enter = %-3d) :", offer);
    host.pause_seconds(1);
    const std::int32_t amount = amount_from_entry(host.input_field(3, 3), offer);

    UserRecord& user = host.current_user;
    user.bank_minutes_2 = clamp16(std::int64_t{user.bank_minutes_2} + amount);
    user.bank_minutes_3 = clamp16(std::int64_t{user.bank_minutes_3} + amount);
    user.bank_minutes_1 = clamp32(std::int64_t{user.bank_minutes_1} + amount);
    // The host keeps the counters and takes the deposit out of the caller's
    // time here. Only a kept deposit is announced and counted: one the host
    // could not keep leaves the minutes in his time, and the host has put
    // the counters back.
    const bool kept = host.refresh_status();
    host.move_cursor(MESSAGE_COLUMN, MESSAGE_LINE);
    if (kept) {
        state.deposited_minutes = clamp16(std::int64_t{state.deposited_minutes} + amount);
        host.print_text("\x03You've deposited :\x03 %d \x06Min.             ", amount);
        host.write_system_log(0, "HzW SLOT : %s Deposited %d Minutes", user.name.c_str(), amount);
    } else {
        host.print_text("%s", DEPOSIT_NOT_MADE_TEXT);
    }
    host.pause_seconds(2);
    host.move_cursor(MESSAGE_COLUMN, MESSAGE_LINE);
    host.print_text("\x03%42s", "");
}

}  // namespace zm
