// The simulated unit's settings as text, for demos and for the port name
// "sim:OPTIONS": comma-separated KEY=VALUE items (see kSimOptionsHelp).
#pragma once

#include <cstdint>
#include <string>

#include "sim/sim_unit_config.h"

namespace zel::sim {

// Reads "sim", "sim:OPT[,OPT...]" or a bare "OPT[,OPT...]" into `config`,
// on top of what it holds. False with a reason an operator can act on; the
// config may then be partly changed.
bool ParseSimOptions(const std::string& options, SimUnitConfig& config, std::string& reason);

// Whether the `opening`th opening (from 1) of a unit with `schedule` meets
// its faults: every one without a schedule.
bool FaultsAtOpening(const FaultSchedule& schedule, uint64_t opening);

// `config` as its `opening`th opening meets it: as it is, or, where its
// schedule leaves this opening out, a default unit that keeps only its
// card size, its FORMAT time and its onCommand.
void ApplyFaultSchedule(SimUnitConfig& config, uint64_t opening);

// The number of this opening, from 1, of a unit with the option text
// `options`: counted per program and per option text, from any thread.
uint64_t CountOpening(const std::string& options);

// The option list, in English, for usage texts.
extern const char* const kSimOptionsHelp;

}  // namespace zel::sim
