// The home dashboard and the analysis board, computed per request over the caller's scope.
#pragma once

#include "app/api/call.hpp"

namespace qelvan::api {

//! GET /api/dashboard — stats, alerts, recentCases, meta.
void dashboard(Call& call);
//! GET /api/board — stats, byStatus, byType, monthly, byOwner, byLawyer, aging, alerts.
void board(Call& call);

}  // namespace qelvan::api
