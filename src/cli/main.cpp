#include <iostream>

#include "cli/cli.h"

int main(int argc, char** argv) { return tallowmere::main_entry(argc, argv, std::cout, std::cerr); }
