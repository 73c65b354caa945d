/*
 * Passes all arguments on, program name included, and returns the exit status.
 */
#include <string>
#include <vector>

#include "entry.hpp"

int main(int argc, char** argv) { return ulvo_quillery::main(std::vector<std::string>(argv, argv + argc)); }
