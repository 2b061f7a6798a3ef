// Callers who reach the door without a board, through the machine's own
// socket engine or an ssh account.
//
//   password.h       passwords kept as Argon2id hashes
//   login.h          the login screen: an account's name and password, or
//                    a new account
//   allow_list.h     the peers an rlogin service trusts to name the caller
//   node_pool.h      the lowest free node of the pool for each connection
//   account_admin.h  the sysop's commands on the accounts
#pragma once

#include "service/account_admin.h"
#include "service/allow_list.h"
#include "service/login.h"
#include "service/node_pool.h"
#include "service/password.h"
