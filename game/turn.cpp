// (to be written)
#include "game/game.h"
namespace zm {
ReelEvaluation evaluate_reels(ReelSymbol, ReelSymbol, ReelSymbol) { return {}; }
std::int16_t pay_multiplier_of(ReelSymbol) { return 0; }
void take_stake(Game&) {}
void spin_and_pay(Game&) {}
}  // namespace zm
