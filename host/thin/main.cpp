// thin: the command-line host of the thinning plug-in.

#include <exception>
#include <iostream>

#include "commands.h"

int main(int argc, char** argv) {
    try {
        return thin::Main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "thin: " << e.what() << '\n';
        return 1;
    }
}
