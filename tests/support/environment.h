// This process's environment, which the programs it starts inherit.
#pragma once

#include <string>

namespace qvr::test {

void SetVariable(const std::string& name, const std::string& value);
void UnsetVariable(const std::string& name);

}  // namespace qvr::test
