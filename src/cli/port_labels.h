// What each run of zeltest-cli is called in its output lines, its trace
// lines and its records: the port's name as given, told apart by its
// position on the command line when the same name is given twice.
#pragma once

#include <string>
#include <vector>

namespace zel::cli {

// One label per port, all different: the name itself when it is given
// once, otherwise the name and its position ("sim#1", "sim#3").
std::vector<std::string> PortLabels(const std::vector<std::string>& ports);

}  // namespace zel::cli
