#include <array>
#include <cstdint>

#include "game/game.h"
#include "records/node_activity.h"
#include "records/records.h"
#include "screen/screen.h"

namespace zm {

namespace {

// What a match pays, by the first reel's symbol: a pair pays a fifth of it,
// a triple all of it, times the stake.
struct PayRow {
    ReelSymbol symbol;
    std::int16_t multiplier;
};

constexpr std::array<PayRow, 10> PAY_TABLE{{
    {0, 40},   // COINS
    {1, 15},   // CHERRY
    {2, 20},   // BANANA
    {3, 30},   // ORANGE
    {4, 20},   // LEMONS
    {5, 40},   // PLUMS
    {6, 200},  // BAR
    {7, 0},    // SKULLS: nothing, and the forfeit on a triple
    {8, 80},   // CLOWNS
    {9, 100},  // DICE
}};
static_assert(PAY_TABLE.size() == SYMBOLS.size(), "one pay row per reel symbol");
static_assert([] {
    for (std::size_t i = 0; i < PAY_TABLE.size(); ++i)
        if (PAY_TABLE[i].symbol != static_cast<ReelSymbol>(i)) return false;
    return true;
}(), "pay rows in symbol order");

constexpr std::int16_t PAIR_DIVISOR = 5;
constexpr std::int16_t TRIPLE_DIVISOR = 1;

// Host sleep between clock reads while the first reel waits for a new second.
constexpr std::int32_t REPEAT_WAIT_MS = 20;
// The loss message stands this long before the pull prompt returns.
constexpr std::int32_t LOSS_WAIT_MS = 500;
// The forfeit leaves the caller this many minutes.
constexpr std::int32_t FORFEIT_TIME_LEFT = -2;

// The clock as the reels use it: the low 16 bits of the host's seconds.
std::uint16_t reel_clock(HostServices& host) {
    return static_cast<std::uint16_t>(host.clock_seconds() & 0xFFFFu);
}

ReelSymbol draw_symbol(HostRandom& random) { return random.next() % 10; }

ReelSymbol first_reel_symbol_at(HostServices& host, std::uint16_t clock) {
    host.random.seed(clock);
    return draw_symbol(host.random);
}

// The first reel: the symbol of the first second whose seed gives a symbol
// other than previous. A second always gives the same symbol, so rather than
// poll the clock the wait sleeps between reads.
ReelSymbol spin_first_reel(HostServices& host, ReelSymbol previous) {
    std::uint16_t last_read = reel_clock(host);
    std::uint16_t second = last_read;
    ReelSymbol symbol = first_reel_symbol_at(host, second);
    while (symbol == previous) {
        host.delay_ms(REPEAT_WAIT_MS);
        const std::uint16_t now = reel_clock(host);
        if (now != last_read) {
            last_read = now;
            second = now;
        } else if (host.caller_gone()) {
            // A gone caller's delays return at once and the clock may stand
            // still: step on by one second so the wait always ends.
            second = static_cast<std::uint16_t>(second + 1u);
        } else {
            continue;
        }
        symbol = first_reel_symbol_at(host, second);
    }
    return symbol;
}

ReelSymbol spin_second_reel(HostServices& host) {
    const std::uint16_t clock = reel_clock(host);
    host.random.seed(static_cast<std::uint16_t>(clock * 33u));
    return draw_symbol(host.random);
}

// Seeded from the clock and the value after the second reel's draw; the seed
// is only ever 0 to 8.
ReelSymbol spin_third_reel(HostServices& host) {
    const std::uint16_t clock = reel_clock(host);
    const auto follow = static_cast<std::uint32_t>(host.random.next());
    const auto product = static_cast<std::uint16_t>((clock * follow) & 0xFFFFu);
    host.random.seed(static_cast<std::uint16_t>(product % 9u));
    return draw_symbol(host.random);
}

void show_time_and_pulls(Game& game) {
    show_status_field(game.host, TIME_LEFT_LINE, game.host.time_left());
    compute_pulls_affordable(game);
    show_status_field(game.host, PULLS_LINE, game.state.pulls_affordable);
}

void spin_reels(Game& game) {
    HostServices& host = game.host;
    auto& reels = game.state.reel_symbols;
    blank_reels(host);
    host.move_cursor(MESSAGE_COLUMN, MESSAGE_LINE);
    host.print_text(" \x03 Coin Substracted");
    host.print_text("\x07");

    reels[0] = spin_first_reel(host, reels[0]);
    draw_reel_cell(host, 0, reels[0]);
    host.delay_ms(game.settings.animspd);

    reels[1] = spin_second_reel(host);
    draw_reel_cell(host, 10, reels[1]);
    host.delay_ms(game.settings.animspd);

    reels[2] = spin_third_reel(host);
    draw_reel_cell(host, 20, reels[2]);
    host.delay_ms(game.settings.animspd);

    show_pull_prompt(host);
}

void show_loss(HostServices& host) {
    host.move_cursor(MESSAGE_COLUMN, MESSAGE_LINE);
    host.print_text(" \x03 Sorry You Lost");
    host.delay_ms(LOSS_WAIT_MS);
    show_pull_prompt(host);
}

void pay_match(Game& game, ReelSymbol first) {
    HostServices& host = game.host;
    GameState& state = game.state;
    state.pay_multiplier = pay_multiplier_of(first);
    if (first == SYMBOL_SKULLS && state.triple_win) state.skulled = true;
    host.move_cursor(MESSAGE_COLUMN, MESSAGE_LINE);
    if (first != SYMBOL_SKULLS)
        host.print_text(" \x03 Congratulations You Won\x01 %3d ", state.pay_multiplier / state.pay_divisor);
    // In 32 bits: a large stake on BAR must not wrap into a loss of time.
    const std::int32_t won =
        static_cast<std::int32_t>(game.settings.credits) * state.pay_multiplier / state.pay_divisor;
    host.adjust_time(won);
    host.pause_seconds(1);
    // A CHERRY match pays its table value only, no single-CHERRY bonus on top.
    state.cherry_bonus = false;
    state.pair_win = false;
    state.triple_win = false;
    show_pull_prompt(host);
    state.pay_multiplier = 0;
    show_time_and_pulls(game);
}

void pay_cherry_bonus(Game& game) {
    HostServices& host = game.host;
    host.move_cursor(MESSAGE_COLUMN, MESSAGE_LINE);
    host.print_text(" \x03 Congratulations You Won\x01 1 ");
    host.adjust_time(game.settings.credits);
    host.pause_seconds(1);
    game.state.cherry_bonus = false;
    show_pull_prompt(host);
    show_time_and_pulls(game);
}

// Takes all the caller's time and ends the call. The game is recorded and
// the terminal settings given back first, since the call may end for good.
void forfeit(Game& game) {
    HostServices& host = game.host;
    host.adjust_time(-static_cast<std::int32_t>(host.time_left()) + FORFEIT_TIME_LEFT);
    set_node_activity(host, ACTIVITY_SKULLED);
    host.print_text("\f\n\x01too bad, you loose your life sucker !!\n");
    wait_for_enter_at_prompt(game);
    host.write_system_log(0, "HzW SLOT : %s Has been Skulled !!!", host.current_user.name.c_str());
    restore_terminal_settings(game);
    // This turn is counted only once the spin returns.
    append_play_log(game, clamp16(static_cast<std::int32_t>(game.state.turns_played) + 1));
    host.refresh_status();
    host.end_call();
}

}  // namespace

ReelEvaluation evaluate_reels(ReelSymbol a, ReelSymbol b, ReelSymbol c) {
    ReelEvaluation result;
    if (a == SYMBOL_CHERRY) result.cherry_bonus = true;
    if (a == SYMBOL_SKULLS && b == SYMBOL_SKULLS && c == SYMBOL_SKULLS) result.skulled = true;
    if (a == b) {
        result.pair_win = true;
        result.pay_divisor = PAIR_DIVISOR;
    }
    // BAR on the third reel completes any pair.
    if (result.pair_win && (c == b || c == SYMBOL_BAR)) {
        result.pair_win = false;
        result.triple_win = true;
        result.pay_divisor = TRIPLE_DIVISOR;
    }
    return result;
}

std::int16_t pay_multiplier_of(ReelSymbol symbol) {
    for (const PayRow& row : PAY_TABLE)
        if (row.symbol == symbol) return row.multiplier;
    return 0;
}

void take_stake(Game& game) {
    HostServices& host = game.host;
    host.adjust_time(-static_cast<std::int32_t>(game.settings.credits));
    show_status_field(host, TIME_LEFT_LINE, host.time_left());
    compute_pulls_affordable(game);
    show_status_field(host, PULLS_LINE, game.state.pulls_affordable);
    show_status_field(host, TURN_NUMBER_LINE, game.state.turns_played + 1);
}

void spin_and_pay(Game& game) {
    GameState& state = game.state;
    spin_reels(game);

    const auto [a, b, c] = state.reel_symbols;
    const ReelEvaluation evaluation = evaluate_reels(a, b, c);
    state.cherry_bonus = evaluation.cherry_bonus;
    state.skulled = evaluation.skulled;
    state.pair_win = evaluation.pair_win;
    state.triple_win = evaluation.triple_win;
    state.pay_divisor = evaluation.pay_divisor;
    state.pay_multiplier = 0;

    if (!state.pair_win && !state.triple_win && !state.cherry_bonus) show_loss(game.host);
    if (state.pair_win || state.triple_win) pay_match(game, a);
    if (state.cherry_bonus) pay_cherry_bonus(game);
    if (state.skulled) forfeit(game);
}

}  // namespace zm
