#pragma once
// A constant of the program that does not hold: building the application context stops.

#include <stdexcept>
#include <string>

namespace tesvane {

//! Thrown while the context is built; start-up catches it on the context's thread, writes that the
//! generated context failed during its creation on standard error and ends with status 101.
class ContextConstantFault : public std::logic_error {
public:
    explicit ContextConstantFault(std::string const& what) : std::logic_error(what) {}
};

}  // namespace tesvane
