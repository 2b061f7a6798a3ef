#include "door/login.h"

// Stub until the login lands.
namespace zm {
LoginOutcome run_login(LoginTerminal&, const AccountStore&, const LoginSettings&) { return {}; }
int login_delay_seconds(int) { return 1; }
}  // namespace zm
