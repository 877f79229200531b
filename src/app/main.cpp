#include "core/startup.hpp"

int main(int argc, char** argv) { return valdrenhof::program_main(argc, argv); }
