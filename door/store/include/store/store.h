// The door's own records in the system directory, shared by every node.
//
//   user_store.h   users.db: each caller's deposit counters and debt
//   accounts.h     the accounts of players without a board, their daily
//                  minutes and the locks after failed logins, in users.db
//   caller_lock.h  one game per caller at a time, across nodes
//   system_log.h   SYSTEM.LOG, the sysop's record of each node, and the
//                  exit status of a game that lost a record
#pragma once

#include "store/accounts.h"
#include "store/caller_lock.h"
#include "store/system_log.h"
#include "store/user_store.h"
