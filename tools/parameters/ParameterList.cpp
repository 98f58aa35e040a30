// velunara-parameters: the parameter table as text, for the build's scripts and the host tests
// (cmake/Lv2Turtle.cmake, tests/ardour). One line per parameter in host order:
// ID|name a host lists|label|minimum|maximum|default|unit symbol|unit name (both empty for none)

#include "ParameterTable.h"

#include <iostream>

int main()
{
    for (const auto& p : velunara::parameterTable)
        std::cout << p.id << '|' << velunara::parameterName (p) << '|' << p.label << '|'
                  << p.minimum << '|' << p.maximum << '|' << p.defaultValue << '|' << p.unit.symbol << '|' << p.unit.name << '\n';

    return std::cout.good() ? 0 : 1;
}
