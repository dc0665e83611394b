// The simulated unit's settings as text, for demos and for the port name
// "sim:OPTIONS": comma-separated KEY=VALUE items (see kSimOptionsHelp).
#pragma once

#include <string>

#include "sim/sim_unit_config.h"

namespace zel::sim {

// Reads "sim", "sim:OPT[,OPT...]" or a bare "OPT[,OPT...]" into `config`,
// on top of what it holds. False with a reason an operator can act on; the
// config may then be partly changed.
bool ParseSimOptions(const std::string& options, SimUnitConfig& config, std::string& reason);

// The option list, in English, for usage texts.
extern const char* const kSimOptionsHelp;

}  // namespace zel::sim
